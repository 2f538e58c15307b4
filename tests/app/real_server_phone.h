// The test phone of the end-to-end runs against quizoria-server started on loopback: the common
// test phone on the real clock with libcurl, waits that run it in 20 ms steps and stop by
// themselves, and the moves both runs start with (a player's registration, a screen opened).
#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "test_phone.h"

namespace quiz::testing {

class RealServerPhone : public TestPhone {
  public:
    RealServerPhone() : TestPhone(realSetup()) {}

    /// Runs the phone in 20 ms steps until `done` holds or an alert shows, for `limitMs` at
    /// most; true when `done` holds.
    bool runUntil(const std::function<bool()>& done, double limitMs = 20000) {
        for (double ran = 0; ran < limitMs && !done(); ran += 20) {
            if (device.ui().currentAlert()) break;
            device.advance(20);
        }
        return done();
    }
    /// Lets `ms` of the real clock pass, in 20 ms steps, alerts or not.
    void runFor(double ms) {
        const double until = device.clock().sinceLaunchMs() + ms;
        while (device.clock().sinceLaunchMs() < until) device.advance(20);
    }
    /// The shown alert as "title: text", for a failure's message.
    std::string alertLine() {
        auto a = device.ui().currentAlert();
        return a ? a->title + ": " + a->text : std::string("(no alert)");
    }
    /// The screen `name` is current and its opening slide is over.
    bool settledOn(const std::string& name) {
        return scene() == name && !device.scenes().isTransitioning();
    }
    /// Opens a screen as the app's navigation does and waits until it has settled.
    void goTo(const std::string& name) {
        app->utils->goTo(name);
        ASSERT_TRUE(runUntil([&] { return settledOn(name); }, 3000)) << scene();
    }

    /// Registers through the app's user module; true on success.
    bool registerPlayer(const std::string& first, const std::string& nickname,
                        const std::string& email) {
        int outcome = 0;
        std::string failure;
        app->user->register_(
            first, "Testeur", nickname, email, "secret-pass-123", "31", std::string("F"),
            std::string("VD"), [&] { outcome = 1; },
            [&](const std::string& message) {
                outcome = -1;
                failure = message;
            });
        const bool ended = runUntil([&] { return outcome != 0; });
        EXPECT_TRUE(ended) << "no answer to the registration; " << alertLine();
        EXPECT_EQ(outcome, 1) << failure;
        return outcome == 1;
    }

  private:
    static PhoneSetup realSetup() {
        PhoneSetup setup;
        setup.realClock = true;
        setup.realHttp = true;
        return setup;
    }
};

}  // namespace quiz::testing
