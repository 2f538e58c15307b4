// Mail delivery: every mail is first written to the outbox table; when an SMTP relay is
// configured, a pump hands the waiting ones to it through libcurl and marks them sent.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "server/clock.hpp"
#include "server/storage.hpp"

namespace qz::server {

class MailSender {
  public:
    virtual ~MailSender() = default;
    /// Sends one mail; returns the empty text on success, else the reason.
    virtual std::string send(const MailRecord& mail) = 0;
};

/// SMTP through libcurl (smtp:// or smtps:// relay; STARTTLS when the relay offers it).
class SmtpSender final : public MailSender {
  public:
    SmtpSender(std::string url, std::string from, std::string user, std::string password);
    std::string send(const MailRecord& mail) override;

  private:
    std::string url_;
    std::string from_;
    std::string user_;
    std::string password_;
};

/// Hands every waiting mail to the sender once; returns how many left.
int deliverPendingMail(Storage& storage, MailSender& sender, const Clock& clock);

/// A background thread that delivers waiting mail every few seconds until stopped.
class MailPump {
  public:
    MailPump(Storage& storage, std::unique_ptr<MailSender> sender, const Clock& clock);
    ~MailPump();
    MailPump(const MailPump&) = delete;
    MailPump& operator=(const MailPump&) = delete;

  private:
    void run();
    Storage& storage_;
    std::unique_ptr<MailSender> sender_;
    const Clock& clock_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace qz::server
