// The scrolling list: rows drawn by the caller's function, a tap without scrolling reports
// the row under the finger, a drag scrolls (within the rows) and taps nothing.
#include <gtest/gtest.h>

#include "device_fixture.h"

namespace engine::testing {
namespace {

// Works a list of eight rows of 50 units in a box 200 high, which leaves 200 units to scroll.
// SetUp gives the list a draw function and a tap function that log into the fixture, then adds the
// rows; the tests send touches in stage coordinates and read the logs and the list's state. The
// row under a finger follows from the box's top edge and the scroll position: stage y 210 with
// nothing scrolled is 210 - 100 = 110 in the content, which is row 2 (100..150).
class Table : public DeviceTest {
  protected:
    // A list from y 100 to 300 with rows of 50 units.
    void SetUp() override {
        table = device.ui().newTableView(&stage(), 160, 200, 300, 200);
        // Set before the rows go in, because they are drawn as they are inserted: all eight are
        // logged before a test body starts, even the four below the box.
        table->onRowRender = [this](Group& row, std::size_t i, double w, double h, const Json& p) {
            rendered.push_back({i, w, h, p.value("name", "")});
            // Coordinates are the row's own. With anchorX 0 the 15 is the text's left edge, on the
            // stage 10 + 15 = 25.
            auto t = display().newText(&row, p.value("name", ""), 15, h / 2);
            t->anchorX = 0;
        };
        table->onRowTouch = [this](std::size_t i, const Json& p) {
            touched.push_back(i);
            touchedNames.push_back(p.value("name", ""));
        };
        for (int i = 0; i < 8; ++i)
            table->insertRow(
                TableRow{50, {1, 1, 1, 1}, Json{{"name", "Salle " + std::to_string(i)}}});
    }
    struct Rendered {
        std::size_t index;
        double w, h;
        std::string name;
    };
    std::shared_ptr<TableView> table;
    std::vector<Rendered> rendered;
    std::vector<std::size_t> touched;
    std::vector<std::string> touchedNames;
};

TEST_F(Table, RowsAreDrawnByTheCallersFunction) {
    ASSERT_EQ(rendered.size(), 8u);
    EXPECT_EQ(table->rowCount(), 8u);
    EXPECT_EQ(rendered[3].index, 3u);
    EXPECT_DOUBLE_EQ(rendered[3].w, 300);
    EXPECT_DOUBLE_EQ(rendered[3].h, 50);
    EXPECT_EQ(rendered[3].name, "Salle 3");
    ASSERT_NE(table->rowGroup(3), nullptr);
    EXPECT_DOUBLE_EQ(table->rowGroup(3)->y, 150);
    EXPECT_EQ(table->rowGroup(8), nullptr);
    EXPECT_DOUBLE_EQ(table->contentHeight(), 400);
}

TEST_F(Table, ATapWithoutScrollingReportsTheRowUnderTheFinger) {
    EXPECT_TRUE(device.tapAt(100, 100 + 2 * 50 + 10));
    EXPECT_EQ(touched, (std::vector<std::size_t>{2}));
    EXPECT_EQ(touchedNames, (std::vector<std::string>{"Salle 2"}));
    device.touch(TouchPhase::Began, 100, 120);  // a small slip of the finger is still a tap
    device.touch(TouchPhase::Moved, 102, 124);
    device.touch(TouchPhase::Ended, 102, 124);
    EXPECT_EQ(touched, (std::vector<std::size_t>{2, 0}));
}

TEST_F(Table, ADragScrollsAndTapsNothing) {
    device.drag(100, 280, 100, 200);
    // The whole 80 units of finger travel become scroll; nothing is held back for the slip that a
    // tap allows.
    EXPECT_DOUBLE_EQ(table->scrollY(), 80);
    EXPECT_DOUBLE_EQ(table->content().y, -80);
    EXPECT_TRUE(touched.empty());
    device.tapAt(100, 110);  // now row 1 (content y 90..140) lies under y = 110
    EXPECT_EQ(touched, (std::vector<std::size_t>{1}));
}

TEST_F(Table, ScrollingStopsAtTheFirstAndLastRows) {
    device.drag(100, 150, 100, 290);
    EXPECT_DOUBLE_EQ(table->scrollY(), 0);
    device.drag(100, 290, 100, -400);  // the finger may leave the list while dragging
    // 400 units of rows less 200 of box; the 690 units dragged are cut to that.
    EXPECT_DOUBLE_EQ(table->scrollY(), 200);
    table->scrollTo(-5);
    EXPECT_DOUBLE_EQ(table->scrollY(), 0);
    EXPECT_TRUE(touched.empty());
}

TEST_F(Table, DeletingAllRowsEmptiesTheListAndScrollsToTheTop) {
    // Scrolled first, so that the 0 checked below comes from the deletion and is not just the
    // starting value.
    table->scrollTo(100);
    table->deleteAllRows();
    EXPECT_EQ(table->rowCount(), 0u);
    EXPECT_EQ(table->content().numChildren(), 0u);
    EXPECT_DOUBLE_EQ(table->scrollY(), 0);
    device.tapAt(100, 120);
    EXPECT_TRUE(touched.empty());
}

TEST_F(Table, ATouchHandlerMayEmptyTheListOrRemoveIt) {
    // Empties the list, takes it off the stage and drops the fixture's reference while the touch
    // is still being handled, so the list may not count on its rows or on that reference after the
    // call. The reset comes last because the lines before it go through table.
    table->onRowTouch = [this](std::size_t, const Json&) {
        table->deleteAllRows();
        table->removeSelf();
        table.reset();
    };
    device.tapAt(100, 120);
    EXPECT_EQ(table, nullptr);
    device.tapAt(100, 120);
}

TEST_F(Table, AHeldRowLooksPressedUntilReleasedOrScrolled) {
    // Child 0 of a row's group is its background; what the draw function adds comes after it.
    auto background = [this](std::size_t i) {
        return table->rowGroup(i)->child(0).fillPaint().color;
    };
    const Color white{1, 1, 1, 1};
    device.touch(TouchPhase::Began, 100, 100 + 2 * 50 + 10);
    EXPECT_EQ(table->pressedRow(), std::optional<std::size_t>(2));
    EXPECT_LT(background(2).r, 0.9f) << "darker while held";
    EXPECT_EQ(background(1), white);
    device.touch(TouchPhase::Ended, 100, 100 + 2 * 50 + 10);
    EXPECT_EQ(table->pressedRow(), std::nullopt);
    EXPECT_EQ(background(2), white);
    EXPECT_EQ(touched, (std::vector<std::size_t>{2}));

    device.touch(TouchPhase::Began, 100, 280);
    EXPECT_EQ(table->pressedRow(), std::optional<std::size_t>(3));
    device.touch(TouchPhase::Moved, 100, 240);  // a scroll is not a tap
    EXPECT_EQ(table->pressedRow(), std::nullopt);
    EXPECT_EQ(background(3), white);
    device.touch(TouchPhase::Ended, 100, 240);
    device.touch(TouchPhase::Began, 100, 150);
    device.touch(TouchPhase::Cancelled, 100, 150);
    EXPECT_EQ(table->pressedRow(), std::nullopt);

    table->onRowTouch = nullptr;  // rows that do nothing never look pressed
    device.touch(TouchPhase::Began, 100, 150);
    EXPECT_EQ(table->pressedRow(), std::nullopt);
    device.touch(TouchPhase::Ended, 100, 150);
}

TEST_F(Table, APointOutsideTheRowsIsNoRow) {
    EXPECT_EQ(table->rowAt(10, 10), std::optional<std::size_t>(0));
    EXPECT_EQ(table->rowAt(-1, 10), std::nullopt);
    // rowAt counts from the box's top left corner. Row 4 starts at 200 in the content, but the box
    // ends there, so 201 is no row.
    EXPECT_EQ(table->rowAt(10, 201), std::nullopt);
    auto shortList = device.ui().newTableView(&stage(), 160, 400, 300, 100);
    shortList->insertRow(TableRow{});
    EXPECT_EQ(shortList->rowAt(10, 60), std::nullopt);  // below the only row
}

}  // namespace
}  // namespace engine::testing

