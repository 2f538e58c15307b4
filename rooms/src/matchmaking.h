// Quick match: players who ask for "any opponent" wait in one queue, oldest first, each with
// the room it would create; the service pairs a newcomer with the oldest waiter it may play
// against, so no two players race for the same room of a lobby.
#pragma once
#include <algorithm>
#include <deque>
#include <memory>
#include <optional>
#include <utility>

namespace qz::rooms {

template <class Session, class Room>
class MatchQueue {
  public:
    struct Waiter {
        Session* session;
        std::unique_ptr<Room> room;  // the room this waiter asked for, to be made on a match
    };

    /// Puts a session in the queue (again at its end if it was waiting already).
    void add(Session* session, std::unique_ptr<Room> room) {
        remove(session);
        waiting_.push_back({session, std::move(room)});
    }
    /// Takes a session out of the queue; true when it was waiting.
    bool remove(const Session* session) {
        auto it = std::find_if(waiting_.begin(), waiting_.end(),
                               [&](const Waiter& w) { return w.session == session; });
        if (it == waiting_.end()) return false;
        waiting_.erase(it);
        return true;
    }
    /// Takes out the oldest waiter that `fits` accepts, if any.
    template <class Fits>
    std::optional<Waiter> takeFirst(Fits fits) {
        for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
            if (!fits(*it->session)) continue;
            Waiter w = std::move(*it);
            waiting_.erase(it);
            return w;
        }
        return std::nullopt;
    }
    bool contains(const Session* session) const {
        return std::any_of(waiting_.begin(), waiting_.end(),
                           [&](const Waiter& w) { return w.session == session; });
    }
    std::size_t size() const { return waiting_.size(); }

  private:
    std::deque<Waiter> waiting_;
};

}  // namespace qz::rooms
