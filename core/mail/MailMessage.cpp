/*
 * Builds the raw DATA payload of an SMTP submission: the From, To, Subject, Date, Message-ID and
 * MIME headers, a blank line, and then the body. Every line ends in CR LF. The body goes out as
 * 7bit with dot stuffing when every line is short printable ASCII, otherwise as base64 in
 * 76-character lines. The subject stays plain or becomes UTF-8 encoded words. The payload ends
 * with the "." line that closes DATA.
 */
#include "mail/MailMessage.h"

#include "protocol/Text.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <random>

namespace orvane::mail {

namespace {

constexpr size_t kMaxLineBytes = 998;  // SMTP's limit without the CR LF
constexpr size_t kBase64LineChars = 76;
// "=?UTF-8?B?" + 60 base64 characters + "?=" stays within 75 characters.
constexpr size_t kEncodedWordBytes = 45;

bool isPrintableAsciiOrTab(unsigned char c) { return c == '\t' || (c >= 0x20 && c < 0x7F); }

// Splits at each LF and drops one CR before it; text after the last LF becomes the final line even
// when empty, so "a\r\nb\n" gives "a", "b" and "".
std::vector<std::string_view> bodyLines(std::string_view body)
{
    std::vector<std::string_view> lines;
    size_t start = 0;
    while (true) {
        size_t lf = body.find('\n', start);
        if (lf == std::string_view::npos) {
            lines.push_back(body.substr(start));
            return lines;
        }
        size_t end = lf;
        if (end > start && body[end - 1] == '\r') {
            --end;
        }
        lines.push_back(body.substr(start, end - start));
        start = lf + 1;
    }
}

// A single line over 998 bytes or a single byte outside printable ASCII and tab sends the whole
// body as base64.
bool fitsSevenBit(const std::vector<std::string_view>& lines)
{
    for (std::string_view line : lines) {
        if (line.size() > kMaxLineBytes) {
            return false;
        }
        for (char c : line) {
            if (!isPrintableAsciiOrTab(static_cast<unsigned char>(c))) {
                return false;
            }
        }
    }
    return true;
}

std::string withoutLineBreaks(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\r' || c == '\n') {
            // A CR LF pair, or a lone CR or LF, becomes one space: "a\r\nb" gives "a b".
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
                ++i;
            }
            out += ' ';
        } else {
            out += c;
        }
    }
    return out;
}

std::string joinAddresses(const std::vector<std::string>& to)
{
    // Folds between addresses so that a long recipient list keeps its
    // header lines short.
    std::string out;
    size_t lineLength = 4;  // "To: "
    for (size_t i = 0; i < to.size(); ++i) {
        if (i > 0) {
            // Keeps header lines near 78 characters; a folded line starts with one space, so its
            // length restarts at 1.
            if (lineLength + 2 + to[i].size() > 78) {
                out += ",\r\n ";
                lineLength = 1;
            } else {
                out += ", ";
                lineLength += 2;
            }
        }
        out += to[i];
        lineLength += to[i].size();
    }
    return out;
}

void appendDotStuffed(std::string& out, std::string_view line)
{
    // A line starting with "." gets a second one, so a body line "." cannot end DATA early; the
    // receiving server removes the added dot.
    if (!line.empty() && line.front() == '.') {
        out += '.';
    }
    out += line;
}

}  // namespace

std::string base64Encode(std::string_view bytes)
{
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    // The cast through unsigned char keeps bytes of 0x80 and above from sign-extending.
    auto byte = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(bytes[k])); };
    for (; i + 3 <= bytes.size(); i += 3) {
        uint32_t v = (byte(i) << 16) | (byte(i + 1) << 8) | byte(i + 2);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    size_t rest = bytes.size() - i;
    // One leftover byte gives two characters and "==", two give three and "=": "M" becomes "TQ=="
    // and "Ma" becomes "TWE=".
    if (rest == 1) {
        uint32_t v = byte(i) << 16;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += "==";
    } else if (rest == 2) {
        uint32_t v = (byte(i) << 16) | (byte(i + 1) << 8);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

std::string newMessageId(std::string_view from, std::chrono::system_clock::time_point now)
{
    // The sender's domain when it can stand in a header as it is.
    const size_t at = from.rfind('@');
    const std::string_view domain = at == std::string_view::npos ? std::string_view() : from.substr(at + 1);
    const bool usable = !domain.empty() && std::all_of(domain.begin(), domain.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
    });
    // One generator per thread, seeded once from random_device, so calls from several threads
    // share no state.
    static thread_local std::mt19937_64 random{std::random_device{}()};
    char unique[64];
    // The unique part is the time in epoch milliseconds, a dot, and 16 hex digits from the
    // generator.
    std::snprintf(unique, sizeof unique, "%lld.%016llx",
                  static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count()),
                  static_cast<unsigned long long>(random()));
    return "<" + std::string(unique) + "@" + std::string(usable ? domain : "localhost") + ">";
}

