// Rematch: at the end of a duel either player may offer the one it just played a new duel. The
// offer waits for the other's answer; an acceptance pairs the two at once in a fresh room of the
// offerer's options (the offerer as creator), as a quick match does. Offers live here, keyed by
// the two sessions; the service tells each side what became of them.
#pragma once
#include <algorithm>
#include <memory>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "qz/rooms/protocol.h"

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

/// The rematch ops over the service's state `Svc` (the Core's), which lends its sessions
/// (token -> session), its quick-match queue, its `rematches`, and readOptions, sendSeq,
/// sendError and pairInNewRoom; `playerJson` of a session is found beside the session's type.
template <class Svc>
struct RematchOps {
    // The other player of the session's last duel, when it may be offered a new one: still
    // there, its own last duel with this session, and in no other game (its old room, alone or
    // with this session, is fine).
    template <class Session>
    static Session* partner(Svc& svc, Session& s, std::string_view& why) {
        why = rematchReason::gone;
        auto it = svc.sessions.find(s.lastPartner);
        if (s.lastPartner.empty() || it == svc.sessions.end()) return nullptr;
        Session& t = *it->second;
        if (t.lastPartner != s.token) return nullptr;
        why = rematchReason::busy;
        if (t.room && std::any_of(t.room->members.begin(), t.room->members.end(),
                                  [&](const Session* o) { return o != &t && o != &s; }))
            return nullptr;
        if (svc.matchQueue.contains(&t)) return nullptr;  // looking for someone else
        return &t;
    }

    template <class Conn, class Session>
    static void offer(Svc& svc, Conn& c, Session& s, const Json& m) {
        using Room = std::remove_pointer_t<decltype(s.room)>;
        auto r = std::make_unique<Room>();
        if (!svc.readOptions(c, m, *r, op::rematch)) return;
        std::string_view why;
        Session* t = partner(svc, s, why);
        if (!t) {
            svc.rematches.takeFrom(&s);
            svc.sendSeq(s, {{"op", op::rematchDeclined}, {"reason", why}});
            return;
        }
        svc.matchQueue.remove(&s);
        // Both offered at once: the earlier offer is accepted by the later one.
        if (auto theirs = svc.rematches.take(t, &s)) {
            svc.rematches.takeFrom(&s);
            svc.pairInNewRoom(std::move(theirs->room), *t, s);
            return;
        }
        svc.rematches.add(&s, t, std::move(r));
        svc.sendSeq(*t, {{"op", op::rematchProposed}, {"from", playerJson(s)}});
    }

    template <class Conn, class Session>
    static void answer(Svc& svc, Conn& c, Session& s, const Json& m) {
        auto accept = m.find("accept");
        if (accept == m.end() || !accept->is_boolean()) {
            svc.sendError(c, errc::badRequest, "answerRematch needs accept (true or false)",
                          {{"failedOp", op::answerRematch}});
            return;
        }
        auto o = svc.rematches.takeLatestTo(&s);
        if (!o) return;  // withdrawn meanwhile: its rematchWithdrawn came before
        if (!accept->template get<bool>()) {
            svc.sendSeq(*o->from,
                        {{"op", op::rematchDeclined}, {"reason", rematchReason::declined}});
            return;
        }
        svc.matchQueue.remove(&s);
        svc.pairInNewRoom(std::move(o->room), *o->from, s);
    }

    template <class Session>
    static void withdraw(Svc& svc, Session& s) {
        if (auto o = svc.rematches.takeFrom(&s))
            svc.sendSeq(*o->to, {{"op", op::rematchWithdrawn}, {"from", playerJson(s)}});
    }

    // The offers a session made or was made end with it (or with its going into another game):
    // the offerer hears `rematchDeclined` (gone), the one offered `rematchWithdrawn`.
    template <class Session>
    static void drop(Svc& svc, Session& s) {
        if (!svc.rematches.size()) return;
        for (auto& o : svc.rematches.takeAllOf(&s)) {
            if (o.from == &s) {
                svc.sendSeq(*o.to, {{"op", op::rematchWithdrawn}, {"from", playerJson(s)}});
            } else {
                svc.sendSeq(*o.from,
                            {{"op", op::rematchDeclined}, {"reason", rematchReason::gone}});
            }
        }
    }
};

}  // namespace qz::rooms
