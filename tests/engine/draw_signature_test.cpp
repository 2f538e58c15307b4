// The draw signature decides whether a frame is drawn: it must stay the same while nothing
// that shows changes (so a still screen costs nothing), and change with anything that does.
#include <gtest/gtest.h>

#include "device_fixture.h"
#include "engine/draw_signature.h"

namespace engine::testing {
namespace {

using DrawSignature = DeviceTest;

// Takes one signature over the stage and the overlay layer, then applies a list of changes and
// demands a different signature after each. The changes pile up: before moves along with every
// step, so each change is compared with the state just left and not with the start. The signature
// is also read twice in a row, which shows that reading it alters nothing.
TEST_F(DrawSignature, StaysStillUntilSomethingThatShowsChanges) {
    auto rect = display().newRect(&stage(), 100, 100, 50, 20);
    auto text = display().newText(&stage(), "JOUER", 160, 240);
    auto spinner = device.ui().newSpinner(&stage(), 160, 300, 40, 40);
    auto field = device.ui().newTextField(&stage(), 160, 400, 200, 26);
    auto sig = [&] { return drawSignature({&stage(), &device.ui().overlayLayer()}); };
    const auto still = sig();
    // The spinner has not been started, so a second of virtual time gives it nothing to turn.
    device.advance(1000);
    EXPECT_EQ(sig(), still) << "time alone changes nothing";

    using Change = std::pair<const char*, std::function<void()>>;
    // The order matters. The caret can move to the start only because the step before typed a
    // letter, and rect is removed last because changes to an object off the stage would not show.
    const std::vector<Change> changes = {
        {"moved", [&] { rect->x += 1; }},
        {"faded", [&] { rect->alpha = 0.5; }},
        {"pressed (shrunk)", [&] { rect->xScale = 0.95; }},
        {"recoloured",
         [&] {
             rect->setFillColor({1, 0, 0, 1});
         }},
        {"text", [&] { text->setText("JOUER EN SOLO"); }},
        {"text colour",
         [&] {
             text->color = {0.5f, 0.5f, 0.5f, 1};
         }},
        {"hidden", [&] { text->isVisible = false; }},
        {"spinner turning",
         [&] {
             spinner->start();
             device.advance(50);
             // Stopped again at once, so that a later change cannot pass merely because the
             // spinner went on turning.
             spinner->stop();
         }},
        {"typed", [&] { device.typeText(*field, "a"); }},
        {"caret moved",
         [&] {
             device.ui().handleKey({"home", KeyPhase::Down});
         }},
        {"alert", [&] { device.ui().showAlert("Erreur", "Oups", {"OK"}); }},
        {"removed", [&] { rect->removeSelf(); }},
    };
    auto before = sig();
    for (const auto& [what, change] : changes) {
        change();
        auto after = sig();
        EXPECT_NE(after, before) << what;
        EXPECT_EQ(sig(), after) << what << ": the same state gives the same signature";
        before = after;
    }
}

}  // namespace
}  // namespace engine::testing
