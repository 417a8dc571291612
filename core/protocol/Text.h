#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Text helpers for device replies, server replies and stored texts: the one
// place UTF-8 is read and written. The input is untrusted bytes: these never
// read out of bounds, and invalid UTF-8 is taken one byte at a time.
namespace orvane::protocol::text {

// One Unicode scalar of UTF-8 text and the bytes [begin, end) it came from.
struct Utf8Scalar {
    char32_t value = 0;
    size_t begin = 0;
    size_t end = 0;
};

// The scalars of UTF-8 text in order; each invalid byte is a U+FFFD of its
// own (one byte long).
std::vector<Utf8Scalar> utf8Scalars(std::string_view s);
// Unicode scalars of UTF-8 text; each invalid byte becomes U+FFFD.
std::vector<char32_t> decodeUtf8(std::string_view s);
// Well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool isValidUtf8(std::string_view s);
// The text with each invalid byte replaced by U+FFFD.
std::string sanitizedUtf8(std::string_view s);
// Appends one Unicode scalar value as UTF-8.
void appendUtf8(std::string& out, char32_t c);

// User-perceived characters (grapheme clusters), approximated: a base
// scalar with the combining marks, variation selectors and zero-width
// joiner sequences that follow it, and CR LF as one character. For ASCII
// text this is one character per byte.
std::vector<std::string> characters(std::string_view s);

// Trims Unicode white space and line breaks from both ends.
std::string_view trimWhitespaceAndNewlines(std::string_view s);
// Trims blanks and tabs only from both ends.
std::string_view trimBlanksAndTabs(std::string_view s);

// Splits on U+0020 only, dropping empty pieces.
std::vector<std::string_view> splitOnBlanks(std::string_view s);

// The whole text as one number in the grammar of strtod in the "C" locale,
// whatever the process locale is; leading white space is not accepted.
std::optional<double> parseWholeDouble(std::string_view s);
// An optional sign followed by one or more ASCII digits, fitting int64.
std::optional<int64_t> parseWholeInt(std::string_view s);

// The shortest decimal text that reads back as the same value; whole
// numbers get ".0" (230.0).
std::string formatShortest(double v);

}  // namespace orvane::protocol::text
