// Every text the engine shows is valid UTF-8: stray bytes become U+FFFD, valid text is kept.
#include <gtest/gtest.h>

#include "engine/utf8.h"

namespace {

TEST(Utf8, StrayBytesBecomeTheReplacementCharacterAndValidTextIsKept) {
    struct Case {
        std::string in, out;
        bool bad;
    };
    const std::string r = "\xEF\xBF\xBD";
    const Case cases[] = {
        {"Zoé à l'écran", "Zoé à l'écran", false},
        {"H\xE2\x82\x82O \xF0\x9F\x8E\xB2", "H\xE2\x82\x82O \xF0\x9F\x8E\xB2", false},
        {"caf\xE9", "caf" + r, true},               // Latin-1, not UTF-8
        {"\xC0\xAF", r + r, true},                  // overlong "/"
        {"\xED\xA0\x80", r + r + r, true},          // a surrogate
        {"\xF4\x90\x80\x80", r + r + r + r, true},  // beyond U+10FFFF
        {"fin \xE2\x82", "fin " + r + r, true},     // cut short
        {"\x80x", r + "x", true},                   // stray continuation
    };
    for (const auto& c : cases) {
        bool bad = false;
        EXPECT_EQ(engine::validUtf8(c.in, &bad), c.out) << c.in;
        EXPECT_EQ(bad, c.bad) << c.in;
    }
    EXPECT_EQ(engine::utf8SequenceLength("é", 0), 2u);
    EXPECT_EQ(engine::utf8SequenceLength("a", 5), 0u);
}

}  // namespace
