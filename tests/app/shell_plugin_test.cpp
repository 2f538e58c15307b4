// The companion plugin: the development simulator's substitute with its four known broadcast
// positions, and the device module that reports screen views as audience hits.
#include "shell_fixture.h"

namespace quiz::shelltest {
namespace {

struct Heard {
    std::vector<engine::Json> events;
};

// The listener's lambda holds its own copy of the shared pointer, so the record outlives this
// function for as long as either side keeps it. Call it before sync(): the simulator's answer
// arrives inside that call, and a later listener would miss it.
std::shared_ptr<Heard> listen(ShellPhone& phone) {
    auto heard = std::make_shared<Heard>();
    phone.device.system().addEventListener(
        "syncEvent", [heard](const engine::Json& e) { heard->events.push_back(e); });
    return heard;
}

TEST(SimulatorPlugin, AnswersEachRecognitionAtOnceWithTheNextKnownPositionThenTheLast) {
    ShellPhone phone(Phone{"iphone4", "ios", "simulator"});
    phone.startSettled();
    auto heard = listen(phone);
    // Set to a wrong frame length on purpose. 00:10:20.21 is 620000 + 21 × 40 = 620840 ms at 40 ms
    // a frame but 620525 at 25, so the expected values hold only if the plugin puts 40 back before
    // it converts.
    phone.app->syncManager->millisecondsPerFrame = 25;
    const std::vector<double> expected = {620840, 680160, 1184440, 1360440, 1360440, 1360440};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        phone.app->nativePlugin->sync();
        // ASSERT rather than EXPECT, because the next line indexes events[i].
        ASSERT_EQ(heard->events.size(), i + 1) << "at once, call " << i;  // no time passes
        EXPECT_DOUBLE_EQ(heard->events[i].value("timestamp", -1.0), expected[i]) << i;
    }
    EXPECT_DOUBLE_EQ(phone.app->syncManager->millisecondsPerFrame, 40);
}

TEST(SimulatorPlugin, SendsNoViewEvents) {
    ShellPhone phone(Phone{"android", "android", "simulator"});
    phone.startSettled();
    // Counted after start-up, so that the launch's own requests are left out of the comparison.
    auto before = phone.http().sent().size();
    phone.app->nativePlugin->viewEvent("accueil");
    phone.app->nativePlugin->setFingerprint("/tmp/episode.fpr");
    phone.app->nativePlugin->stop();
    phone.device.advance(1000);
    EXPECT_EQ(phone.http().sent().size(), before);
}

TEST(DevicePlugin, SendsEachViewAsAnAudienceHitAndNeverReportsAFailure) {
    ShellPhone phone(Phone{"android"});
    phone.startSettled();
    // The hit is expected even while the probe answers false.
    phone.http().setProbeResult(false);
    auto before = phone.http().sent().size();
    phone.app->nativePlugin->viewEvent("jeu.solo.choix_mise");
    phone.device.advance(1000);
    ASSERT_EQ(phone.http().sent().size(), before + 1);
    const auto& hit = phone.http().sent().back();
    EXPECT_EQ(hit.method, "GET");
    // rfind with start position 0 can match only at the very beginning, which makes this a prefix
    // test.
    EXPECT_EQ(hit.url.rfind("http://127.0.0.1:8480/", 0), 0u) << hit.url;
    EXPECT_NE(hit.url.find("jeu.solo.choix_mise"), std::string::npos) << hit.url;
    EXPECT_FALSE(phone.device.ui().currentAlert());
}

TEST(DevicePlugin, ARecognitionReportsNoPositionYet) {
    ShellPhone phone(Phone{"iphone4"});
    phone.startSettled();
    auto heard = listen(phone);
    phone.app->nativePlugin->sync();
    phone.device.advance(100);
    // The event itself still arrives; what it lacks is the timestamp, so a listener has to check
    // for the key before reading it.
    ASSERT_EQ(heard->events.size(), 1u);
    EXPECT_FALSE(heard->events[0].contains("timestamp"));
}

}  // namespace
}  // namespace quiz::shelltest
