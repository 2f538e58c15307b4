// Invitation codes: a room created with "inviteCode" gets a short code its creator hands to a
// friend, who joins with it (joinByCode); such a room takes no join by name.
#pragma once
#include <random>
#include <string>
#include <string_view>

namespace qz::rooms {

/// Letters of a code: capitals and digits, without the look-alikes 0/O and 1/I.
inline constexpr std::string_view kInviteAlphabet = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
inline constexpr std::size_t kInviteCodeLength = 6;

/// A fresh random code of kInviteCodeLength letters of kInviteAlphabet.
std::string makeInviteCode(std::mt19937_64& rng);
/// A code as typed, in the form codes are kept: letters in capitals, spaces and dashes dropped.
std::string normalInviteCode(std::string_view typed);

}  // namespace qz::rooms
