// The small helpers of utils: e-mail check, split, timecodes, URL encoding of photo names,
// the reseeded shuffle and fitting an image into a box.
#include <algorithm>
#include <numeric>

#include "shell_fixture.h"

namespace quiz::shelltest {
namespace {

struct EmailCase {
    std::string text;
    bool valid;
};

TEST(ShellUtils, IsEmailValidWantsMoreThanSixBytesADotAndAnAtSign) {
    const std::vector<EmailCase> cases = {
        {"a@b.cd", false},      // exactly 6 bytes, both signs
        {"ab@c.de", true},      // 7 bytes
        {"ana.lopes@x", true},  // the dot before the at sign
        {"ana@lopes.ch", true},
        {"anadlopes", false},     // neither sign
        {"ana@lopesch", false},   // no dot
        {"ana.lopes.ch", false},  // no at sign
        {"é@b.cd", true},         // 7 bytes: é is two
        {"@......", true},        // nothing else is tested
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(Utils::isEmailValid(c.text), c.valid) << c.text;
}

struct SplitCase {
    std::string text, separators;
    std::vector<std::string> fields;
};

TEST(ShellUtils, SplitKeepsOnlyTheNonEmptyRunsBetweenSeparators) {
    const std::vector<SplitCase> cases = {
        {"00:10:20.21", ":", {"00", "10", "20.21"}},
        {"a::b", ":", {"a", "b"}},  // two colons in a row: no empty field
        {"::a:", ":", {"a"}},
        {"", ":", {}},
        {":::", ":", {}},
        {"abc", ":", {"abc"}},
        {"a b,c, d", " ,", {"a", "b", "c", "d"}},
        {"20.21", ".", {"20", "21"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Utils::split(c.text, c.separators), c.fields) << c.text << " at " << c.separators;
}

struct TimecodeCase {
    engine::Json timecode;
    double msPerFrame;
    double ms;
};

TEST(ShellUtils, ToMillisecondsReadsHoursMinutesSecondsAndFrames) {
    ShellPhone phone;
    phone.start();
    const std::vector<TimecodeCase> cases = {
        {"00:10:20.21", 40, 620840},
        {"00:11:20.04", 40, 680160},
        {"00:19:44.11", 40, 1184440},
        {"00:22:40.11", 40, 1360440},
        {"01:00:00.00", 40, 3600000},
        {"00:10:20.21", 25, 620525},  // frames follow the broadcast's frame length
        {"00:00:00.00", 40, 0},
        {"00:10", 40, 600000},    // missing fields count 0
        {"0x1:00:00.00", 40, 0},  // only decimal numbers are read
        {12, 40, 0},              // not a text
        {nullptr, 40, 0},
        {engine::Json::object(), 40, 0},
    };
    for (const auto& c : cases) {
        phone.app->syncManager->millisecondsPerFrame = c.msPerFrame;
        EXPECT_DOUBLE_EQ(phone.app->utils->toMilliseconds(c.timecode), c.ms)
            << c.timecode.dump() << " at " << c.msPerFrame << " ms per frame";
    }
}

struct EncodeCase {
    std::optional<std::string> text, encoded;
};

TEST(ShellUtils, UrlEncodeEscapesEveryByteButLettersDigitsAndFourMarks) {
    const std::vector<EncodeCase> cases = {
        {std::nullopt, std::nullopt},  // no text gives no text
        {"", ""},
        {"a\nb", "a%0D%0Ab"},  // a line feed becomes CR LF
        {"a\rb", "a%0Db"},
        {"photos/a.jpg", "photos%2Fa.jpg"},
        {"é", "%C3%A9"},  // one group per byte
        {"Ana Lopes", "Ana+Lopes"},
        {"A-z_0.9~", "A-z_0.9~"},
        {"a+b%c", "a%2Bb%25c"},
        {"l'été", "l%27%C3%A9t%C3%A9"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Utils::url_encode(c.text), c.encoded) << c.text.value_or("(no text)");
}

TEST(ShellUtils, ShuffleTableGivesTheSamePermutationWithinOneSecond) {
    ShellPhone phone;
    phone.start();
    std::vector<int> sorted(10);
    std::iota(sorted.begin(), sorted.end(), 1);
    auto first = sorted;
    phone.app->utils->shuffleTable(first);
    phone.device.loop().random()();  // whatever ran in between does not matter
    phone.device.advance(600);       // still the same whole second
    auto second = sorted;
    phone.app->utils->shuffleTable(second);
    EXPECT_EQ(first, second);
    EXPECT_NE(first, sorted);
    EXPECT_TRUE(std::is_permutation(first.begin(), first.end(), sorted.begin()));

    std::vector<int> one = {7}, none;
    EXPECT_EQ(phone.app->utils->shuffleTable(one), std::vector<int>{7});
    EXPECT_TRUE(phone.app->utils->shuffleTable(none).empty());
}

struct FitCase {
    double w, h;  // the image's own size
    double startScale;
    double boxW, boxH;
    bool enlarge;
    double scale;  // expected, on both axes
};

TEST(ShellUtils, FitImageShrinksToTheBoxAndEnlargesOnlyWhenAllowed) {
    ShellPhone phone;
    phone.start();
    const std::vector<FitCase> cases = {
        {200, 100, 1, 100, 100, false, 0.5},    {200, 100, 1, 400, 400, false, 1},
        {200, 100, 1, 400, 400, true, 2},       {100, 200, 1, 100, 100, false, 0.5},
        {50, 50, 1, 100, 200, true, 2},          // the width limits
        {200, 100, 0.5, 100, 100, false, 0.25},  // the present scale is multiplied
        {100, 100, 1, 100, 100, false, 1},
    };
    for (const auto& c : cases) {
        auto image = phone.device.display().newImage(nullptr, "images/logo/quizo.png", c.w, c.h);
        image->xScale = image->yScale = c.startScale;
        Utils::fitImage(*image, c.boxW, c.boxH, c.enlarge);
        EXPECT_DOUBLE_EQ(image->xScale, c.scale) << c.w << "x" << c.h << " into " << c.boxW << "x"
                                                 << c.boxH << (c.enlarge ? " enlarging" : "");
        EXPECT_DOUBLE_EQ(image->yScale, c.scale);
    }
}

}  // namespace
}  // namespace quiz::shelltest
