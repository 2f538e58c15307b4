// The web page screen: one page between the two bars, with a spinner until the first page
// has loaded. The web view is created only once the slide-in has ended.
#include "shell/screen.h"

namespace quiz {

namespace {

constexpr double kSpinnerSize = 96;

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
        spinner_.reset();  // the view owns it now; the first load removes it
        webView_->request(textParam(params, "url"));
    }

  private:
    std::shared_ptr<engine::Spinner> spinner_;
    std::shared_ptr<engine::WebView> webView_;
};

}  // namespace

void registerWebViewScreen(App& app) {
    registerScreen<WebViewScreen>(app, "scene_webview");
}

}  // namespace quiz
