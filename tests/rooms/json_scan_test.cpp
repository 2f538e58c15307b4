// The relay's JSON scanner must accept exactly what the full parser accepts, and find the
// top-level members the way the full parser reads them.
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "qz/rooms/json_scan.h"

namespace {

using nlohmann::json;
using qz::rooms::isValidJson;
using qz::rooms::readCounterToken;
using qz::rooms::readInteger;
using qz::rooms::scanFrame;

// Holds the scanner against nlohmann::json, whose verdict serves as the expected answer. Validity
// is compared on chosen texts, on random strings of JSON pieces and on damaged copies of a real
// frame; then come the members that scanFrame picks out and the number readers. The random
// generators have fixed seeds, so a text that fails comes up again on the next run.
bool parserAccepts(const std::string& text) {
    return json::accept(text);
}

TEST(JsonScan, AcceptsAndRefusesWhatTheFullParserDoes) {
    const std::vector<std::string> cases = {
        "{}",
        "[]",
        "0",
        "-0",
        "1.5e+3",
        "\"x\"",
        "true",
        "null",
        " {\"a\" : [1, {\"b\":null}]} ",
        "01",
        "1.",
        ".5",
        "-",
        "1e",
        "+1",
        "[1,]",
        "{\"a\":1,}",
        "{\"a\"}",
        "{a:1}",
        "[1 2]",
        "{} {}",
        "",
        " ",
        "tru",
        "nulll",
        "\"\\u00e9\"",
        "\"\\ud83d\\ude00\"",
        "\"\\ud83d\"",
        "\"\\ude00\"",
        "\"\\ud83dx\"",
        "\"\\x\"",
        "\"tab\there\"",
        "\"\xc3\xa9\"",
        "\"\xc3\"",
        "\"\xe0\x80\xaf\"",
        "\"\xed\xa0\x80\"",
        "\"\xf4\x90\x80\x80\"",
        "\"\xf0\x9f\x98\x80\"",
        "\"\xc0\xaf\"",
        "\"\xff\"",
        "[\"\\/\"]",
        "{\"op\":\"event\",\"payload\":{\"n\":[1,2,3]}}",
        "\"unterminated",
        "[[[[]]]]",
        "{\"a\":{\"b\":{\"c\":{}}}}",
        "1 2",
        "\x7f",
        "\"\x7f\"",
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c);
        EXPECT_EQ(isValidJson(c), parserAccepts(c));
    }
}

// Random texts built from JSON pieces and stray bytes: the two must agree on every one.
TEST(JsonScan, AgreesWithTheFullParserOnRandomTexts) {
    const std::vector<std::string> pieces = {
        "{",    "}",    "[",        "]",    ",",    ":",    "\"",   "\\",   "\"a\"", "\"op\"",
        "1",    "-",    "0",        ".",    "e",    "E",    "+",    "9",    "true",  "false",
        "null", " ",    "\n",       "\\u",  "d83d", "de00", "00e9", "\xc3", "\xa9",  "\xe2\x82\xac",
        "\xf0", "\x9f", "\xed\xa0", "\x01", "x",    "\\n",  "\\\"",
    };
    std::mt19937 rng(20240611);
    std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
    std::uniform_int_distribution<int> length(1, 14);
    // If the pieces gave only invalid texts, a scanner that refuses everything would pass, so the
    // valid ones are counted.
    int agreedValid = 0;
    for (int i = 0; i < 40000; ++i) {
        std::string text;
        for (int n = length(rng); n > 0; --n) text += pieces[pick(rng)];
        bool expected = parserAccepts(text);
        ASSERT_EQ(isValidJson(text), expected) << "text: " << text;
        agreedValid += expected;
    }
    EXPECT_GT(agreedValid, 100) << "the generator reaches valid texts too";
}

