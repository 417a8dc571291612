/*
 * Splits protocol lines into words and quotes words back for output. splitWords handles blanks,
 * double quotes, backslash escapes and '#' comments within word-count and length limits. quoteWord
 * and joinWords write text that splitWords reads back as the same words, apart from control
 * characters, which are replaced by '?'.
 */
#include "nut/NutWords.h"

namespace orvane::nut {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

}  // namespace

std::expected<std::vector<std::string>, WordsError> splitWords(std::string_view line)
{
    std::vector<std::string> words;
    std::size_t i = 0;
    while (true) {
        while (i < line.size() && isBlank(line[i])) {
            ++i;
        }
        // A '#' ends the line only where a word would start; inside a word it is kept.
        if (i == line.size() || line[i] == '#') {
            return words;
        }
        // The count is checked before a new word starts, so a line of exactly maxWordsPerLine
        // words passes.
        if (words.size() == maxWordsPerLine) {
            return std::unexpected(WordsError::tooManyWords);
        }
        std::string word;
        bool quoted = false;
        while (i < line.size()) {
            const char c = line[i];
            if (c == '\\') {
                if (i + 1 == line.size()) {
                    return std::unexpected(WordsError::danglingBackslash);
                }
                word += line[i + 1];
                i += 2;
            } else if (c == '"') {
                // Quotes toggle and may sit mid-word: ab"c d" is the one word "abc d", and a bare
                // "" makes an empty word.
                quoted = !quoted;
                ++i;
            } else if (!quoted && isBlank(c)) {
                break;
            } else {
                word += c;
                ++i;
            }
            if (word.size() > maxWordLength) {
                return std::unexpected(WordsError::wordTooLong);
            }
        }
        if (quoted) {
            return std::unexpected(WordsError::unterminatedQuote);
        }
        words.push_back(std::move(word));
    }
}

std::string quoteWord(std::string_view word)
{
    // An empty word or a leading '#' needs quotes, or splitWords would drop the word or read it as
    // a comment.
    bool needsQuotes = word.empty() || word.front() == '#';
    for (char c : word) {
        needsQuotes = needsQuotes || isBlank(c) || c == '"' || c == '\\';
    }
    return quoteWord(word, needsQuotes);
}

std::string quoteWord(std::string_view word, bool alwaysQuoted)
{
    std::string quoted = alwaysQuoted ? "\"" : "";
    for (char c : word) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            c = '?';  // no value may break the line it travels in
        }
        // Quotes and backslashes are escaped even in an unquoted word.
        if (c == '"' || c == '\\') {
            quoted += '\\';
        }
        quoted += c;
    }
    if (alwaysQuoted) {
        quoted += '"';
    }
    return quoted;
}

std::string joinWords(std::span<const std::string> words)
{
    std::string line;
    for (const std::string& word : words) {
        if (!line.empty()) {
            line += ' ';
        }
        line += quoteWord(word);
    }
    return line;
}

}  // namespace orvane::nut
