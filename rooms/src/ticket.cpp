// Ticket signing and checking on libsodium's HMAC-SHA256, compared in constant time.
#include "qz/rooms/ticket.h"

#include <array>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <sodium.h>

#include <nlohmann/json.hpp>

namespace qz::rooms {

namespace {

// This prefix is part of the signed text. verifyTicket compares it with exactly the first three
// characters, so a prefix of another length needs that literal changed too.
constexpr std::string_view kPrefix = "v1.";
constexpr std::size_t kMaxTicketBytes = 2048;

// The static runs sodium_init once, even with concurrent first calls. A result of 1 means already
// initialised, hence the >= 0 test; after a failure each later call throws again.
void ensureSodium() {
    static const bool ready = sodium_init() >= 0;
    if (!ready) throw std::runtime_error("libsodium cannot start");
}

std::string base64url(const unsigned char* data, std::size_t size) {
    const int variant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
    // The encoded length counts the terminating NUL, which the resize below cuts off: 32 bytes
    // need 44 characters here and leave 43.
    std::string out(sodium_base64_encoded_len(size, variant), '\0');
    sodium_bin2base64(out.data(), out.size(), data, size, variant);
    out.resize(std::char_traits<char>::length(out.c_str()));
    return out;
}

std::optional<std::string> unbase64url(std::string_view text) {
    std::string out(text.size(), '\0');  // decoded text is never longer
    std::size_t size = 0;
    // With no end pointer passed, libsodium fails unless the whole text is consumed, so a stray
    // character or '=' padding gives nullopt. Empty text decodes to an empty string.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                          text.size(), nullptr, &size, nullptr,
                          sodium_base64_VARIANT_URLSAFE_NO_PADDING) != 0)
        return std::nullopt;
    out.resize(size);
    return out;
}

// Uses the init/update/final form because it accepts a key of any length, whereas the one-shot
// call expects a fixed-size key.
std::array<unsigned char, crypto_auth_hmacsha256_BYTES> sign(std::string_view secret,
                                                             std::string_view text) {
    std::array<unsigned char, crypto_auth_hmacsha256_BYTES> mac{};
    crypto_auth_hmacsha256_state state;
    crypto_auth_hmacsha256_init(&state, reinterpret_cast<const unsigned char*>(secret.data()),
                                secret.size());
    crypto_auth_hmacsha256_update(&state, reinterpret_cast<const unsigned char*>(text.data()),
                                  text.size());
    crypto_auth_hmacsha256_final(&state, mac.data());
    return mac;
}

}  // namespace

std::string mintTicket(std::string_view secret, const std::string& pid, const std::string& nick,
                       std::int64_t expMs) {
    ensureSodium();
    // Names are the back-end's: not valid UTF-8 is replaced rather than refused.
    const std::string claims = nlohmann::json{{"pid", pid}, {"nick", nick}, {"exp", expMs}}.dump(
        -1, ' ', false, nlohmann::json::error_handler_t::replace);
    std::string text(kPrefix);
    text += base64url(reinterpret_cast<const unsigned char*>(claims.data()), claims.size());
    // The MAC covers the prefix and the encoded claims but not the second dot, so it must be taken
    // before that dot is appended; verifyTicket signs the same span.
    auto mac = sign(secret, text);
    text += '.';
    text += base64url(mac.data(), mac.size());
    return text;
}

