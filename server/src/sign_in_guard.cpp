// Growing delays between checked sign-in attempts.
#include "server/sign_in_guard.hpp"

#include <algorithm>

namespace qz::server {

namespace {
// Slows down repeated sign-in attempts by counting failures per account and address pair, and per
// account over a time window. Callers ask waitMs before checking a password, then report failed or
// succeeded. Counts live in the shared store when one is set, and in this node's maps, guarded by
// mutex_, when it is absent or throws. Both sources go through waitFor, so the same policy applies
// to either.
std::string pairKey(const std::string& account, const std::string& address) {
    return account + '\n' + address;
}
}  // namespace

SignInGuard::SignInGuard(SignInPolicy policy) : policy_(policy) {}

// The first failure past the free ones costs firstDelayMs, and each further one doubles it up to
// maxDelayMs. With 3 free, 1000 first and 5000 at most, failures 3, 4, 5 and 6 give 1000, 2000,
// 4000 and 5000.
std::int64_t SignInGuard::delayAfter(int failures, bool underAttack) const {
    const int free = underAttack ? policy_.freeFailuresUnderAttack : policy_.freeFailures;
    if (failures < free) return 0;
    const int doublings = std::min(failures - free, 40);
    std::int64_t delay = policy_.firstDelayMs;
    for (int i = 0; i < doublings && delay < policy_.maxDelayMs; ++i) delay *= 2;
    return std::min(delay, policy_.maxDelayMs);
}

void SignInGuard::share(std::shared_ptr<SharedSignInCounts> counts) {
    shared_ = std::move(counts);
}

std::int64_t SignInGuard::waitFor(const SharedSignInCounts::Counts& c, std::int64_t nowMs) const {
    // A pair without failures never waits, even while its account is under attack from other
    // addresses.
    if (c.pairFailures <= 0) return 0;
    const bool underAttack = nowMs - c.windowStartMs < policy_.attackWindowMs &&
                             c.accountFailures >= policy_.attackFailures;
    const std::int64_t until = c.lastFailureMs + delayAfter(c.pairFailures, underAttack);
    return std::max<std::int64_t>(0, until - nowMs);
}

std::int64_t SignInGuard::waitMs(const std::string& account, const std::string& address,
                                 std::int64_t nowMs) {
    // The shared counts while they answer; the node's own meanwhile, so a guesser is never
    // let through unslowed because Redis went away.
    if (shared_) {
        try {
            // The larger wait wins, so failures counted on this node during an outage still hold
            // once the shared counts answer again.
            return std::max(waitFor(shared_->read(account, address), nowMs),
                            waitHere(account, address, nowMs));
        } catch (const std::runtime_error&) {
        }
    }
    return waitHere(account, address, nowMs);
}

std::int64_t SignInGuard::waitHere(const std::string& account, const std::string& address,
                                   std::int64_t nowMs) {
    std::lock_guard lock(mutex_);
    auto pair = pairs_.find(pairKey(account, address));
    if (pair == pairs_.end()) return 0;
    SharedSignInCounts::Counts c;
    c.pairFailures = pair->second.failures;
    c.lastFailureMs = pair->second.lastFailureMs;
    if (auto whole = accounts_.find(account); whole != accounts_.end()) {
        c.accountFailures = whole->second.failures;
        c.windowStartMs = whole->second.windowStartMs;
    }
    return waitFor(c, nowMs);
}

void SignInGuard::failed(const std::string& account, const std::string& address,
                         std::int64_t nowMs) {
    if (shared_) {
        try {
            // A failure is counted in one place: here, or locally if this call throws.
            shared_->failed(account, address, nowMs, policy_);
            return;
        } catch (const std::runtime_error&) {
        }
    }
    failedHere(account, address, nowMs);
}

void SignInGuard::failedHere(const std::string& account, const std::string& address,
                             std::int64_t nowMs) {
    std::lock_guard lock(mutex_);
    // Pruning erases entries, so it must come before the references into both maps are taken
    // below.
    if (pairs_.size() + accounts_.size() >= policy_.maxKeys) prune(nowMs);
    Pair& pair = pairs_[pairKey(account, address)];
    if (pair.failures > 0 && nowMs - pair.lastFailureMs >= policy_.forgetMs) pair.failures = 0;
    ++pair.failures;
    pair.lastFailureMs = nowMs;
    Account& whole = accounts_[account];
    // The window is fixed, not sliding: it starts at a failure and later ones do not extend it.
    if (nowMs - whole.windowStartMs >= policy_.attackWindowMs) {
        whole.failures = 0;
        whole.windowStartMs = nowMs;
    }
    ++whole.failures;
}

void SignInGuard::succeeded(const std::string& account, const std::string& address) {
    if (shared_) {
        try {
            shared_->succeeded(account, address);
        } catch (const std::runtime_error&) {
        }
    }
    // The local pair goes even when the shared store answered, since waitMs would still take its
    // delay. The account's count stays.
    std::lock_guard lock(mutex_);
    pairs_.erase(pairKey(account, address));
}

void SignInGuard::prune(std::int64_t nowMs) {
    for (auto it = pairs_.begin(); it != pairs_.end();)
        it =
            nowMs - it->second.lastFailureMs >= policy_.forgetMs ? pairs_.erase(it) : std::next(it);
    for (auto it = accounts_.begin(); it != accounts_.end();)
        it = nowMs - it->second.windowStartMs >= policy_.attackWindowMs ? accounts_.erase(it)
                                                                        : std::next(it);
    // Under a flood of distinct keys stay bounded: keep the pairs that are being delayed.
    if (pairs_.size() + accounts_.size() >= policy_.maxKeys) {
        // With no account windows left, freeFailures is the limit that applies, so a pair below it
        // has no delay to lose.
        accounts_.clear();
        for (auto it = pairs_.begin(); it != pairs_.end();)
            it = it->second.failures < policy_.freeFailures ? pairs_.erase(it) : std::next(it);
    }
}

}  // namespace qz::server
