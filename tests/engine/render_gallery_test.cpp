// A screen holding every kind of object, drawn to PNG files a person can look at: shapes,
// texts, native fields, a list, a progress view, a spinner, a web view, then an alert and the
// activity indicator in front (written under the test temporary folder, qz_render/).
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "device_fixture.h"

namespace engine::testing {
namespace {

// Fills one 320 x 480 screen with shapes, texts and native widgets, then saves it as PNG files in
// four states: plain, under a two-button alert, under a three-button alert and with the activity
// indicator. The pictures are meant for the eye, so just a few pixels are checked, to show that
// the alert dims what lies behind it and draws its own panel. build must run first, because the
// later steps add overlays to the scene it leaves on the stage.
class RenderGallery : public DeviceTest {
  protected:
    // The process id in the folder name keeps test processes running at the same time from
    // overwriting each other's pictures.
    std::string shot(const std::string& name) {
        auto dir = std::filesystem::path(::testing::TempDir()) /
                   ("qz_render_" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        return (dir / name).string();
    }
    void build() {
        auto bg = display().newRect(&stage(), 160, 240, 320, 480);
        bg->setFillColor({0.94f, 0.94f, 0.96f, 1});
        auto title = display().newText(&stage(), "Proposer une question", 160, 20,
                                       TextStyle{"uncb.ttf", 22});
        title->setFillColor(Color::rgb255(230, 110, 20));
        auto label =
            display().newText(&stage(), "La bonne réponse:", 10, 52, TextStyle{"uncb.ttf", 15});
        // With the anchor at the left edge, x = 10 is where the text starts and not its middle,
        // whatever its width.
        label->anchorX = 0;
        field = device.ui().newTextField(&stage(), 160, 80, 300, 26);
        device.typeText(*field, "Jacques Chirac");
        auto secure = device.ui().newTextField(&stage(), 160, 116, 300, 26);
        secure->isSecure = true;
        secure->text = "secret";
        auto empty = device.ui().newTextField(&stage(), 160, 152, 300, 26);
        empty->placeholder = "Adresse e-mail";
        auto box = device.ui().newTextBox(&stage(), 160, 200, 300, 52);
        box->text = "Quel est le plus long fleuve de France qui se jette dans l'océan Atlantique ?";
        auto round = display().newRoundedRect(&stage(), 60, 262, 100, 30, 8);
        round->setFillColor(Color::rgb255(230, 110, 20));
        round->strokeColor = {0, 0, 0, 1};
        round->strokeWidth = 1;
        auto glow = display().newRect(&stage(), 160, 262, 60, 30);
        glow->fill = Paint::radial({1, 1, 0.6f, 1}, {0.9f, 0.3f, 0, 1}, 0.6);
        auto tilted = display().newRect(&stage(), 260, 262, 30, 30);
        tilted->setFillColor({0.2f, 0.6f, 0.2f, 1});
        tilted->rotation = 30;
        auto line = display().newLine(&stage(), {{10, 290}, {150, 300}, {310, 290}});
        line->strokeWidth = 2;
        line->strokeColor = {0.1f, 0.1f, 0.5f, 1};
        progress = device.ui().newProgressView(&stage(), 160, 312, 300, 6);
        progress->setProgress(0.4);
        spinner = device.ui().newSpinner(&stage(), 290, 350, 30, 30);
        spinner->start();
        table = device.ui().newTableView(&stage(), 135, 380, 250, 100);
        table->onRowRender = [this](Group& row, std::size_t i, double, double h, const Json& p) {
            auto t =
                display().newText(&row, p.value("name", ""), 12, h / 2, TextStyle{"uncb.ttf", 15});
            t->anchorX = 0;
            (void)i;
        };
        // Four rows of 40 units need 160, but the view is 100 high: the first two fit whole, the
        // third is cut half way and the fourth falls outside, so the picture also shows clipping.
        for (const char* n : {"Marie", "Paul", "Jeanne", "Lucien"})
            table->insertRow(TableRow{40, {1, 1, 1, 1}, Json{{"name", n}}});
        web = device.ui().newWebView(&stage(), 160, 455, 300, 40);
        web->hasTransparentBackground = false;
        web->request("http://127.0.0.1:8080/quizo/webviews/reglement.html");
        device.advance(100);
    }
    std::shared_ptr<TextField> field;
    std::shared_ptr<ProgressView> progress;
    std::shared_ptr<Spinner> spinner;
    std::shared_ptr<TableView> table;
    std::shared_ptr<WebView> web;
};

TEST_F(RenderGallery, ScreenShowsEveryKindOfObject) {
    build();
    ASSERT_TRUE(device.screenshot(shot("gallery.png")));
    Pixels plain = device.renderScreen();
    // Red is the top byte of a packed pixel. Coordinates are content units, doubled for the two
    // pixels per unit of this screen.
    auto red = [](const Pixels& p, double x, double y) {
        return static_cast<int>(p.at(static_cast<int>(x * 2), static_cast<int>(y * 2)) >> 24);
    };
    // The field is 300 wide around x = 160 and so ends at 310, which puts x = 300 still inside it.
    EXPECT_GT(red(plain, 300, 80), 250);  // the field's white background, right of its text
    device.ui().showAlert("ERREUR",
                          "Connexion au serveur impossible. Veuillez réessayer plus tard.",
                          {"Annuler", "OK"});
    ASSERT_TRUE(device.screenshot(shot("gallery_alert.png")));
    Pixels alert = device.renderScreen();
    // The same point was above 250 before, so the alert has to take away more than 90 levels of
    // red.
    EXPECT_LT(red(alert, 300, 80), 160);  // dimmed behind the alert
    EXPECT_GT(red(alert, 32, 240), 245);  // the panel, left of its text
    // Each alert is closed before the next overlay opens, so that no picture mixes two of them.
    device.ui().closeAlert();
    device.ui().showAlert("Partie terminée", "Votre score : 120 points",
                          {"Rejouer", "Menu", "Partager"});
    ASSERT_TRUE(device.screenshot(shot("gallery_alert3.png")));
    device.ui().closeAlert();
    device.ui().setActivityIndicator(true);
    device.advance(200);
    ASSERT_TRUE(device.screenshot(shot("gallery_indicator.png")));
}

}  // namespace
}  // namespace engine::testing
