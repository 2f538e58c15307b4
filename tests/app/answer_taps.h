// Playing the answer screen from a test phone: which question is shown, and a tap on its
// correct answer or on a wrong one. The phone offers game(), visible(text) and tapText(text).
#pragma once
#include <optional>
#include <string>

#include "core/game_data.h"
#include "engine/json.h"

namespace quiz::testing {

/// The question record shown on the answer screen (found by its visible text).
template <typename Phone>
std::optional<core::Question> shownQuestionOn(Phone& phone) {
    for (const auto& q : phone.game().questions)
        if (phone.visible(q.question)) return q;
    return std::nullopt;
}

/// Taps the correct answer (the record's first), or the first wrong one in display order.
template <typename Phone>
bool tapAnswerOn(Phone& phone, bool right) {
    auto q = shownQuestionOn(phone);
    if (!q) return false;
    const auto& answers = q->answers;
    if (right) return phone.tapText(answers[0]);
    for (std::size_t i = 1; i < answers.size(); ++i)
        if (phone.tapText(answers[i])) return true;
    return false;
}

}  // namespace quiz::testing
