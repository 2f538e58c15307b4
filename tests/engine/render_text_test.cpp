// Text metrics from the real font: the same in every Graphics and at every pixel density,
// wrapping on spaces at the style's width, breaking words wider than it, "\n" line breaks,
// and clear log lines for texts that are not UTF-8 and for missing fonts.
#include <gtest/gtest.h>

#include <numeric>

#include "engine/graphics.h"

namespace engine {
namespace {

// Each test measures texts through g, while the sink on log copies what is reported into logged,
// so a test can check a size and the message that went with it. Tests that need a second Graphics
// build their own.
class TextMetrics : public ::testing::Test {
  protected:
    TextMetrics() {
        // The sink is set once g is already built, so lines logged while g was being constructed
        // do not reach logged.
        log.setSink([this](LogLevel, std::string_view l) { logged.emplace_back(l); });
    }
    bool loggedSomething(const std::string& part) const {
        for (const auto& l : logged)
            if (l.find(part) != std::string::npos) return true;
        return false;
    }
    // A width of 0 sets no limit: the tests use it to get a text's natural width on one line.
    TextStyle style(double size, double width = 0) {
        TextStyle s;
        s.fontSize = size;
        s.width = width;
        return s;
    }
    Log log;
    std::vector<std::string> logged;
    // Members are initialised in declaration order, so log has to stay above g, which is built
    // from it.
    Graphics g{QZ_ASSETS_DIR, log};
};

TEST_F(TextMetrics, HeightIsTheSameInEveryGraphicsAndScalesWithTheSize) {
    Graphics other{QZ_ASSETS_DIR, log};
    TextLayout a = g.layoutText("Quizoria", style(15));
    TextLayout b = other.layoutText("Quizoria", style(15));
    EXPECT_GT(a.height, 10);
    EXPECT_LT(a.height, 30);
    EXPECT_DOUBLE_EQ(a.height, b.height);
    EXPECT_DOUBLE_EQ(a.width, b.width);
    TextLayout twice = g.layoutText("Quizoria", style(30));
    // Doubling the size must double the metrics almost exactly, which rounding them to whole
    // pixels at each size would break.
    EXPECT_NEAR(twice.height, 2 * a.height, 1e-9);
    EXPECT_NEAR(twice.width, 2 * a.width, 1e-9);
    EXPECT_DOUBLE_EQ(a.lineHeight, a.height);
}

TEST_F(TextMetrics, AGraphicsGoingAwayLeavesTheOthersWorking) {
    double before = g.layoutText("Quizoria", style(15)).width;
    {
        Graphics passing{QZ_ASSETS_DIR, log};
        passing.layoutText("x", style(15));
    }
    // Asking for a new size after the other Graphics is gone makes g open a font again, so font
    // state torn down too early shows up here.
    TextStyle other = style(17);  // a size not opened yet
    EXPECT_GT(g.layoutText("Quizoria", other).width, before);
    EXPECT_DOUBLE_EQ(g.layoutText("Quizoria", style(15)).width, before);
}

TEST_F(TextMetrics, LongerTextsAreWider) {
    double shortW = g.layoutText("OK", style(15)).width;
    double longW = g.layoutText("OK OK OK", style(15)).width;
    EXPECT_GT(shortW, 5);
    // The long text is three times "OK" plus two spaces, hence strictly more than three times as
    // wide.
    EXPECT_GT(longW, 3 * shortW);
}

TEST_F(TextMetrics, WrapsOnWordBoundariesWithinTheWidth) {
    const std::string text = "Les questions sont posées tour à tour aux deux joueurs du duel";
    TextLayout l = g.layoutText(text, style(15, 120));
    ASSERT_GT(l.lines.size(), 2u);
    // A style with a width reports that width, not the width of the longest line.
    EXPECT_DOUBLE_EQ(l.width, 120);
    EXPECT_DOUBLE_EQ(l.height, l.lineHeight * static_cast<double>(l.lines.size()));
    std::string joined;
    for (const auto& line : l.lines) {
        EXPECT_LE(g.layoutText(line, style(15)).width, 120) << line;
        EXPECT_NE(line.front(), ' ') << line;
        EXPECT_NE(line.back(), ' ') << line;
        // The space at a line break belongs to neither line, so putting one back between lines
        // must give the original text.
        joined += (joined.empty() ? "" : " ") + line;
    }
    EXPECT_EQ(joined, text);  // no word was cut
    // Each line is as full as it can be: the next word would not have fitted.
    for (std::size_t i = 0; i + 1 < l.lines.size(); ++i) {
        // On a line of one word find returns npos, and substr then takes the whole line.
        std::string next = l.lines[i + 1].substr(0, l.lines[i + 1].find(' '));
        EXPECT_GT(g.layoutText(l.lines[i] + " " + next, style(15)).width, 120) << l.lines[i];
    }
}

TEST_F(TextMetrics, BreaksAWordWiderThanTheWidth) {
    const std::string word = "anticonstitutionnellement";
    TextLayout l = g.layoutText(word, style(15, 50));
    ASSERT_GT(l.lines.size(), 1u);
    std::string joined;
    for (const auto& line : l.lines) {
        EXPECT_LE(g.layoutText(line, style(15)).width, 50) << line;
        // Joined without spaces: a cut inside a word must neither lose nor add a character.
        joined += line;
    }
    EXPECT_EQ(joined, word);
}

TEST_F(TextMetrics, LineBreaksStartNewLinesAndEmptyLinesCount) {
    TextLayout l = g.layoutText("Votre pseudo : Bob\n\nLes règles", style(13));
    ASSERT_EQ(l.lines.size(), 3u);
    EXPECT_EQ(l.lines[0], "Votre pseudo : Bob");
    EXPECT_EQ(l.lines[1], "");
    EXPECT_EQ(l.lines[2], "Les règles");
    // The empty middle line takes a full line height, so two line breaks make three lines.
    EXPECT_DOUBLE_EQ(l.height, 3 * l.lineHeight);
    EXPECT_DOUBLE_EQ(l.width, g.layoutText("Votre pseudo : Bob", style(13)).width);
}

TEST_F(TextMetrics, FixedHeightIsKept) {
    TextStyle s = style(15, 200);
    s.height = 90;
    EXPECT_DOUBLE_EQ(g.layoutText("Un", s).height, 90);
}

TEST_F(TextMetrics, InvalidUtf8IsReplacedAndLogged) {
    TextLayout l = g.layoutText("caf\xE9 ok", style(15));
    ASSERT_EQ(l.lines.size(), 1u);
    // The byte E9 announces a three-byte sequence, but a space follows it. That one byte becomes
    // U+FFFD, written EF BF BD, and the rest of the text is kept.
    EXPECT_EQ(l.lines[0], "caf\xEF\xBF\xBD ok");
    EXPECT_TRUE(loggedSomething("UTF-8"));
}

TEST_F(TextMetrics, MissingFontIsLoggedOnceAndMeasuredWithTheAppFont) {
    TextStyle missing = style(15);
    missing.font = "no-such-font.ttf";
    TextLayout a = g.layoutText("Bonjour", missing);
    TextLayout b = g.layoutText("Bonjour", missing);
    EXPECT_DOUBLE_EQ(a.width, g.layoutText("Bonjour", style(15)).width);
    EXPECT_DOUBLE_EQ(a.height, b.height);
    auto mentions = std::count_if(logged.begin(), logged.end(), [](const std::string& l) {
        return l.find("no-such-font.ttf") != std::string::npos;
    });
    // Two layouts asked for the missing font, yet only the first may log its name.
    EXPECT_EQ(mentions, 1);
}

TEST_F(TextMetrics, WithoutAnyFontTextsStillMeasure) {
    Log quiet;
    quiet.setSink([](LogLevel, std::string_view) {});
    Graphics bare{"/nonexistent-assets", quiet};
    TextStyle s = style(15);
    // Neither the named font nor the assets directory exists, so the sizes must come from a
    // fallback that needs no font file there.
    s.font = "/nonexistent-assets/none.ttf";
    TextLayout l = bare.layoutText("abc", s);
    EXPECT_GT(l.height, 0);
    EXPECT_GT(l.width, 0);
}

}  // namespace
}  // namespace engine