namespace engine::testing {
namespace {

// Adds nothing to Table; it gives these tests a suite name of their own with the same rows and
// logs.
class TableRowsOnStage : public Table {};

TEST_F(TableRowsOnStage, RowTextsHaveStageBoundsAndAreFoundWhereTheListShowsThem) {
    // The list's box is 10..310 x 100..300; row 2 spans y 200..250 before scrolling.
    auto found = device.findVisibleText("Salle 2");
    ASSERT_EQ(found.size(), 1u);
    Bounds b = found[0]->bounds();
    EXPECT_NEAR((b.yMin + b.yMax) / 2, 225, 0.5);
    EXPECT_NEAR(b.xMin, 25, 0.5);
    EXPECT_TRUE(found[0]->isOnStage());
    // Rows below the list's box are not visible until scrolled into it.
    EXPECT_TRUE(device.findVisibleText("Salle 6").empty());
    // Row 6 spans 300..350 in the content, so it moves to stage y 250..300, inside the box, while
    // row 0 moves to -50..0, above it.
    table->scrollTo(150);
    EXPECT_EQ(device.findVisibleText("Salle 6").size(), 1u);
    EXPECT_TRUE(device.findVisibleText("Salle 0").empty());
}

TEST_F(TableRowsOnStage, TappingARowsTextReportsThatRow) {
    auto found = device.findVisibleText("Salle 3");
    ASSERT_EQ(found.size(), 1u);
    // The text has no listener of its own; the tap on it reaches the list.
    EXPECT_TRUE(device.tap(*found[0]));
    EXPECT_EQ(touchedNames, (std::vector<std::string>{"Salle 3"}));
}

}  // namespace
}  // namespace engine::testing