TEST(JsonScan, MutatedFramesAgreeWithTheFullParser) {
    const std::string frame =
        R"({"op":"event","seq":12,"ack":7,"code":-3,"payload":{"n":1,"t":"é\u00e9","a":[true,null,1.5e2]}})";
    std::mt19937 rng(7);
    for (int i = 0; i < 20000; ++i) {
        std::string text = frame;
        for (int k = 1 + static_cast<int>(rng() % 3); k > 0; --k) {
            // The size cannot reach 0 here: at most three bytes are erased from a much longer
            // frame.
            std::size_t at = rng() % text.size();
            switch (rng() % 3) {
                case 0:
                    text[at] = static_cast<char>(rng() & 0xFF);
                    break;
                case 1:
                    text.erase(at, 1);
                    break;
                default:
                    // Eleven characters to pick from, which leaves out the literal's closing zero
                    // byte. The \\0 in it is a backslash and the digit 0.
                    text.insert(at, 1, "{}[]\",:\\0-e"[rng() % 11]);
            }
        }
        ASSERT_EQ(isValidJson(text), parserAccepts(text)) << "text: " << text;
    }
}

TEST(JsonScan, FindsTheTopLevelMembersAsTheFullParserReadsThem) {
    // The op and seq inside the payload must not be taken for the frame's own.
    auto f = scanFrame(
        R"({"payload":{"op":"inner","seq":99},"op":"event","seq":5,"ack":4,"code":-2,"seq":6})");
    ASSERT_TRUE(f);
    EXPECT_EQ(f->op, "event");
    EXPECT_EQ(f->seq, "6") << "the last of a repeated key wins";
    EXPECT_EQ(f->ack, "4");
    EXPECT_EQ(f->code, "-2");
    EXPECT_EQ(f->payload, R"({"op":"inner","seq":99})");
    EXPECT_FALSE(f->needsFullParse);

    auto replaced = scanFrame(R"({"op":"event","op":5})");
    ASSERT_TRUE(replaced);
    EXPECT_TRUE(replaced->op.empty()) << "an op replaced by a number is no event";

    auto escapedKey = scanFrame(R"({"\u006fp":"event","code":1})");
    ASSERT_TRUE(escapedKey);
    EXPECT_TRUE(escapedKey->needsFullParse);
    auto escapedOp = scanFrame(R"({"op":"ev\u0065nt","code":1})");
    ASSERT_TRUE(escapedOp);
    EXPECT_TRUE(escapedOp->needsFullParse);

    EXPECT_FALSE(scanFrame("[1,2]")) << "a frame is an object";
    EXPECT_FALSE(scanFrame(R"({"op":"event")"));
}

TEST(JsonScan, ReadsIntegersAndCountersLikeTheFullParser) {
    for (const char* token : {"0", "-0", "7", "-7", "2147483647", "-2147483648",
                              "9223372036854775807", "-9223372036854775808", "18446744073709551615",
                              "18446744073709551616", "1.0", "1e2", "-", "", "\"3\"", "true"}) {
        SCOPED_TRACE(token);
        // With exceptions off, "-" and "" give a discarded value that is no number, so the
        // expected results are no integer and a counter of 0.
        json j = json::parse(token, nullptr, false);
        std::optional<std::int64_t> want;
        if (j.is_number_integer() && !j.is_number_unsigned()) want = j.get<std::int64_t>();
        // The parser holds plain non-negative integers as unsigned. 18446744073709551615 is above
        // INT64_MAX, so it is no integer here but still a counter; one more overflows into a
        // floating-point number and is neither.
        if (j.is_number_unsigned() && j.get<std::uint64_t>() <= INT64_MAX)
            want = static_cast<std::int64_t>(j.get<std::uint64_t>());
        EXPECT_EQ(readInteger(token), want);
        // Negative numbers, fractions and other tokens all count as 0, the same as a real "0".
        std::uint64_t counter = j.is_number_unsigned() ? j.get<std::uint64_t>() : 0;
        EXPECT_EQ(readCounterToken(token), counter);
    }
}

}  // namespace
