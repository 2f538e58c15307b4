// Slows password guessing without locking the owner out. Failures are counted per account
// and client address: past a few, the next attempt from that address on that account is only
// checked after a delay that doubles with each failure. Another address (the owner's) keeps
// its own count; while an account draws many failures from everywhere, every address gets
// fewer free failures before its delays start. A right password checked after the delay
// signs in and clears the count.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace qz::server {

struct SignInPolicy {
    int freeFailures = 5;             ///< failures of one address on one account before delays
    int freeFailuresUnderAttack = 1;  ///< the same while the account is under attack
    int attackFailures = 20;          ///< failures on the account, all addresses, in the window
    std::int64_t attackWindowMs = 15 * 60 * 1000;
    std::int64_t firstDelayMs = 1000;             ///< doubled at each further failure
    std::int64_t maxDelayMs = 15 * 60 * 1000;     ///< the longest wait between two checks
    std::int64_t forgetMs = 24 * 60 * 60 * 1000;  ///< quiet time after which failures are forgotten
    std::size_t maxKeys = 200'000;
};

/// The guard's counts kept outside the process (redis_sign_in.cpp), so that the nodes of a
/// cluster delay a guesser alike whichever node each attempt reaches. Calls throw
/// std::runtime_error when the counts are out of reach; the guard then counts on its own.
class SharedSignInCounts {
  public:
    struct Counts {
        int pairFailures = 0;  ///< this address on this account
        std::int64_t lastFailureMs = 0;
        int accountFailures = 0;  ///< all addresses on this account, in the window
        std::int64_t windowStartMs = 0;
    };
    virtual ~SharedSignInCounts() = default;
    virtual Counts read(const std::string& account, const std::string& address) = 0;
    /// Counts one failure with the same rules as the guard's own counts.
    virtual void failed(const std::string& account, const std::string& address, std::int64_t nowMs,
                        const SignInPolicy& policy) = 0;
    virtual void succeeded(const std::string& account, const std::string& address) = 0;
};

class SignInGuard {
  public:
    explicit SignInGuard(SignInPolicy policy = {});
    /// How long `address` must still wait before its next attempt on `account` is checked;
    /// 0: check it now.
    std::int64_t waitMs(const std::string& account, const std::string& address, std::int64_t nowMs);
    void failed(const std::string& account, const std::string& address, std::int64_t nowMs);
    void succeeded(const std::string& account, const std::string& address);
    /// Keeps the counts in `counts` from now on (the nodes of a cluster share them).
    void share(std::shared_ptr<SharedSignInCounts> counts);

  private:
    struct Pair {
        int failures = 0;
        std::int64_t lastFailureMs = 0;
    };
    struct Account {
        int failures = 0;
        std::int64_t windowStartMs = 0;
    };
    std::int64_t delayAfter(int failures, bool underAttack) const;
    std::int64_t waitFor(const SharedSignInCounts::Counts& c, std::int64_t nowMs) const;
    std::int64_t waitHere(const std::string& account, const std::string& address,
                          std::int64_t nowMs);
    void failedHere(const std::string& account, const std::string& address, std::int64_t nowMs);
    void prune(std::int64_t nowMs);

    SignInPolicy policy_;
    std::shared_ptr<SharedSignInCounts> shared_;
    std::mutex mutex_;
    std::unordered_map<std::string, Pair> pairs_;  // account + '\n' + address
    std::unordered_map<std::string, Account> accounts_;
};

}  // namespace qz::server
