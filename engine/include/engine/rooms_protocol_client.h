// The rooms client's behaviour over any link: greeting, lobby and room state, numbered
// messages with acknowledgements, heartbeats and resuming a session after a cut.
// Not the transport: the engine's WebSocket clients (Beast, the browser's) and the tests'
// in-process hub derive from it and supply the link underneath.
#pragma once
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/rooms_client.h"

namespace engine::rooms_detail {

class ProtocolClient : public RoomsClient {
  public:
    explicit ProtocolClient(std::function<double()> nowMs);

    void connect(const std::string& endpoint, const std::string& appId,
                 const std::string& appVersion, const std::string& userId,
                 const std::string& displayName) override;
    void setTicket(const std::string& ticket) override { ticket_ = ticket; }
    void joinLobby() override;
    void createRoom(const RoomOptions& options) override;
    void joinRoom(const std::string& room) override;
    void quickMatch(const RoomOptions& options) override;
    void cancelQuickMatch() override;
    void joinByCode(const std::string& code) override;
    void rematch(const RoomOptions& options) override;
    void answerRematch(bool accept) override;
    void cancelRematch() override;
    std::string inviteCode() const override { return inviteCode_; }
    void leaveRoom() override;
    void setRoomProperties(const Json& properties) override;
    void setRoomOpen(bool open) override;
    void setRoomVisible(bool visible) override;
    void setRoomEmptyTtl(double emptyRoomTtlMs) override;
    void raiseEvent(int code, const Json& payload) override;
    void disconnect() override;
    void poll() override;
    void setResumeWindow(double ms) override { resumeWindowMs_ = ms; }
    bool reconnecting() const override { return resuming_; }

    RoomsState state() const override { return state_; }
    std::string roomName() const override { return room_.name; }
    RoomInfo room() const override { return room_; }
    std::vector<RoomsPlayer> players() const override { return players_; }
    RoomsPlayer localPlayer() const override;
    RoomList roomList() const override { return rooms_; }

  protected:
    // --- what a transport supplies
    /// Starts opening a link to endpoint; later linkOpened() or linkLost(), from pumpLink().
    virtual void openLink(const std::string& endpoint) = 0;
    /// Sends one text frame on the open link.
    virtual void sendFrame(const std::string& frame) = 0;
    /// Drops the link; graceful lets queued frames out first. No callback follows.
    virtual void closeLink(bool graceful) = 0;
    /// Runs the transport's ready work (inside poll()).
    virtual void pumpLink() = 0;

    // --- what the transport reports
    void linkOpened();
    void linkFrame(std::string_view text);
    void linkLost(const std::string& reason);

    double now() const { return nowMs_(); }
    const std::string& userId() const { return userId_; }

  private:
    void startLink();
    void runTimers();
    void resetSession();
    void sessionLost();
    bool sendNumbered(Json msg);
    void sendControl(Json msg);
    void trimOutbox(std::uint64_t ack);
    void deferError(const std::string& text);
    bool requireState(std::initializer_list<RoomsState> allowed, const char* what);
    RoomsState restingState() const;
    RoomsPlayer playerByActor(int actor) const;
    void handle(const Json& msg);
    void onWelcome(const Json& msg);
    void onError(const Json& msg);

    std::function<double()> nowMs_;
    RoomsState state_ = RoomsState::disconnected;
    std::string endpoint_, appId_, appVersion_, userId_, displayName_;

    bool linkUp_ = false;
    bool linkOpening_ = false;
    bool welcomed_ = false;
    double openStartMs_ = 0;
    std::string token_;
    std::string node_;  // the node holding the session, when the service named one
    std::string ticket_;
    bool resuming_ = false;
    bool fatal_ = false;
    double lostAtMs_ = 0;
    double nextAttemptMs_ = 0;

    std::uint64_t outSeq_ = 0;
    std::uint64_t lastRecvSeq_ = 0;
    std::uint64_t ackSentSeq_ = 0;
    std::deque<std::pair<std::uint64_t, std::string>> outbox_;
    double lastSendMs_ = 0;
    double lastRecvMs_ = 0;
    // What the service's welcome says; until then the protocol's defaults (constructor).
    double heartbeatMs_, heartbeatTimeoutMs_, graceMs_;
    std::size_t maxMessageBytes_;
    double resumeWindowMs_ = 0;

    bool lobbyWanted_ = false;
    bool lobbyIn_ = false;
    RoomInfo room_;
    std::string inviteCode_;
    std::vector<RoomsPlayer> players_;
    int localActor_ = 0;
    RoomList rooms_;
    std::vector<std::function<void()>> deferred_;
};

}  // namespace engine::rooms_detail
