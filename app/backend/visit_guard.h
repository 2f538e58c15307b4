// Tells a callback that arrives later (a network answer, a social log-in result, a camera
// photo, an alert button) whether the visit of the screen that started it is still going on:
// not once the screen has begun to leave, nor once it is destroyed.
#pragma once
#include <memory>

namespace quiz {

class VisitGuard {
  public:
    /// A token for a callback to keep.
    std::weak_ptr<bool> token() const { return live_; }
    /// True while the visit that gave the token goes on.
    static bool isLive(const std::weak_ptr<bool>& token) {
        auto p = token.lock();
        return p && *p;
    }
    /// The screen is leaving: every token given out is dead from now on.
    void leave() { *live_ = false; }

  private:
    std::shared_ptr<bool> live_ = std::make_shared<bool>(true);
};

}  // namespace quiz