// Every refusal returns nullopt without a reason. The claims are decoded and parsed only after the
// MAC matches.
std::optional<TicketClaims> verifyTicket(std::string_view secret, std::string_view text,
                                         std::int64_t nowMs) {
    if (secret.empty() || text.size() > kMaxTicketBytes || text.substr(0, 3) != kPrefix)
        return std::nullopt;
    ensureSodium();
    // The base64url alphabet has no dot, so the last one separates the MAC. For "v1.abc" it is the
    // prefix's own dot at index 2, below 3, and the text is refused.
    const std::size_t dot = text.rfind('.');
    if (dot == std::string_view::npos || dot < kPrefix.size()) return std::nullopt;
    auto mac = unbase64url(text.substr(dot + 1));
    // sodium_memcmp below reads expected.size() bytes from both sides, so the length must be
    // settled first.
    if (!mac || mac->size() != crypto_auth_hmacsha256_BYTES) return std::nullopt;
    auto expected = sign(secret, text.substr(0, dot));
    if (sodium_memcmp(expected.data(), mac->data(), expected.size()) != 0) return std::nullopt;
    auto claimsText = unbase64url(text.substr(kPrefix.size(), dot - kPrefix.size()));
    if (!claimsText) return std::nullopt;
    // With exceptions turned off, malformed JSON yields a discarded value, which the is_object
    // test refuses.
    auto claims = nlohmann::json::parse(*claimsText, nullptr, false);
    if (!claims.is_object()) return std::nullopt;
    auto pid = claims.find("pid");
    auto nick = claims.find("nick");
    auto exp = claims.find("exp");
    if (pid == claims.end() || !pid->is_string() || nick == claims.end() || !nick->is_string() ||
        exp == claims.end() || !exp->is_number_integer())
        return std::nullopt;
    TicketClaims out{pid->get<std::string>(), nick->get<std::string>(), exp->get<std::int64_t>()};
    // Expiry is exclusive: with exp 1000 a ticket passes at 999 and is refused at 1000.
    if (out.pid.empty() || nowMs >= out.exp) return std::nullopt;
    return out;
}

std::int64_t wallClockMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// Whitespace is dropped anywhere, so a trailing newline in a file is harmless. At least 32 digits,
// or 16 bytes, must remain, in an even count.
std::optional<std::string> secretFromHex(std::string_view hex) {
    std::string digits;
    for (char ch : hex)
        if (ch != ' ' && ch != '\n' && ch != '\r' && ch != '\t') digits += ch;
    if (digits.size() % 2 != 0 || digits.size() < 32) return std::nullopt;
    std::string out;
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        int value = 0;
        for (char ch : {digits[i], digits[i + 1]}) {
            int v = ch >= '0' && ch <= '9'   ? ch - '0'
                    : ch >= 'a' && ch <= 'f' ? ch - 'a' + 10
                    : ch >= 'A' && ch <= 'F' ? ch - 'A' + 10
                                             : -1;
            if (v < 0) return std::nullopt;
            // The high digit comes first: "4f" gives 4, then 4 * 16 + 15 = 79.
            value = value * 16 + v;
        }
        out += static_cast<char>(value);
    }
    return out;
}

// Returns raw bytes, not hex, and new ones on each call, so tickets signed with an earlier result
// no longer verify.
std::string randomTicketSecret() {
    ensureSodium();
    std::string out(kTicketSecretBytes, '\0');
    randombytes_buf(out.data(), out.size());
    return out;
}

// A given path wins over the environment, and an unreadable file throws instead of falling back to
// it. Only when neither source is set does the caller get nullopt; a malformed secret throws.
std::optional<std::string> loadTicketSecret(const std::string& path) {
    std::string hex;
    std::string from;
    if (!path.empty()) {
        std::ifstream in(path, std::ios::binary);
        if (!in) throw std::runtime_error("cannot read the rooms secret file " + path);
        std::ostringstream all;
        all << in.rdbuf();
        hex = all.str();
        from = "the rooms secret file " + path;
    } else if (const char* env = std::getenv("QZ_ROOMS_SECRET"); env && *env) {
        hex = env;
        from = "QZ_ROOMS_SECRET";
    } else {
        return std::nullopt;
    }
    auto secret = secretFromHex(hex);
    if (!secret) throw std::runtime_error(from + " must hold at least 32 hex digits");
    return secret;
}

}  // namespace qz::rooms
