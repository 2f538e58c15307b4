// The play-along's downloads: the episode's audio fingerprint, its script and the askers'
// photos, fetched all at once behind a progress view. The fingerprint goes to the recognition
// plugin, the script to the engine; once every file is in, the synchronisation screen opens.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/numbers.h"
#include "game/game_views.h"
#include "playalong/scenes.h"
#include "shell/screen.h"
#include "shell/screen_names.h"
#include "shell/screen_table.h"

namespace quiz {

namespace {

constexpr double kTimeoutSec = 5;
constexpr int kRetries = 3;  // after the first attempt: four in all
// The retries wait 1, 2 then 4 s: a server or a network that has just failed is given time
// to come back instead of being asked four times within the same instant.
constexpr double kFirstRetryDelayMs = 1000;

std::optional<std::string> textMember(const engine::Json& record, const char* key) {
    auto it = record.find(key);
    if (it == record.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

/// A file name that stays directly in the temporary directory.
bool isPlainFileName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of("/\\") == std::string::npos;
}

class DownloadScreen : public Screen {
  public:
    using Screen::Screen;

    void create(const engine::Json&) override {
        app.device.files().removeAllFiles(engine::BaseDir::Temporary);
        app.syncManager->currentQuestion.reset();
        app.bottomBar->setAction("quitGame");

        progress_ = views::newWaitingProgress(app, &view());
        progress_->id = "downloadProgress";
    }

    void show(engine::Phase phase, const engine::Json& params) override {
        if (phase != engine::Phase::Did || started_) return;
        started_ = true;
        startDownloads(params);
    }

  private:
    enum class Kind { Fingerprint, Script, Photo };

    struct File {
        Kind kind;
        std::string url;
        std::string path;  // full path in the temporary directory; "" when it cannot be stored
        double announced = 0;
        int retries = 0;
        bool done = false;
    };

    // No download may reach this screen once it has gone.
    void onLeaving() override { cancelAll(); }

    // ---------------------------------------------------------------- the downloads

    void startDownloads(const engine::Json& data) {
        received_ = 0;
        expected_ = 0;
        auto planned = plan(data);
        if (!planned) {
            app.device.log().warning("play-along data without usable files");
            return fail();
        }
        files_ = std::move(*planned);
        for (const auto& file : files_) expected_ += file.announced;
        for (std::size_t i = 0; i < files_.size(); ++i) {
            if (files_[i].path.empty()) {
                // A photo the back-end names outside the folder: given up without a request.
                app.device.log().warning("play-along photo not stored: " + files_[i].url);
                giveUp(i);
            } else {
                fetch(i);
            }
        }
    }

    // The files to fetch, or nullopt when the data cannot be followed: the fingerprint and the
    // script are required, every size must be a number of bytes.
    std::optional<std::vector<File>> plan(const engine::Json& data) const {
        if (!data.is_object()) return std::nullopt;
        const auto stamp =
            std::to_string(static_cast<long long>(std::floor(app.device.clock().wallMs() / 1000)));
        auto sizeOf = [](const engine::Json& record) -> std::optional<double> {
            auto it = record.find("filesize");
            if (it == record.end()) return std::nullopt;
            auto size = core::numberIn(*it);
            if (!size || *size < 0) return std::nullopt;
            return size;
        };
        std::vector<File> out;
        for (auto [key, kind, suffix] : {std::tuple{"fingerprint", Kind::Fingerprint, ".fpr"},
                                         std::tuple{"script", Kind::Script, ".json"}}) {
            auto it = data.find(key);
            if (it == data.end() || !it->is_object()) return std::nullopt;
            auto url = textMember(*it, "url");
            auto size = sizeOf(*it);
            if (!url || url->empty() || !size) return std::nullopt;
            out.push_back({kind, *url, pathOf(stamp + suffix), *size});
        }
        auto photos = data.find("photos");
        if (photos == data.end() || photos->is_null()) return out;
        if (!photos->is_array()) return std::nullopt;
        for (const auto& photo : *photos) {
            if (!photo.is_object()) return std::nullopt;
            auto size = sizeOf(photo);
            if (!size) return std::nullopt;
            if (*size <= 0) continue;  // nothing to fetch, nothing counted
            auto url = textMember(photo, "url");
            auto name = textMember(photo, "filename");
            if (!url || !name) return std::nullopt;
            out.push_back({Kind::Photo, *url, isPlainFileName(*name) ? pathOf(*name) : "", *size});
        }
        return out;
    }

    std::string pathOf(const std::string& name) const {
        return app.device.files().path(name, engine::BaseDir::Temporary);
    }

    void fetch(std::size_t index) {
        engine::HttpRequest request;
        request.url = files_[index].url;
        request.timeoutSec = kTimeoutSec;
        requests_.push_back(app.device.http().download(
            std::move(request), files_[index].path,
            whileShown([this, index](const engine::HttpEvent& e) { onDownloadEvent(index, e); })));
    }

    void onDownloadEvent(std::size_t index, const engine::HttpEvent& e) {
        if (e.phase != engine::HttpEvent::Phase::Ended || failed_) return;
        auto& file = files_[index];
        if (file.done) return;
        if (e.isError || e.status <= 0 || e.status > 399) return retry(index);
        // A fingerprint or a script that cannot be read is a failed download, not a file the
        // play-along could start with: it would only fail later, blaming the microphone.
        if (file.kind == Kind::Fingerprint) {
            app.nativePlugin->setFingerprint(file.path);
            if (!app.nativePlugin->hasFingerprint()) return retry(index);
        }
        if (file.kind == Kind::Script) {
            app.syncManager->readScript(file.path);
            if (!app.syncManager->hasScript()) return retry(index);
        }
        std::error_code ec;
        auto bytes = std::filesystem::file_size(file.path, ec);
        file.done = true;
        received_ += ec ? 0 : static_cast<double>(bytes);
        report();
    }

    void retry(std::size_t index) {
        auto& file = files_[index];
        if (file.retries < kRetries) {
            const double delayMs = kFirstRetryDelayMs * static_cast<double>(1 << file.retries);
            ++file.retries;
            after(delayMs, [this, index] {
                if (!failed_) fetch(index);
            });
        } else if (file.kind == Kind::Photo) {
            giveUp(index);
        } else {
            fail();
        }
    }

    // A photo that cannot be had counts as done, so that the play-along still starts: the bet
    // screen shows the no-photo image for its asker.
    void giveUp(std::size_t index) {
        files_[index].done = true;
        received_ += files_[index].announced;
        report();
    }

    // The bar follows the bytes; the screen moves on once every file is done, even when the
    // back-end's announced sizes do not add up to what arrived.
    void report() {
        bool allDone =
            std::all_of(files_.begin(), files_.end(), [](const File& f) { return f.done; });
        double fraction = allDone ? 1 : expected_ > 0 ? std::min(received_ / expected_, 1.0) : 0;
        progress_->setProgress(fraction);
        if (!allDone || openedSync_) return;
        openedSync_ = true;
        app.game->newPlayAlong();
        app.bottomBar->setAction("showRank");
        app.bottomBar->updateRank();
        app.utils->goTo(screens::kSync);
    }

    void fail() {
        failed_ = true;
        cancelAll();
        app.device.ui().showAlert(
            Api::kAlertTitle, Api::kGenericError, {Api::kAlertButton},
            whileShown([this](const engine::AlertResult&) { app.utils->goBack(); }));
    }

    void cancelAll() {
        for (auto id : requests_) app.device.http().cancel(id);
        requests_.clear();
    }

    std::shared_ptr<engine::ProgressView> progress_;
    std::vector<File> files_;
    std::vector<engine::RequestId> requests_;  // every download started, retries included
    double received_ = 0, expected_ = 0;
    bool started_ = false, failed_ = false, openedSync_ = false;
};

}  // namespace

std::unique_ptr<engine::Scene> makeDownloadScreen(App& app) {
    return std::make_unique<DownloadScreen>(app);
}

}  // namespace quiz
