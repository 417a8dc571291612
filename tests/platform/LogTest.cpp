/*
 * Checks log formatting and filtering. formatLine builds either a plain line that starts with the
 * program name and level, or a journal line that starts with a <N> priority. quoted escapes a
 * peer's bytes. The sink and the minimum level decide which lines reach a handler. The last test
 * changes process-wide logging state, so it resets the level and the sink before its assertions.
 */
#include "platform/Log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace orvane::platform;
using log::Level;

TEST(LogTest, LinesNameTheirLevelOrCarryTheJournalPriority)
{
    struct Case {
        Level level;
        bool toJournal;
        std::string line;
    };
    // Each level is tried in both forms. The plain form reads program: level: component: text. The
    // journal form drops the program name and the level word and puts the priority in angle
    // brackets: 3 for error, 4 for warning, 6 for info and 7 for debug.
    for (const Case& c : {
             Case{Level::error, false, "monitor: error: history: cannot open"},
             Case{Level::warning, false, "monitor: warning: history: cannot open"},
             Case{Level::info, false, "monitor: info: history: cannot open"},
             Case{Level::debug, false, "monitor: debug: history: cannot open"},
             Case{Level::error, true, "<3>history: cannot open"},
             Case{Level::warning, true, "<4>history: cannot open"},
             Case{Level::info, true, "<6>history: cannot open"},
             Case{Level::debug, true, "<7>history: cannot open"},
         }) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(log::formatLine(c.level, "history", "cannot open", c.toJournal, "monitor"), c.line);
    }
    // A text with line breaks stays one line (the journal reads a line per entry).
    EXPECT_EQ(log::formatLine(Level::error, "mail", "550 no\r\nsuch user", true, "monitor"), "<3>mail: 550 no  such user");
}

// A peer's bytes in a log line: nothing can end the line, fake a quote or
// send the terminal an escape sequence.
TEST(LogTest, PeerTextIsQuotedWithItsBytesEscaped)
{
    EXPECT_EQ(log::quoted("INSTCMD"), "\"INSTCMD\"");
    EXPECT_EQ(log::quoted(""), "\"\"");
    EXPECT_EQ(log::quoted("a\"b\\c"), "\"a\\\"b\\\\c\"");
    // The nine-byte length is given explicitly so the embedded NUL is kept. Each control byte, DEL
    // and the high byte become \xHH escapes, while printable bytes such as [2J pass through
    // unchanged.
    EXPECT_EQ(log::quoted(std::string("\x1b[2J\r\n\0\x7f\xff", 9)), "\"\\x1b[2J\\x0d\\x0a\\x00\\x7f\\xff\"");
}

TEST(LogTest, LinesBelowTheMinimumLevelAreDropped)
{
    std::vector<std::string> lines;
    // The sink records every line that passes the level filter, in call order, so the warning and
    // then the error are the expected survivors.
    log::setSink([&](Level, const std::string& line) { lines.push_back(line); });
    log::setMinimumLevel(Level::warning);
    log::debug("connection", "search failed");
    log::info("connection", "search failed");
    log::warning("connection", "the device did not reopen");
    log::error("history", "cannot open");
    // Level and sink are reset before the assertions, so a failing ASSERT cannot return early and
    // leave the sink writing into this test's local vector.
    log::setMinimumLevel(Level::info);
    log::setSink({});
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("connection: the device did not reopen"), std::string::npos);
    EXPECT_NE(lines[1].find("history: cannot open"), std::string::npos);
}
