// The web page screen: one page between the two bars, with a spinner until the first page
// has loaded. The web view is created only once the slide-in has ended. Where the device
// hands pages to the system's browser (the desktop window), the screen says so and goes back
// by itself, or says that the browser could not be started.
#include "shell/colors.h"
#include "shell/screen.h"
#include "shell/screen_table.h"

namespace quiz {

namespace {

constexpr double kSpinnerSize = 96;
constexpr double kMessageFontSize = 16;
// Long enough to read the message, short enough not to keep the player waiting.
constexpr double kBackAfterBrowserMs = 2000;

// A text parameter, or "" when it is missing or not a text.
std::string textParam(const engine::Json& params, const char* key) {
    if (!params.is_object()) return {};
    auto it = params.find(key);
    return it != params.end() && it->is_string() ? it->get<std::string>() : std::string();
}

class WebViewScreen : public Screen {
  public:
    using Screen::Screen;

    void create(const engine::Json&) override {
        const auto& d = app.dim;
        spinner_ =
            app.device.ui().newSpinner(&view(), d.centerX, d.centerY, kSpinnerSize, kSpinnerSize);
        spinner_->start();
    }

    void show(engine::Phase phase, const engine::Json& params) override {
        const auto& d = app.dim;
        if (phase == engine::Phase::Will) {
            // The title goes to the top bar, which shows only who is signed in.
            app.topBar->setAction(std::nullopt, textParam(params, "title"));
            app.bottomBar->setAction("goBack");
            return;
        }
        if (webView_) return;
        webView_ = app.device.ui().newWebView(&view(), d.centerX, d.centerY, d.screenWidth,
                                              d.screenHeight - 2 * d.actionbarHeight);
        webView_->hasTransparentBackground = true;
        // Only the first load matters: a link followed later leaves the screen as it is.
        std::weak_ptr<engine::Spinner> weakSpinner = spinner_;
        webView_->onLoaded = [weakSpinner](const std::string&) {
            if (auto s = weakSpinner.lock()) {
                s->stop();
                s->removeSelf();
            }
        };
        if (!webView_->showsPagesInApp()) {
            webView_->onOpenedOutside = whileShown([this, weakSpinner](bool started) {
                if (auto s = weakSpinner.lock()) {
                    s->stop();
                    s->removeSelf();
                }
                started ? openedInBrowser() : browserFailed();
            });
        }
        spinner_.reset();  // the view owns it now; the first load removes it
        title_ = textParam(params, "title");
        webView_->request(textParam(params, "url"));
    }

  private:
    void showMessage(const std::string& text) {
        const auto& d = app.dim;
        engine::TextStyle style;
        style.fontSize = kMessageFontSize;
        style.width = d.screenWidth - 40;
        style.align = engine::TextAlign::Center;
        auto label = app.device.display().newText(&view(), text, d.centerX, d.centerY, style);
        label->color = Colors::black();
        label->id = "webMessage";
    }

    void openedInBrowser() {
        // The page is elsewhere: its empty frame would only stand around the message.
        if (webView_) webView_->isVisible = false;
        showMessage(title_.empty() ? "Page ouverte dans votre navigateur"
                                   : title_ + "\nouvert dans votre navigateur");
        after(kBackAfterBrowserMs, [this] {
            if (app.utils->getCurrentScene() == this) app.utils->goBack();
        });
    }

    void browserFailed() {
        showMessage("Votre navigateur n'a pas pu être ouvert");
        app.device.ui().showAlert(
            "Erreur", "Votre navigateur n'a pas pu être ouvert pour afficher cette page.", {"OK"},
            whileShown([this](const engine::AlertResult&) {
                if (app.utils->getCurrentScene() == this) app.utils->goBack();
            }));
    }

    std::shared_ptr<engine::Spinner> spinner_;
    std::shared_ptr<engine::WebView> webView_;
    std::string title_;
};

}  // namespace

std::unique_ptr<engine::Scene> makeWebViewScreen(App& app) {
    return std::make_unique<WebViewScreen>(app);
}

}  // namespace quiz
