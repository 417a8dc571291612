/*
 * Tests splitWords and joinWords, which turn a protocol line into words and back. splitWords
 * returns either the words or a WordsError. The round-trip test checks that joinWords quotes
 * anything splitWords would otherwise break apart.
 */
#include "nut/NutWords.h"

#include <gtest/gtest.h>

using namespace orvane::nut;

namespace {

using Words = std::vector<std::string>;

// Builds a line with a given number of words: repeated("w ", 33) yields 33 words, one more than
// the accepted count.
std::string repeated(const std::string& text, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i) {
        out += text;
    }
    return out;
}

TEST(NutWords, SplitsAsNutsParserDoes)
{
    const struct {
        const char* name;
        std::string line;
        Words words;
    } cases[] = {
        {"plain", "SETINFO ups.load 25", {"SETINFO", "ups.load", "25"}},
        {"blanks and tabs between", "  PING \t ", {"PING"}},
        {"quotes keep blanks", R"(SETINFO ups.status "OB LB")", {"SETINFO", "ups.status", "OB LB"}},
        {"empty quoted word", R"(SET x "")", {"SET", "x", ""}},
        {"escaped quote and backslash", R"(SET x "a \"b\" c\\d")", {"SET", "x", R"(a "b" c\d)"}},
        {"quotes inside a word join", R"(ab"c d"e)", {"abc de"}},
        {"a hash starting a word ends the line", "DUMPALL # comment", {"DUMPALL"}},
        {"a hash inside a word stays", "INSTCMD a#b", {"INSTCMD", "a#b"}},
        {"carriage return is a blank", "PING\r", {"PING"}},
        {"nothing", "", {}},
    };
    for (const auto& c : cases) {
        auto words = splitWords(c.line);
        ASSERT_TRUE(words.has_value()) << c.name;
        EXPECT_EQ(*words, c.words) << c.name;
    }
}

// The limits sit exactly at the edges. 32 words and a 512-character word are accepted, while 33
// words or 513 characters are refused.
TEST(NutWords, MalformedLinesAreRefused)
{
    const struct {
        std::string line;
        WordsError error;
    } cases[] = {
        {R"(SET x "open)", WordsError::unterminatedQuote},
        {"SET x ab\\", WordsError::danglingBackslash},
        {repeated("w ", 33), WordsError::tooManyWords},
        {"SET x " + std::string(513, 'a'), WordsError::wordTooLong},
    };
    for (const auto& c : cases) {
        auto words = splitWords(c.line);
        // The label is cut to 40 characters so the very long lines don't flood the failure
        // message.
        ASSERT_FALSE(words.has_value()) << c.line.substr(0, 40);
        EXPECT_EQ(words.error(), c.error) << c.line.substr(0, 40);
    }
    EXPECT_TRUE(splitWords("SET x " + std::string(512, 'a')).has_value());
    EXPECT_TRUE(splitWords(repeated("w ", 32)).has_value());
}

// Whatever a device calls itself comes back as one word, and nothing in it
// can start a second line.
TEST(NutWords, JoinedWordsSplitBackIntact)
{
    const Words sent = {"SETINFO", "ups.model", "", "two words", R"(q"uo\te)", "#first", "tab\there",
                        "line\nbreak\r", "plain"};
    const std::string line = joinWords(sent);
    EXPECT_EQ(line.find('\n'), std::string::npos);
    auto back = splitWords(line);
    ASSERT_TRUE(back.has_value());
    Words expected = sent;
    // Tab, newline and carriage return do not survive the round trip: each comes back as a
    // question mark, so a joined line never holds a line break.
    expected[6] = "tab?here";
    expected[7] = "line?break?";
    EXPECT_EQ(*back, expected);
    EXPECT_EQ(quoteWord("25"), "25");
    // With the second argument true, a word is quoted even when it needs no quotes.
    EXPECT_EQ(quoteWord("25", true), "\"25\"");
}

}  // namespace
