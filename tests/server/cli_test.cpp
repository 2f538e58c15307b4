// The command line, the outbox listing and mail delivery.
#include <sstream>

#include "server/cli.hpp"
#include "server/mailer.hpp"
#include "support.hpp"

namespace qz::server::test {

TEST(CommandLine, ParsesTheSettingsAndRefusesMistakes) {
    std::ostringstream err;
    // No command word is given, and the line below must still come out as `serve`. Both ways of
    // giving a value are covered: the next argument, as in `--port 0`, and the joined form
    // `--data=/tmp/d`.
    auto line = parseCommandLine(
        {"--port", "0", "--data=/tmp/d", "--public-url", "https://quiz.example/", "--content", "/c",
         "--threads", "3", "--smtp-url", "smtp://relay:25", "--rooms-port", "9000"},
        err);
    ASSERT_TRUE(line) << err.str();
    EXPECT_EQ(line->command, "serve");
    EXPECT_EQ(line->settings.port, 0);
    EXPECT_EQ(line->settings.dataDir, "/tmp/d");
    EXPECT_EQ(line->settings.effectivePublicUrl(), "https://quiz.example/");
    EXPECT_EQ(line->settings.contentDir, "/c");
    EXPECT_EQ(line->settings.threads, 3);
    EXPECT_EQ(line->settings.smtpUrl, "smtp://relay:25");
    EXPECT_EQ(line->settings.roomsPort, 9000);
    EXPECT_EQ(line->settings.host, "127.0.0.1") << "loopback unless told otherwise";
    EXPECT_TRUE(line->settings.confirmRegistrations) << "accounts are confirmed by mail";
    const auto instant = parseCommandLine({"serve", "--confirm-registrations", "off"}, err);
    ASSERT_TRUE(instant) << err.str();
    EXPECT_FALSE(instant->settings.confirmRegistrations);

    // Each line must fail on its own: 70000 is above the largest port, 65535; an option at the end
    // has no value to take; the public address must not be an `ftp` one; and `no` is refused
    // although `off` was accepted just above.
    const std::vector<std::vector<std::string>> wrong = {
        {"--port", "70000"},   {"--port"},          {"--public-url", "ftp://x/"},
        {"--frobnicate", "1"}, {"import"},          {"fly"},
        {"seed-users"},        {"outbox", "extra"}, {"--confirm-registrations", "no"},
    };
    for (const auto& args : wrong) EXPECT_FALSE(parseCommandLine(args, err)) << args[0];
}

TEST(CommandLine, PublicUrlDefaultsToTheBoundAddress) {
    Settings settings;
    // Only the port is set, so the rest of the address comes from the default host. An address
    // given explicitly wins over it and gets the final slash it lacks, so a path can be appended
    // directly.
    settings.port = 8123;
    EXPECT_EQ(settings.effectivePublicUrl(), "http://127.0.0.1:8123/");
    settings.publicUrl = "http://quiz.example";
    EXPECT_EQ(settings.effectivePublicUrl(), "http://quiz.example/");
}

namespace {

class Outbox : public ServiceFixture {};

// Stands in for the relay. An empty string means delivered and anything else is the error text,
// which the delivery code stores with the mail.
class FakeSender : public MailSender {
  public:
    std::string send(const MailRecord& mail) override {
        // Recorded before the outcome is chosen, so `sent` counts attempts, the refused ones
        // included.
        sent.push_back(mail);
        return failing ? "relay refused" : "";
    }
    std::vector<MailRecord> sent;
    bool failing = false;
};

}  // namespace

TEST_F(Outbox, OutboxCommandListsTheResetMail) {
    registerPlayer("lea", "lea@exemple.ch");
    post("/api/user/passwordLost", {{"email", "lea@exemple.ch"}});
    std::ostringstream out, err;
    // The command is given just the path of the fixture's data directory, so it has to find the
    // mail in what the service has stored there.
    auto line = parseCommandLine({"outbox", "--data", dir->path().string()}, err);
    ASSERT_TRUE(line);
    EXPECT_EQ(runCommand(*line, out, err), 0) << err.str();
    EXPECT_NE(out.str().find("à lea@exemple.ch  en attente"), std::string::npos) << out.str();
    EXPECT_NE(out.str().find("Objet : Quizoria : choisir un nouveau mot de passe"),
              std::string::npos);
    EXPECT_NE(out.str().find("http://quizoria.test/password/reset?token=" + tokenFromOutbox()),
              std::string::npos);
}

TEST_F(Outbox, DeliveredMailIsMarkedSentAndLosesItsLink) {
    registerPlayer("lea", "lea@exemple.ch");
    post("/api/user/passwordLost", {{"email", "lea@exemple.ch"}});
    FakeSender sender;
    sender.failing = true;
    // Returns the number of mails that could not be delivered in this round: one while the sender
    // fails, none once it works.
    EXPECT_EQ(deliverPendingMail(*storage, sender, clock), 1);
    // `mails(true)` lists what still waits to be sent and `mails(false)` the delivered ones as
    // well, which is why the same mail is looked up both ways in this test.
    EXPECT_EQ(storage->mails(true).size(), 1u) << "a refused mail waits for the next round";
    EXPECT_EQ(storage->mails(true)[0].lastError, "relay refused");
    sender.failing = false;
    EXPECT_EQ(deliverPendingMail(*storage, sender, clock), 0);
    // Two entries for one mail: the refused attempt and the one that passed. The second still held
    // the link, so the body is emptied after delivery and not after a failure.
    ASSERT_EQ(sender.sent.size(), 2u);
    EXPECT_NE(sender.sent[1].body.find("password/reset?token="), std::string::npos);
    EXPECT_TRUE(storage->mails(true).empty());
    auto all = storage->mails(false);
    ASSERT_EQ(all.size(), 1u);
    // The record stays, with its count of two attempts, but the body is gone: a link that could
    // still open an account is not kept once it has been sent.
    EXPECT_TRUE(all[0].body.empty());
    EXPECT_EQ(all[0].attempts, 2);
}

}  // namespace qz::server::test
