/*
 * Filters, formats and writes diagnostic lines through one State that is built on first use and
 * reads ORVANE_LOG_LEVEL and JOURNAL_STREAM once at that moment. The mutex in State guards the
 * minimum level and the sink. write holds that mutex through formatting and output, so
 * setMinimumLevel and setSink never change either one while a line is being written.
 */
#include "platform/Log.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>

#include <sys/stat.h>
#include <unistd.h>

namespace orvane::platform::log {

namespace {

// Names must match exactly and in lower case. Anything else, such as "Info" or an unset variable,
// gives nullopt, and State falls back to info.
std::optional<Level> levelNamed(const char* name)
{
    if (name == nullptr) {
        return std::nullopt;
    }
    const std::string_view n(name);
    if (n == "debug") {
        return Level::debug;
    }
    if (n == "info") {
        return Level::info;
    }
    if (n == "warning") {
        return Level::warning;
    }
    if (n == "error") {
        return Level::error;
    }
    return std::nullopt;
}

// systemd names the journal's stream in JOURNAL_STREAM as "device:inode";
// standard error is the journal when it is that very file.
bool standardErrorIsJournal()
{
    const char* stream = std::getenv("JOURNAL_STREAM");
    struct stat st {};
    if (stream == nullptr || ::fstat(STDERR_FILENO, &st) != 0) {
        return false;
    }
    unsigned long long device = 0;
    unsigned long long inode = 0;
    char end = 0;
    // Exactly two fields must convert. "8:12345" gives 2, but trailing characters as in "8:12345x"
    // let %c match as well and give 3, which is refused.
    if (std::sscanf(stream, "%llu:%llu%c", &device, &inode, &end) != 2) {
        return false;
    }
    return device == static_cast<unsigned long long>(st.st_dev) && inode == static_cast<unsigned long long>(st.st_ino);
}

struct State {
    std::mutex mutex;
    Level minimum = levelNamed(std::getenv("ORVANE_LOG_LEVEL")).value_or(Level::info);
    bool toJournal = standardErrorIsJournal();
    Sink sink;
};

State& state()
{
    static State s;
    return s;
}

std::string_view levelName(Level level)
{
    switch (level) {
    case Level::debug:
        return "debug";
    case Level::info:
        return "info";
    case Level::warning:
        return "warning";
    case Level::error:
        return "error";
    }
    return "error";
}

// syslog priorities: err 3, warning 4, info 6, debug 7.
char journalPriority(Level level)
{
    switch (level) {
    case Level::debug:
        return '7';
    case Level::info:
        return '6';
    case Level::warning:
        return '4';
    case Level::error:
        return '3';
    }
    return '3';
}

}  // namespace

void setMinimumLevel(Level level)
{
    std::lock_guard lock(state().mutex);
    state().minimum = level;
}

std::string formatLine(Level level, std::string_view component, std::string_view text, bool toJournal,
                       std::string_view program)
{
    std::string line;
    if (toJournal) {
        line = std::string("<") + journalPriority(level) + ">";
    } else {
        line = std::string(program) + ": " + std::string(levelName(level)) + ": ";
    }
    line += component;
    line += ": ";
    for (char c : text) {
        line += (c == '\n' || c == '\r') ? ' ' : c;
    }
    return line;
}

void write(Level level, std::string_view component, std::string_view text)
{
    State& s = state();
    std::lock_guard lock(s.mutex);
    // Levels compare in enum order with debug lowest: with the minimum at warning, info and debug
    // lines stop here.
    if (level < s.minimum) {
        return;
    }
    std::string line = formatLine(level, component, text, s.toJournal, program_invocation_short_name);
    // The sink runs with the mutex held, so a sink that logs through write itself would block on
    // that std::mutex.
    if (s.sink) {
        s.sink(level, line);
        return;
    }
    line += '\n';
    // One write per line, so that lines of several threads never mix.
    size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
        // A write interrupted by a signal is retried, and a partial write continues from where it
        // stopped. An error or a zero-length write drops the rest of the line without a report.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        done += static_cast<size_t>(n);
    }
}

void setSink(Sink sink)
{
    std::lock_guard lock(state().mutex);
    state().sink = std::move(sink);
}

std::string quoted(std::string_view untrusted)
{
    static constexpr char hex[] = "0123456789abcdef";
    std::string out = "\"";
    for (const char c : untrusted) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20 || byte >= 0x7f) {
            out += "\\x";
            out += hex[byte >> 4];
            out += hex[byte & 0xf];
        } else {
            out += c;
        }
    }
    out += '"';
    return out;
}

}  // namespace orvane::platform::log
