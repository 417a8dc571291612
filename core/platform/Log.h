#pragma once

#include <functional>
#include <string>
#include <string_view>

// Diagnostics for failures that leave no trace on screen (a database that
// does not open, a save that fails, a device that does not reopen): one
// line each on standard error, which the journal captures when the program
// runs under systemd. Never pass a password or an e-mail's body.
//
// Threads: every function may be called from any thread; a line is written
// whole.
namespace orvane::platform::log {

enum class Level { debug, info, warning, error };

// Lines below `level` are dropped. At start: info, or what the environment
// variable ORVANE_LOG_LEVEL says (debug, info, warning or error).
void setMinimumLevel(Level level);

// One line: "<program>: <level>: <component>: <text>". When standard error
// is the journal it is "<N><component>: <text>" instead, N being the
// syslog priority the journal files the line under. Line breaks in `text`
// become blanks.
void write(Level level, std::string_view component, std::string_view text);

inline void debug(std::string_view component, std::string_view text) { write(Level::debug, component, text); }
inline void info(std::string_view component, std::string_view text) { write(Level::info, component, text); }
inline void warning(std::string_view component, std::string_view text) { write(Level::warning, component, text); }
inline void error(std::string_view component, std::string_view text) { write(Level::error, component, text); }

// Text from a peer, for a log line: in double quotes, with a quote, a
// backslash, a control character and a byte outside printable ASCII
// written as an escape (\" \\ \xNN), so that it can neither forge a line
// nor reach the terminal that reads the log.
std::string quoted(std::string_view untrusted);

// The line `write` makes, without its line feed.
std::string formatLine(Level level, std::string_view component, std::string_view text, bool toJournal,
                       std::string_view program);

// Receives each line (with its level) instead of standard error; none
// restores standard error. For tests.
using Sink = std::function<void(Level, const std::string& line)>;
void setSink(Sink sink);

}  // namespace orvane::platform::log
