#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The word syntax of NUT's line protocols (the driver socket and the
// network protocol): words separated by blanks, "double quotes" keeping
// blanks inside one word, and a backslash taking the next character as it
// is. Free of I/O, like the device reply parsers.
namespace orvane::nut {

// NUT's own sanity limits for one line.
inline constexpr std::size_t maxWordsPerLine = 32;
inline constexpr std::size_t maxWordLength = 512;

enum class WordsError { unterminatedQuote, danglingBackslash, tooManyWords, wordTooLong };

// Splits one line (without its line break). A `#` that starts a word
// outside quotes ends the line, as in NUT's configuration files.
std::expected<std::vector<std::string>, WordsError> splitWords(std::string_view line);

// One word as the other side's splitter reads it back: quoted when it is
// empty or holds a blank, a quote, a backslash or a leading `#`. Control
// characters (a line break in a device's model name) become `?`: no value
// can end the line it travels in.
std::string quoteWord(std::string_view word);
// The same, quoted even when it need not be (NUT's drivers quote every
// value they send).
std::string quoteWord(std::string_view word, bool alwaysQuoted);

// The words joined into one line, each quoted as needed, without a line
// break.
std::string joinWords(std::span<const std::string> words);

}  // namespace orvane::nut
