// Rematch: at the end of a duel either player may offer the one it just played a new duel. The
// offer waits for the other's answer; an acceptance pairs the two at once in a fresh room of the
// offerer's options (the offerer as creator), as a quick match does. Offers live here, keyed by
// the two sessions; the service tells each side what became of them.
#pragma once
#include <algorithm>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace qz::rooms {

template <class Session, class Room>
class RematchOffers {
  public:
    struct Offer {
        Session* from;
        Session* to;
        std::unique_ptr<Room> room;  // the room the offerer asked for, made on acceptance
    };

    /// Records an offer, replacing one the offerer made before.
    void add(Session* from, Session* to, std::unique_ptr<Room> room) {
        takeFrom(from);
        offers_.push_back({from, to, std::move(room)});
    }
    /// Takes out the offer this session made, if any.
    std::optional<Offer> takeFrom(const Session* from) {
        return takeIf([&](const Offer& o) { return o.from == from; });
    }
    /// Takes out the offer `from` made to `to`, if any.
    std::optional<Offer> take(const Session* from, const Session* to) {
        return takeIf([&](const Offer& o) { return o.from == from && o.to == to; });
    }
    /// Takes out the latest offer made to this session, if any.
    std::optional<Offer> takeLatestTo(const Session* to) {
        for (auto it = offers_.rbegin(); it != offers_.rend(); ++it) {
            if (it->to != to) continue;
            Offer o = std::move(*it);
            offers_.erase(std::next(it).base());
            return o;
        }
        return std::nullopt;
    }
    /// Takes out every offer made by or to this session (it ended or went into another room).
    std::vector<Offer> takeAllOf(const Session* s) {
        std::vector<Offer> out;
        while (auto o = takeIf([&](const Offer& x) { return x.from == s || x.to == s; }))
            out.push_back(std::move(*o));
        return out;
    }
    std::size_t size() const { return offers_.size(); }

  private:
    template <class Pred>
    std::optional<Offer> takeIf(Pred pred) {
        auto it = std::find_if(offers_.begin(), offers_.end(), pred);
        if (it == offers_.end()) return std::nullopt;
        Offer o = std::move(*it);
        offers_.erase(it);
        return o;
    }
    std::vector<Offer> offers_;
};

}  // namespace qz::rooms
