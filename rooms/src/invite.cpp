// Invitation codes of rooms.
#include "invite.h"

namespace qz::rooms {

std::string makeInviteCode(std::mt19937_64& rng) {
    // Both bounds are inclusive, hence the - 1.
    std::uniform_int_distribution<std::size_t> pick(0, kInviteAlphabet.size() - 1);
    std::string code;
    for (std::size_t i = 0; i < kInviteCodeLength; ++i) code += kInviteAlphabet[pick(rng)];
    return code;
}

// "kx7-p2m" becomes "KX7P2M". Length and alphabet are not checked here: other characters pass
// through unchanged.
std::string normalInviteCode(std::string_view typed) {
    std::string code;
    for (char c : typed) {
        if (c == ' ' || c == '-') continue;
        code += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }
    return code;
}

}  // namespace qz::rooms
