/*
 * Reads and writes UTF-8 over untrusted bytes and parses the numbers found in replies. decodeOne
 * is the single decoder: utf8Scalars walks text with it, turning each byte it rejects into a
 * one-byte U+FFFD, and decodeUtf8, sanitizedUtf8, characters and trimWhitespaceAndNewlines all
 * build on that scalar list and its byte ranges. The trims and the blank splitter return views
 * into the caller's text, so that text must outlive their results. Number parsing reads with one
 * shared "C" locale, so the decimal point does not follow the process locale.
 */
#include "protocol/Text.h"

#include <charconv>
#include <clocale>
#include <cstdlib>
#include <locale.h>
#include <system_error>

namespace orvane::protocol::text {

namespace {

// Length and scalar of the UTF-8 sequence at s[i], or 0 when invalid.
size_t decodeOne(std::string_view s, size_t i, char32_t& out)
{
    // Reads byte k as unsigned so the lead-byte masks below work where char is signed.
    auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = b(i);
    if (c < 0x80) {
        out = c;
        return 1;
    }
    size_t len = 0;
    char32_t cp = 0;
    char32_t min = 0;
    // The lead byte fixes the length, its payload bits and the smallest scalar that length may
    // hold; a continuation byte (10xxxxxx) or a byte of 0xF8 and above as lead falls to the else
    // and is invalid.
    if ((c & 0xE0) == 0xC0) {
        len = 2, cp = c & 0x1F, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
        len = 3, cp = c & 0x0F, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
        len = 4, cp = c & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is rejected here, before any byte past s.size() is
    // read.
    if (i + len > s.size()) {
        return 0;
    }
    for (size_t k = 1; k < len; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) {
            return 0;
        }
        // Each continuation byte adds six bits: C3 A9 gives 0x03 << 6 | 0x29 = 0xE9.
        cp = (cp << 6) | (b(i + k) & 0x3F);
    }
    // Overlong forms (C0 80 decodes to 0, below the minimum 0x80), values past U+10FFFF and UTF-16
    // surrogates are all rejected.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        return 0;
    }
    out = cp;
    return len;
}

bool isUnicodeWhitespaceOrNewline(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680
           || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F
           || c == 0x3000;
}

bool extendsCharacter(char32_t c)
{
    return (c >= 0x0300 && c <= 0x036F) || (c >= 0x1AB0 && c <= 0x1AFF) || (c >= 0x1DC0 && c <= 0x1DFF)
           || (c >= 0x20D0 && c <= 0x20FF) || (c >= 0xFE20 && c <= 0xFE2F) || (c >= 0xFE00 && c <= 0xFE0F)
           || c == 0x200D || (c >= 0xE0100 && c <= 0xE01EF) || (c >= 0x1F3FB && c <= 0x1F3FF);
}

// Built once on first use and shared by every later call, so "1.5" reads the same under any
// process locale.
locale_t cLocale()
{
    static locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return loc;
}

}  // namespace

std::vector<Utf8Scalar> utf8Scalars(std::string_view s)
{
    std::vector<Utf8Scalar> out;
    size_t i = 0;
    while (i < s.size()) {
        char32_t cp = 0;
        size_t len = decodeOne(s, i, cp);
        // An invalid byte becomes U+FFFD covering just that byte, and decoding resumes at the next
        // one: the truncated E2 82 yields two U+FFFD entries.
        if (len == 0) {
            cp = 0xFFFD;
            len = 1;
        }
        out.push_back({cp, i, i + len});
        i += len;
    }
    return out;
}

std::vector<char32_t> decodeUtf8(std::string_view s)
{
    std::vector<char32_t> out;
    for (const Utf8Scalar& sc : utf8Scalars(s)) {
        out.push_back(sc.value);
    }
    return out;
}

bool isValidUtf8(std::string_view s)
{
    // Stops at the first byte decodeOne rejects; the empty text is valid.
    for (size_t i = 0; i < s.size();) {
        char32_t cp = 0;
        const size_t len = decodeOne(s, i, cp);
        if (len == 0) {
            return false;
        }
        i += len;
    }
    return true;
}

std::string sanitizedUtf8(std::string_view s)
{
    std::string out;
    // Only a first guess: each replaced byte grows to the three bytes of U+FFFD, while valid input
    // comes back byte for byte.
    out.reserve(s.size());
    for (const Utf8Scalar& sc : utf8Scalars(s)) {
        appendUtf8(out, sc.value);
    }
    return out;
}

