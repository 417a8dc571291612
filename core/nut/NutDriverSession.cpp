/*
 * Answers one client on NUT's driver socket and renders driver state as protocol lines. Bytes go
 * into DriverConnection::receive, which buffers them until a newline and hands each complete line
 * to answer. answer splits the line with splitWords, matches the verb case-insensitively, and adds
 * replies, instant-command requests and log notes to one Output. changeLines and dumpLines turn
 * DriverState snapshots into SETINFO, DELINFO, ADDCMD, DELCMD and freshness lines, both for
 * DUMPALL replies and for updates between two states. The connection keeps only its unfinished
 * line and the broadcast choice; the state and process id are passed in on each call.
 */
#include "nut/NutDriverSession.h"

#include "nut/NutWords.h"
#include "platform/Log.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace orvane::nut {

namespace {

// ASCII case-insensitive equality; words of different length never match, so "PINGX" is not PING.
bool sameWord(std::string_view a, std::string_view b)
{
    return std::ranges::equal(a, b, [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

// Joins the words with single spaces, quoting each only where quoteWord finds it necessary, and
// ends the line.
std::string line(std::initializer_list<std::string> words)
{
    return joinWords(std::vector<std::string>(words)) + "\n";
}

// The name is quoted only where needed, and control characters in either the name or the value
// become '?' through quoteWord.
std::string setInfo(const std::string& name, const std::string& value)
{
    // The value is always quoted, as NUT's drivers send it.
    return "SETINFO " + quoteWord(name) + " " + quoteWord(value, true) + "\n";
}

// Wording for the log note of a line that splitWords rejected; the final return covers values
// outside the listed cases.
const char* describe(WordsError error)
{
    switch (error) {
    case WordsError::unterminatedQuote: return "an unterminated quote";
    case WordsError::danglingBackslash: return "a backslash at the end";
    case WordsError::tooManyWords: return "more than 32 words";
    case WordsError::wordTooLong: return "a word longer than 512 characters";
    }
    return "a malformed line";
}

// "<verb> <name> [<parameter>] [TRACKING <id>]": the optional parts after
// the first `fixed` words.
struct Tail {
    std::optional<std::string> parameter;
    std::optional<std::string> trackingId;
    bool valid = true;
};

// Takes a TRACKING pair off the end first, then reads what is left after the first `fixed` words.
// With fixed 2, "INSTCMD x TRACKING 7" gives trackingId 7 and no parameter. "INSTCMD x 5 TRACKING
// 7" adds parameter 5. One word more than that marks the tail invalid.
Tail readTail(const std::vector<std::string>& words, std::size_t fixed)
{
    Tail tail;
    std::size_t end = words.size();
    if (end >= fixed + 2 && sameWord(words[end - 2], "TRACKING")) {
        tail.trackingId = words[end - 1];
        end -= 2;
    }
    if (end == fixed + 1) {
        tail.parameter = words[fixed];
    } else if (end > fixed + 1) {
        tail.valid = false;
    }
    return tail;
}

}  // namespace

// Lines come in a fixed order: DATASTALE when freshness is lost, SETINFO for new or changed
// variables, DELINFO for vanished ones, ADDCMD then DELCMD for the command lists, and DATAOK last
// when freshness returns. Equal states give an empty string.
std::string changeLines(const DriverState& before, const DriverState& after)
{
    std::string out;
    if (before.dataFresh && !after.dataFresh) {
        out += "DATASTALE\n";
    }
    for (const auto& [name, value] : after.variables) {
        auto old = before.variables.find(name);
        if (old == before.variables.end() || old->second != value) {
            out += setInfo(name, value);
        }
    }
    for (const auto& [name, value] : before.variables) {
        if (!after.variables.contains(name)) {
            out += line({"DELINFO", name});
        }
    }
    // Commands are kept as lists, so membership is a linear search, and here the case must match
    // exactly.
    for (const std::string& command : after.commands) {
        if (std::ranges::find(before.commands, command) == before.commands.end()) {
            out += line({"ADDCMD", command});
        }
    }
    for (const std::string& command : before.commands) {
        if (std::ranges::find(after.commands, command) == after.commands.end()) {
            out += line({"DELCMD", command});
        }
    }
    if (!before.dataFresh && after.dataFresh) {
        out += "DATAOK\n";
    }
    return out;
}

std::string dumpLines(const DriverState& state)
{
    // Diffing against an empty state lists every variable and command as added.
    DriverState nothing;
    nothing.dataFresh = state.dataFresh;  // the freshness is said around the dump, not inside it
    std::string out = state.dataFresh ? "" : "DATASTALE\n";
    out += changeLines(nothing, state);
    if (state.dataFresh) {
        out += "DATAOK\n";
    }
    return out + "DUMPDONE\n";
}

std::string trackingLine(std::string_view trackingId, CommandResult result)
{
    return line({"TRACKING", std::string(trackingId), std::to_string(static_cast<int>(result))});
}

// Complete lines are answered in arrival order, and whatever follows the last newline stays in
// partial_ for the next call. Once a line closes the connection, the rest of the buffer is
// discarded unanswered.
DriverConnection::Output DriverConnection::receive(std::string_view bytes, const DriverState& state,
                                                   std::string_view processId)
{
    Output out;
    partial_.append(bytes);
    std::size_t start = 0;
    for (std::size_t end; (end = partial_.find('\n', start)) != std::string::npos; start = end + 1) {
        answer(std::string_view(partial_).substr(start, end - start), state, processId, out);
        if (out.close) {
            partial_.clear();
            return out;
        }
    }
    // Only the unterminated remainder is measured against maxLineBytes, so it cannot grow without
    // bound between newlines.
    partial_.erase(0, start);
    if (partial_.size() > maxLineBytes) {
        out.notes.push_back("a line longer than " + std::to_string(maxLineBytes) + " bytes; the client is dropped");
        out.close = true;
        partial_.clear();
    }
    return out;
}

void DriverConnection::answer(std::string_view text, const DriverState& state, std::string_view processId,
                              Output& out)
{
    // A rejected line produces only a note; the client gets no reply for it.
    auto parsed = splitWords(text);
    if (!parsed) {
        out.notes.push_back(std::string("a line with ") + describe(parsed.error()) + " is ignored");
        return;
    }
    const std::vector<std::string>& words = *parsed;
    // A blank line, or one holding only a '#' comment, yields no words and no reply.
    if (words.empty()) {
        return;
    }
    const std::string& verb = words[0];
    if (sameWord(verb, "PING")) {
        out.reply += "PONG\n";
    } else if (sameWord(verb, "DUMPALL")) {
        out.reply += dumpLines(state);
    } else if ((sameWord(verb, "DUMPVALUE") && words.size() == 2) || sameWord(verb, "DUMPSTATUS")) {
        const std::string name = words.size() == 2 ? words[1] : "ups.status";
        if (auto found = state.variables.find(name); found != state.variables.end()) {
            out.reply += setInfo(found->first, found->second);
        }
        out.reply += "DUMPDONE\n";
    } else if (sameWord(verb, "GETPID")) {
        out.reply += line({"PID", std::string(processId)});
    } else if (sameWord(verb, "LOGOUT")) {
        out.reply += "OK Goodbye\n";
        out.close = true;
    } else if (sameWord(verb, "NOBROADCAST")) {
        wantsUpdates_ = false;
    } else if (sameWord(verb, "BROADCAST")) {
        // A missing or non-numeric level counts as 1, so "BROADCAST" and "BROADCAST x" both turn
        // updates on, while 0 or a negative number turns them off.
        int level = 1;
        if (words.size() > 1) {
            const std::string& n = words[1];
            if (std::from_chars(n.data(), n.data() + n.size(), level).ec != std::errc{}) {
                level = 1;
            }
        }
        wantsUpdates_ = level > 0;
    } else if (sameWord(verb, "INSTCMD") && words.size() >= 2) {
        const Tail tail = readTail(words, 2);
        // The offered command is matched case-insensitively, and the request carries the state's
        // own spelling, not the client's.
        auto known = std::ranges::find_if(state.commands, [&](const std::string& c) { return sameWord(c, words[1]); });
        if (!tail.valid || known == state.commands.end()) {
            out.notes.push_back("instant command " + platform::log::quoted(words[1]) + " refused: " +
                                (tail.valid ? "not offered" : "too many parameters"));
            // A refused request that carries a tracking id is still answered, with result 2
            // (invalid).
            if (tail.trackingId) {
                out.reply += trackingLine(*tail.trackingId, CommandResult::invalid);
            }
            return;
        }
        // Accepted commands are only queued in Output; the caller runs them and answers any
        // tracking id with trackingLine.
        out.commands.push_back({*known, tail.parameter, tail.trackingId});
    } else if (sameWord(verb, "SET") && words.size() >= 3) {
        // No variable of this driver can be written.
        const Tail tail = readTail(words, 3);
        out.notes.push_back("setting " + platform::log::quoted(words[1]) + " refused: not writable");
        if (tail.trackingId) {
            out.reply += trackingLine(*tail.trackingId, CommandResult::invalid);
        }
    } else {
        // Verbs with too few words, such as INSTCMD alone or SET without a value, also end here.
        out.notes.push_back("unknown command " + platform::log::quoted(verb) + " ignored");
    }
}

}  // namespace orvane::nut
