// The display tree: bounds through anchors, scale, rotation and nested groups, children
// order, visibility, property access by name, and finding visible objects by text or id.
#include <gtest/gtest.h>

#include "device_fixture.h"

namespace engine {
namespace {

using DisplayTest = testing::DeviceTest;

// Builds small trees on the stage of a headless device and checks their geometry, order, lifetime,
// visibility and lookup. Transforms work from the inside out: an object's own anchor, scale,
// rotation and position come first, then those of each parent group. expectBounds compares a box
// in content units edge by edge, with a tolerance because turning an object brings in rounding,
// and its label tells which step failed. Several tests change one object step by step and ask for
// its bounds again, so a box kept from an earlier state would fail them.
void expectBounds(const Bounds& b, double x0, double y0, double x1, double y1, const char* what) {
    EXPECT_NEAR(b.xMin, x0, 1e-9) << what;
    EXPECT_NEAR(b.yMin, y0, 1e-9) << what;
    EXPECT_NEAR(b.xMax, x1, 1e-9) << what;
    EXPECT_NEAR(b.yMax, y1, 1e-9) << what;
}

TEST_F(DisplayTest, BoundsFollowAnchorScaleAndRotation) {
    auto r = display().newRect(&stage(), 100, 50, 40, 20);
    expectBounds(r->bounds(), 80, 40, 120, 60, "centred anchor");
    // The anchor is the fraction of the size that lies on (x, y), so 0 puts the left and top edges
    // at 100 and 50, and 1 puts the right and bottom edges there.
    r->anchorX = 0;
    r->anchorY = 0;
    expectBounds(r->bounds(), 100, 50, 140, 70, "top-left anchor");
    r->anchorX = 1;
    r->anchorY = 1;
    expectBounds(r->bounds(), 60, 30, 100, 50, "bottom-right anchor");
    r->anchorX = r->anchorY = 0.5;
    // The width of 40 doubles to 80, so x runs 40 either side of 100; the height of 20 halves to
    // 10, so y runs 5 either side of 50.
    r->xScale = 2;
    r->yScale = 0.5;
    expectBounds(r->bounds(), 60, 45, 140, 55, "scaled about the anchor");
    r->xScale = r->yScale = 1;
    // A quarter turn swaps the extents: the box is now 20 wide and 40 high around (100, 50).
    r->rotation = 90;
    expectBounds(r->bounds(), 90, 30, 110, 70, "quarter turn");
    r->rotation = 45;
    // At 45 degrees both axes get the same half extent, (20 + 10) times cos 45, which is 30 / sqrt
    // 2 or about 21.2.
    double half = (40 + 20) / 2 / std::sqrt(2.0);
    expectBounds(r->bounds(), 100 - half, 50 - half, 100 + half, 50 + half, "eighth turn");
}

TEST_F(DisplayTest, RotationIsClockwiseAroundTheAnchor) {
    auto r = display().newRect(&stage(), 0, 0, 10, 10);
    r->anchorX = r->anchorY = 0;
    r->rotation = 90;
    Point p = r->localToContent(10, 0);  // the top-right corner swings down
    EXPECT_NEAR(p.x, 0, 1e-9);
    EXPECT_NEAR(p.y, 10, 1e-9);
    // The inverse has to bring the content point (0, 10) back to the local point (10, 0).
    Point back = r->contentToLocal(p.x, p.y);
    EXPECT_NEAR(back.x, 10, 1e-9);
    EXPECT_NEAR(back.y, 0, 1e-9);
}

TEST_F(DisplayTest, NestedGroupsCombineTheirTransforms) {
    auto outer = display().newGroup(&stage());
    outer->x = 100;
    outer->y = 100;
    outer->xScale = outer->yScale = 2;
    auto inner = display().newGroup(outer.get());
    inner->x = 10;
    inner->rotation = 90;
    auto r = display().newRect(inner.get(), 0, 0, 10, 4);
    r->anchorX = r->anchorY = 0;
    // (0..10, 0..4) turned a quarter: (-4..0, 0..10); moved by 10: (6..10, 0..10); doubled
    // and moved by 100: (112..120, 100..120).
    expectBounds(r->bounds(), 112, 100, 120, 120, "rect in nested groups");
    expectBounds(inner->bounds(), 112, 100, 120, 120, "group = union of its children");
    // Centred on (-20, 0) and 2 wide, it covers x -21..-19 and y -1..1 inside outer. Doubled and
    // moved by 100 that is 58..62 and 98..102, which pulls the left and top edges of the union out
    // to 58 and 98.
    auto far = display().newRect(outer.get(), -20, 0, 2, 2);
    expectBounds(outer->bounds(), 58, 98, 120, 120, "outer group grows with a child");
    far->removeSelf();
    expectBounds(outer->bounds(), 112, 100, 120, 120, "and shrinks when it leaves");
    auto empty = display().newGroup(outer.get());
    // The point is the group's origin seen through its parent: 5 * 2 + 100 = 110.
    empty->x = 5;
    expectBounds(empty->bounds(), 110, 100, 110, 100, "an empty group is a point");
    // The content width 112..120 is 8, divided by the scale of 2. The empty group's point at 110
    // takes no part in the union, otherwise the width would be 5.
    EXPECT_NEAR(*outer->getNumber("width"), 4, 1e-9) << "group width in its own units";
}

TEST_F(DisplayTest, ChildrenOrderCanBeChanged) {
    auto g = display().newGroup(&stage());
    auto a = display().newRect(g.get(), 0, 0, 1, 1);
    auto b = display().newRect(g.get(), 0, 0, 1, 1);
    auto c = display().newRect(g.get(), 0, 0, 1, 1);
    a->id = "a", b->id = "b", c->id = "c";
    auto order = [&] {
        std::string s;
        for (auto& k : g->children()) s += k->id;
        return s;
    };
    EXPECT_EQ(order(), "abc");
    a->toFront();
    EXPECT_EQ(order(), "bca");
    a->toBack();
    EXPECT_EQ(order(), "abc");
    // Positions count from 0 at the back. An object that is already a child is moved, not added
    // twice, so c goes from the last place to the middle.
    g->insert(1, c);
    EXPECT_EQ(order(), "acb");
    // An index past the end means the front: a is taken out of "acb" and put last.
    g->insert(99, a);
    EXPECT_EQ(order(), "cba");
    EXPECT_EQ(g->indexOf(*b), 1);
    auto other = display().newGroup(&stage());
    other->insert(b);
    EXPECT_EQ(order(), "ca") << "inserting elsewhere takes it from its old parent";
    EXPECT_EQ(b->parent(), other.get());
    g->insert(g);  // into itself: refused, logged
    EXPECT_EQ(g->parent(), &stage());
    EXPECT_TRUE(loggedSomething("itself"));
}

TEST_F(DisplayTest, RemovedObjectsLeaveTheTreeAndDieWhenNobodyHoldsThem) {
    auto g = display().newGroup(&stage());
    // Only the group owns this rectangle, since the returned pointer is gone at the end of the
    // statement. The weak pointer therefore expires as soon as the tree lets go.
    std::weak_ptr<DisplayObject> weak = display().newRect(g.get(), 0, 0, 5, 5);
    auto held = display().newRect(g.get(), 0, 0, 5, 5);
    EXPECT_TRUE(held->isOnStage());
    g->removeAll();
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(held->parent(), nullptr);
    EXPECT_FALSE(held->isOnStage());
    held->removeSelf();  // no parent: harmless
    auto r = display().newRect(g.get(), 0, 0, 5, 5);
    // The stage still owns the group after this reset, so it is stage().removeAll() that destroys
    // it. r lives on and must not keep a pointer to the dead parent.
    g.reset();
    stage().removeAll();
    EXPECT_EQ(r->parent(), nullptr) << "a destroyed group lets its surviving children go";
}

TEST_F(DisplayTest, VisibilityAndOpacityMultiplyDownTheTree) {
    auto g = display().newGroup(&stage());
    auto r = display().newRect(g.get(), 0, 0, 5, 5);
    g->alpha = 0.5;
    r->alpha = 0.5;
    EXPECT_DOUBLE_EQ(r->effectiveAlpha(), 0.25);
    EXPECT_TRUE(r->isEffectivelyVisible());
    g->isVisible = false;
    EXPECT_FALSE(r->isEffectivelyVisible());
    g->isVisible = true;
    // An opacity of 0 hides the whole subtree just as isVisible = false does, although r itself
    // still has an alpha of 0.5.
    g->alpha = 0;
    EXPECT_FALSE(r->isEffectivelyVisible());
}

TEST_F(DisplayTest, NumberPropertiesByName) {
    auto r = display().newRect(&stage(), 1, 2, 30, 40);
    for (const char* name : {"x", "y", "xScale", "yScale", "rotation", "alpha", "width", "height",
                             "anchorX", "anchorY"}) {
        // 0.25 is valid for sizes, scales and the fractions alike, differs from what the rectangle
        // starts with, and is exact in binary, so rounding plays no part in the round trip.
        ASSERT_TRUE(r->setNumber(name, 0.25)) << name;
        EXPECT_DOUBLE_EQ(*r->getNumber(name), 0.25) << name;
    }
    // An unknown name is no crash and no silent zero: reading gives an empty optional, and writing
    // gives false.
    EXPECT_FALSE(r->getNumber("colour").has_value());
    EXPECT_FALSE(r->setNumber("colour", 1));
    EXPECT_TRUE(loggedSomething("colour"));
}

TEST_F(DisplayTest, IntrospectionTellsTypeFillAndImage) {
    auto r = display().newRect(&stage(), 0, 0, 5, 5);
    r->setFillColor(Color::rgb255(255, 128, 0));
    EXPECT_EQ(typeName(r->type()), "rect");
    EXPECT_EQ(r->fillPaint().color, Color::rgb255(255, 128, 0));
    auto rr = display().newRoundedRect(&stage(), 0, 0, 5, 5, 2);
    rr->fill = Paint::radial(Color{1, 1, 1, 1}, Color{0, 0, 0, 1}, 0.7);
    EXPECT_EQ(typeName(rr->type()), "roundedRect");
    EXPECT_EQ(rr->fillPaint().kind, Paint::Kind::RadialGradient);
    auto line = display().newLine(&stage(), {{0, 0}, {10, 5}});
    EXPECT_EQ(typeName(line->type()), "line");
    // The stroke reaches half a unit beyond the end points on each side, so (0, 0)..(10, 5) grows
    // to (-0.5, -0.5)..(10.5, 5.5).
    expectBounds(line->bounds(), -0.5, -0.5, 10.5, 5.5, "line with its stroke");
}

TEST_F(DisplayTest, FindsVisibleObjectsByTextAndIdFrontFirst) {
    auto back = display().newText(&stage(), "JOUER", 50, 50);
    auto front = display().newText(&stage(), "JOUER EN SOLO", 50, 100);
    auto hidden = display().newText(&stage(), "JOUER", 50, 150);
    hidden->isVisible = false;
    auto g = display().newGroup(&stage());
    // The text in this group is visible by its own flags and is ruled out only by its parent's
    // opacity.
    g->alpha = 0;
    display().newText(g.get(), "JOUER", 0, 0);
    auto found = stage().findVisibleByText("JOUER");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0], back.get());
    // With true a part of the text is enough, so both visible labels match. The one added later
    // lies in front and comes first.
    auto containing = stage().findVisibleByText("JOUER", true);
    ASSERT_EQ(containing.size(), 2u);
    EXPECT_EQ(containing[0], front.get());
    front->id = "solo";
    EXPECT_EQ(stage().findVisibleById("solo").size(), 1u);
    EXPECT_TRUE(stage().findVisibleById("nothing").empty());
    EXPECT_EQ(device.findVisibleText("JOUER EN SOLO").size(), 1u);
}

}  // namespace
}  // namespace engine
