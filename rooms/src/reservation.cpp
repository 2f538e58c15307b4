// Rooms reserved for one player, enforced where a join is decided.
#include "reservation.h"

namespace qz::rooms {

std::string upperName(std::string_view text) {
    std::string out(text);
    for (std::size_t i = 0; i < out.size(); ++i) {
        auto c = static_cast<unsigned char>(out[i]);
        if (c >= 'a' && c <= 'z') {
            out[i] = static_cast<char>(c - ('a' - 'A'));
        } else if (i + 1 < out.size()) {
            auto n = static_cast<unsigned char>(out[i + 1]);
            if (c == 0xC3 && n >= 0xA0 && n <= 0xBE && n != 0xB7) {
                out[i + 1] = static_cast<char>(n - 0x20);  // à..þ -> À..Þ
                ++i;
            } else if (c == 0xC5 && n == 0x93) {
                out[i + 1] = static_cast<char>(0x92);  // œ -> Œ
                ++i;
            }
        }
    }
    return out;
}

bool reservationAdmits(const nlohmann::json& properties, std::string_view sessionName) {
    if (!properties.is_object()) return true;
    auto it = properties.find("limitAccessTo");
    if (it == properties.end() || it->is_null()) return true;
    // A reservation that is not a text matches no one: the room was meant for someone.
    if (!it->is_string()) return false;
    const auto& reserved = it->get_ref<const std::string&>();
    return reserved.empty() || upperName(reserved) == upperName(sessionName);
}

}  // namespace qz::rooms