void appendUtf8(std::string& out, char32_t c)
{
    // The byte count follows the scalar's range: below 0x80 one, below 0x800 two, below 0x10000
    // three, else four; 0xE9 gives C3 A9.
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

std::vector<std::string> characters(std::string_view s)
{
    std::vector<std::string> out;
    auto sc = utf8Scalars(s);
    size_t k = 0;
    while (k < sc.size()) {
        size_t begin = sc[k].begin;
        size_t end = sc[k].end;
        bool prevZwj = false;
        // CR LF is one character and takes no extenders after it.
        if (sc[k].value == '\r' && k + 1 < sc.size() && sc[k + 1].value == '\n') {
            end = sc[k + 1].end;
            k += 2;
        } else {
            ++k;
            // A scalar after a zero-width joiner is absorbed whatever it is, so a joined emoji
            // sequence stays one character; prevZwj starts false for each cluster, so an extender
            // at the very start becomes a base of its own.
            while (k < sc.size() && (extendsCharacter(sc[k].value) || prevZwj)) {
                prevZwj = sc[k].value == 0x200D;
                end = sc[k].end;
                ++k;
            }
        }
        out.emplace_back(s.substr(begin, end - begin));
    }
    return out;
}

std::string_view trimWhitespaceAndNewlines(std::string_view s)
{
    auto sc = utf8Scalars(s);
    size_t first = 0;
    while (first < sc.size() && isUnicodeWhitespaceOrNewline(sc[first].value)) {
        ++first;
    }
    // All white space: an empty view at the start of s.
    if (first == sc.size()) {
        return s.substr(0, 0);
    }
    size_t last = sc.size();
    while (last > first && isUnicodeWhitespaceOrNewline(sc[last - 1].value)) {
        --last;
    }
    // Cuts at scalar byte boundaries, so a two-byte U+00A0 is removed whole and a multibyte
    // character is never split.
    return s.substr(sc[first].begin, sc[last - 1].end - sc[first].begin);
}

std::string_view trimBlanksAndTabs(std::string_view s)
{
    // Bytes only: U+00A0 and line breaks are kept.
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string_view::npos) {
        return s.substr(0, 0);
    }
    // e cannot be npos here, since b already found a byte that is neither blank nor tab.
    size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

std::vector<std::string_view> splitOnBlanks(std::string_view s)
{
    std::vector<std::string_view> out;
    size_t i = 0;
    while (i < s.size()) {
        // Only U+0020 separates; tabs stay inside pieces, and "  a  b " gives "a" and "b".
        while (i < s.size() && s[i] == ' ') {
            ++i;
        }
        size_t j = i;
        while (j < s.size() && s[j] != ' ') {
            ++j;
        }
        if (j > i) {
            out.push_back(s.substr(i, j - i));
        }
        i = j;
    }
    return out;
}

std::optional<double> parseWholeDouble(std::string_view s)
{
    if (s.empty()) {
        return std::nullopt;
    }
    // strtod skips leading white space; the grammar here does not.
    unsigned char first = static_cast<unsigned char>(s.front());
    // Tab through carriage return covers tab, newline, vertical tab, form feed and CR.
    if (first == ' ' || (first >= '\t' && first <= '\r')) {
        return std::nullopt;
    }
    std::string copy(s);  // NUL-terminated; an embedded NUL stops strtod short
    char* end = nullptr;
    double v = strtod_l(copy.c_str(), &end, cLocale());
    // Any trailing text, white space included, fails the parse: "1.5 " and "1.5x" give nothing;
    // strtod's grammar still admits forms such as "inf" and "nan".
    if (end != copy.c_str() + copy.size()) {
        return std::nullopt;
    }
    return v;
}

std::optional<int64_t> parseWholeInt(std::string_view s)
{
    if (s.empty()) {
        return std::nullopt;
    }
    // A lone sign has no digits and is rejected: "+" and "-" give nothing.
    size_t digitsFrom = (s[0] == '+' || s[0] == '-') ? 1 : 0;
    if (digitsFrom == s.size()) {
        return std::nullopt;
    }
    // Only ASCII digits after the sign, so "1.0", " 1" and "1e3" fail before from_chars runs.
    for (size_t i = digitsFrom; i < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9') {
            return std::nullopt;
        }
    }
    // from_chars takes "-" but not "+".
    std::string_view body = s[0] == '+' ? s.substr(1) : s;
    int64_t v = 0;
    auto [ptr, ec] = std::from_chars(body.data(), body.data() + body.size(), v);
    // A value past int64 range makes from_chars report result_out_of_range, so
    // "9223372036854775808" gives nothing while "+42" gives 42.
    if (ec != std::errc() || ptr != body.data() + body.size()) {
        return std::nullopt;
    }
    return v;
}

std::string formatShortest(double v)
{
    char buf[64];
    // to_chars with no format gives the shortest round-trip text, such as "230" or "0.1".
    auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, v);
    std::string out(buf, ec == std::errc() ? ptr : buf);
    // "230" becomes "230.0", while "0.1", "1e+20" and "inf" are left as they are.
    if (out.find_first_of(".eEn") == std::string::npos) {  // "n" of nan and inf
        out += ".0";
    }
    return out;
}

}  // namespace orvane::protocol::text