bool containsLineBreak(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

std::string encodeSubject(std::string_view subject)
{
    std::string flat = withoutLineBreaks(subject);
    // Stays plain when "Subject: " (9 bytes) plus the text fits in 998 bytes, no "=?" could read
    // as an encoded word, and every byte is printable ASCII or tab.
    bool plain = flat.size() + 9 <= kMaxLineBytes && flat.find("=?") == std::string::npos;
    for (char c : flat) {
        plain = plain && isPrintableAsciiOrTab(static_cast<unsigned char>(c));
    }
    if (plain) {
        return flat;
    }
    // Encoded words end between characters (an invalid byte counts as one).
    const auto scalars = protocol::text::utf8Scalars(flat);
    std::string out;
    size_t next = 0;
    while (next < scalars.size()) {
        const size_t begin = scalars[next].begin;
        size_t end = scalars[next++].end;
        // Adds scalars while the word stays within 45 bytes; the first scalar is always taken, so
        // no scalar is split. A subject of 3-byte CJK characters gives 15 characters per word.
        while (next < scalars.size() && scalars[next].end - begin <= kEncodedWordBytes) {
            end = scalars[next++].end;
        }
        if (!out.empty()) {
            // Each further encoded word goes on its own folded line.
            out += "\r\n ";
        }
        out += "=?UTF-8?B?" + base64Encode(std::string_view(flat).substr(begin, end - begin)) + "?=";
    }
    return out;
}

std::string formatDateHeader(const std::tm& local, long utcOffsetSeconds)
{
    static constexpr std::array<const char*, 7> kDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // Seconds become sign, hours and minutes: 28800 gives "+0800" and -12600 (-210 minutes) gives
    // "-0330".
    long offsetMinutes = utcOffsetSeconds / 60;
    char sign = offsetMinutes < 0 ? '-' : '+';
    if (offsetMinutes < 0) {
        offsetMinutes = -offsetMinutes;
    }
    char text[64];
    // The modulo operations keep the name indexes inside the arrays.
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d %c%02ld%02ld", kDays[local.tm_wday % 7],
                  local.tm_mday, kMonths[local.tm_mon % 12], local.tm_year + 1900, local.tm_hour, local.tm_min,
                  local.tm_sec, sign, offsetMinutes / 60, offsetMinutes % 60);
    return text;
}

std::string formatDateHeader(std::chrono::system_clock::time_point now)
{
    std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    // localtime_r and tm_gmtoff are POSIX and glibc facilities; they give local time and its
    // current UTC offset, daylight saving included.
    localtime_r(&t, &local);
    return formatDateHeader(local, local.tm_gmtoff);
}

std::string composeMessageData(const MailMessage& message, std::chrono::system_clock::time_point now)
{
    std::vector<std::string_view> lines = bodyLines(message.body);
    bool sevenBit = fitsSevenBit(lines);

    std::string out;
    // A rough size guess that covers base64 growth plus the headers.
    out.reserve(message.body.size() * 2 + 512);
    out += "From: " + message.from + "\r\n";
    out += "To: " + joinAddresses(message.to) + "\r\n";
    out += "Subject: " + encodeSubject(message.subject) + "\r\n";
    out += "Date: " + formatDateHeader(now) + "\r\n";
    out += "Message-ID: " + newMessageId(message.from, now) + "\r\n";
    out += "Content-Type: text/plain; charset=utf-8\r\n";
    out += "MIME-Version: 1.0\r\n";
    out += sevenBit ? "Content-Transfer-Encoding: 7bit\r\n" : "Content-Transfer-Encoding: base64\r\n";
    out += "\r\n";

    if (sevenBit) {
        for (size_t i = 0; i < lines.size(); ++i) {
            if (i > 0) {
                out += "\r\n";
            }
            appendDotStuffed(out, lines[i]);
        }
    } else {
        // Lines are joined again with CR LF before encoding, so LF-only input is sent with CR LF;
        // base64 has no ".", so no dot stuffing is needed.
        std::string text;
        for (size_t i = 0; i < lines.size(); ++i) {
            if (i > 0) {
                text += "\r\n";
            }
            text += lines[i];
        }
        std::string encoded = base64Encode(text);
        for (size_t i = 0; i < encoded.size(); i += kBase64LineChars) {
            if (i > 0) {
                out += "\r\n";
            }
            // The last chunk may be shorter; append stops at the string's end.
            out.append(encoded, i, kBase64LineChars);
        }
    }
    // The CR LF ends the last body line, and the "." line then ends DATA.
    out += "\r\n.\r\n";
    return out;
}

}  // namespace orvane::mail
