// The one finder every driver uses: what counts as on screen, where a tap aims, how a written
// target reads, and fields named by their label.
#include <gtest/gtest.h>

#include "device_fixture.h"
#include "engine/finder.h"

namespace engine {
namespace {

using FinderTest = testing::DeviceTest;

// A text is anchored at its centre, so x = -200 puts this one left of the visible area. Moving x
// to 160 brings it in, while alpha 0 removes it even from the wider in-tree search.
TEST_F(FinderTest, OnScreenLeavesOutWhatSlidesInWhileInTreeFollowsIt) {
    auto t = device.display().newText(&device.stage(), "JOUER", -200, 240);
    EXPECT_TRUE(visibleTexts(device, "JOUER").empty()) << "off screen";
    EXPECT_EQ(visibleTexts(device, "JOUER", false, Where::InTree).size(), 1u);
    t->x = 160;
    // The third argument turns on matching by part: "JOU" finds "JOUER".
    EXPECT_EQ(visibleTexts(device, "JOU", true).size(), 1u);
    t->alpha = 0;
    EXPECT_TRUE(visibleTexts(device, "JOUER", false, Where::InTree).empty()) << "transparent";
}

TEST_F(FinderTest, ATapAimsAtThePartOnScreenOrAtTheCentreOfWhatIsOffIt) {
    const double w = device.metrics().visibleWidth;
    auto half = device.display().newRect(&device.stage(), 0, 100, 100, 40);  // x -50 .. 50
    // The rect spans -50 to 50 and the screen starts at 0, so 0 to 50 is visible and its middle is
    // 25. Vertically it is wholly visible, so y stays 100.
    Point p = tapPoint(device, *half);
    EXPECT_DOUBLE_EQ(p.x, 25);
    EXPECT_DOUBLE_EQ(p.y, 100);
    // It spans w + 80 to w + 120, with no part on screen to aim at, so its own centre is returned.
    auto off = device.display().newRect(&device.stage(), w + 100, 100, 40, 40);
    p = tapPoint(device, *off);
    EXPECT_DOUBLE_EQ(p.x, w + 100);
}

TEST_F(FinderTest, AWrittenTargetIsAnIdAFieldOrAText) {
    struct Row {
        std::string written;
        Target::By by;
        std::string key;
    } rows[] = {{"#face1", Target::By::Id, "face1"},
                {"field:Email :", Target::By::Field, "Email :"},
                {"JOUER EN SOLO", Target::By::Text, "JOUER EN SOLO"},
                {"#", Target::By::Text, "#"}};
    // A lone "#" has no id after it, so it reads as plain text and keeps its sign in the key.
    for (const auto& r : rows) {
        Target t = Target::parse(r.written);
        EXPECT_EQ(t.by, r.by) << r.written;
        EXPECT_EQ(t.key, r.key) << r.written;
    }
}

TEST_F(FinderTest, AFieldIsNamedByItsLabelItsPlaceholderOrItsId) {
    auto field = device.ui().newTextField(&device.stage(), 160, 100, 200, 30);
    field->label = "Pseudo :";
    field->placeholder = "Votre pseudo";
    field->id = "nickname";
    for (const char* name : {"Pseudo :", "Votre pseudo", "nickname"})
        EXPECT_EQ(findField(device, name), field.get()) << name;
    EXPECT_EQ(findTarget(device, Target::parse("field:Pseudo :")).size(), 1u);
    EXPECT_EQ(findField(device, "Email :"), nullptr);
}

}  // namespace
}  // namespace engine
