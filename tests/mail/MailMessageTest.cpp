/*
 * Tests the message-building functions: Base64, subject encoding, the Date header, Message-ID
 * generation, and composeMessageData, which produces the dot-terminated DATA text. Small local
 * helpers decode Base64, check UTF-8 sequences and split on CR LF. With them, encoded output is
 * verified by decoding it and checking line lengths, rather than by comparing fixed encoded
 * strings. Subjects and bodies are checked for an exact round trip and for ASCII-only output.
 */
#include "mail/MailMessage.h"

#include <gtest/gtest.h>

#include <set>

namespace orvane::mail {
namespace {

// Minimal decoder for checks only: the input must hold only alphabet characters, optionally
// followed by '=' padding, where decoding stops. Example: "Zg" supplies 12 bits; the first 8 give
// 0x66 ('f') and the 4 left over are dropped.
std::string base64Decode(std::string_view text)
{
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    uint32_t bits = 0;
    int count = 0;
    for (char c : text) {
        if (c == '=') {
            break;
        }
        bits = (bits << 6) | static_cast<uint32_t>(alphabet.find(c));
        count += 6;
        if (count >= 8) {
            count -= 8;
            out += static_cast<char>((bits >> count) & 0xFF);
        }
    }
    return out;
}

// Checks only the structure of each sequence: the lead byte announces 1 to 4 bytes and every
// following byte must match 10xxxxxx. That is enough to catch an encoded word that splits a
// character.
bool isValidUtf8(std::string_view s)
{
    for (size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        // 0xxxxxxx gives 1, 110xxxxx gives 2, 1110xxxx gives 3 and 11110xxx gives 4; any other
        // lead, such as a stray continuation byte, gives 0.
        size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (len == 0 || i + len > s.size()) {
            return false;
        }
        for (size_t k = 1; k < len; ++k) {
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) {
                return false;
            }
        }
        i += len;
    }
    return true;
}

TEST(Base64, StandardVectors)
{
    // The last pair uses bytes above 0x7F, so a char that is sign-extended during encoding would
    // not produce "//4=".
    std::pair<const char*, const char*> cases[] = {{"", ""},         {"f", "Zg=="},     {"fo", "Zm8="},
                                                   {"foo", "Zm9v"},  {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="},
                                                   {"foobar", "Zm9vYmFy"}, {"\xff\xfe", "//4="}};
    for (auto [in, out] : cases) {
        EXPECT_EQ(base64Encode(in), out) << in;
    }
}

TEST(EncodeSubject, PlainAsciiStaysAsIs)
{
    EXPECT_EQ(encodeSubject("Orvane UPS Alert: Utility Power Lost"), "Orvane UPS Alert: Utility Power Lost");
}

TEST(EncodeSubject, LineBreaksCannotStartAHeader)
{
    // CR, LF and CR LF each become one space, so no text in the subject can begin a header line of
    // its own.
    EXPECT_EQ(encodeSubject("Alert\r\nBcc: x@example.net\nX: y\rZ"), "Alert Bcc: x@example.net X: y Z");
    // A non-ASCII subject is fully encoded, so the injected header name never appears in clear.
    std::string encoded = encodeSubject("告警\r\nBcc: x@example.net");
    EXPECT_EQ(encoded.find("Bcc"), std::string::npos);
}

TEST(EncodeSubject, NonAsciiBecomesFoldedEncodedWords)
{
    struct Case {
        const char* name;
        std::string subject;
    } cases[] = {
        {"short chinese", "Orvane UPS 告警:市電中斷"},
        {"long chinese", std::string("Orvane UPS 電池電壓過低警告") + "電池電壓過低,請盡快關閉裝置或將 UPS 接上市電。"},
        {"ascii that looks encoded", "=?UTF-8?B?eA==?="},
        {"emoji", "⚡🔋 power"},
    };
    // An ASCII subject that merely looks encoded is encoded too, so a reader cannot mistake it for
    // an encoded word.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string encoded = encodeSubject(c.subject);
        std::string decoded;
        size_t start = 0;
        // Words are separated by the CR LF space fold. Each word must be at most 75 characters,
        // and its payload lies between the 10 characters of "=?UTF-8?B?" and the 2 of "?=". The
        // decoded words are joined and compared with the subject.
        while (start < encoded.size()) {
            size_t end = encoded.find("\r\n ", start);
            std::string word = encoded.substr(start, end == std::string::npos ? std::string::npos : end - start);
            EXPECT_LE(word.size(), 75u);
            ASSERT_TRUE(word.starts_with("=?UTF-8?B?") && word.ends_with("?=")) << word;
            std::string bytes = base64Decode(word.substr(10, word.size() - 12));
            EXPECT_TRUE(isValidUtf8(bytes)) << "a word splits a character";
            decoded += bytes;
            start = end == std::string::npos ? encoded.size() : end + 3;
        }
        EXPECT_EQ(decoded, c.subject);
        for (char ch : encoded) {
            EXPECT_LT(static_cast<unsigned char>(ch), 0x80);
        }
    }
}

TEST(DateHeader, EnglishNamesAndSignedOffset)
{
    std::tm t{};
    // tm_mon 11 is December and tm_wday 4 is Thursday, which match the expected names.
    t.tm_year = 2026 - 1900;
    t.tm_mon = 11;
    t.tm_mday = 3;
    t.tm_wday = 4;
    t.tm_hour = 7;
    t.tm_min = 5;
    t.tm_sec = 9;
    EXPECT_EQ(formatDateHeader(t, 8 * 3600), "Thu, 03 Dec 2026 07:05:09 +0800");
    // The offset is in seconds and printed as a sign plus hhmm: −12600 s is 3 h 30 min west, which
    // gives -0330.
    EXPECT_EQ(formatDateHeader(t, -(3 * 3600 + 30 * 60)), "Thu, 03 Dec 2026 07:05:09 -0330");
    EXPECT_EQ(formatDateHeader(t, 0), "Thu, 03 Dec 2026 07:05:09 +0000");
}

// Splits on CR LF only, so a lone CR or LF stays inside a line; text that ends in CR LF yields an
// empty last element.
std::vector<std::string> splitCrLf(const std::string& data)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start <= data.size()) {
        size_t end = data.find("\r\n", start);
        if (end == std::string::npos) {
            lines.push_back(data.substr(start));
            break;
        }
        lines.push_back(data.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

TEST(ComposeMessageData, HeadersInOrderThenSevenBitBody)
{
    MailMessage m{"a@example.com", {"b@example.org", "c@example.org"}, "Hi", "line one\r\nline two\n.dot\n"};
    auto lines = splitCrLf(composeMessageData(m, std::chrono::system_clock::now()));
    // 8 header lines, plus the 7 lines of the rest checked below.
    ASSERT_GE(lines.size(), 15u);
    EXPECT_EQ(lines[0], "From: a@example.com");
    EXPECT_EQ(lines[1], "To: b@example.org, c@example.org");
    EXPECT_EQ(lines[2], "Subject: Hi");
    EXPECT_TRUE(lines[3].starts_with("Date: "));
    // The Message-ID domain comes from the From address.
    EXPECT_TRUE(lines[4].starts_with("Message-ID: <") && lines[4].ends_with("@example.com>")) << lines[4];
    EXPECT_EQ(lines[5], "Content-Type: text/plain; charset=utf-8");
    EXPECT_EQ(lines[6], "MIME-Version: 1.0");
    EXPECT_EQ(lines[7], "Content-Transfer-Encoding: 7bit");
    std::vector<std::string> rest(lines.begin() + 8, lines.end());
    // The CR of a CR LF belongs to the line break; a trailing LF leaves an
    // empty last line; "." alone ends the data.
    EXPECT_EQ(rest, (std::vector<std::string>{"", "line one", "line two", "..dot", "", ".", ""}));
}

// Unique per message, even within one millisecond, and always a header
// value of plain ASCII.
TEST(MessageId, UniqueWithTheSendersDomain)
{
    // One fixed time for all 1000 ids, so uniqueness cannot come from the clock.
    const auto now = std::chrono::system_clock::now();
    std::set<std::string> ids;
    for (int i = 0; i < 1000; ++i) {
        ids.insert(newMessageId("a@mail.example.com", now));
    }
    EXPECT_EQ(ids.size(), 1000u);
    for (const std::string& id : ids) {
        ASSERT_TRUE(id.starts_with("<") && id.ends_with("@mail.example.com>")) << id;
    }
    // A domain that is not ASCII, is empty, is missing, or holds '>' falls back to localhost,
    // which keeps the header ASCII and its angle brackets balanced.
    for (const char* from : {"a@例え.jp", "a@", "no-at-sign", "a@b>c.example"}) {
        const std::string id = newMessageId(from, now);
        EXPECT_TRUE(id.ends_with("@localhost>")) << from << " -> " << id;
    }
}

TEST(ComposeMessageData, BodiesThatAreNotShortAsciiAreBase64)
{
    struct Case {
        const char* name;
        std::string body;
        // Expected contents show that LF line ends are turned into CR LF before encoding, while a
        // bare CR is kept.
        std::string content;  // what the recipient decodes
    } cases[] = {
        {"chinese", "市電已恢復正常供電。\n.", "市電已恢復正常供電。\r\n."},
        {"bare carriage return", "a\rb", "a\rb"},
        {"line over 998 bytes", std::string(999, 'x'), std::string(999, 'x')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string data = composeMessageData({"a@example.com", {"b@example.org"}, "s", c.body},
                                              std::chrono::system_clock::now());
        ASSERT_NE(data.find("Content-Transfer-Encoding: base64\r\n"), std::string::npos);
        size_t bodyStart = data.find("\r\n\r\n") + 4;
        ASSERT_TRUE(data.ends_with("\r\n.\r\n"));
        // The body runs from after the blank line up to the 5-byte CR LF "." CR LF terminator.
        std::string encoded = data.substr(bodyStart, data.size() - 5 - bodyStart);
        std::string joined;
        for (const std::string& line : splitCrLf(encoded)) {
            // Base64 lines may be at most 76 characters.
            EXPECT_LE(line.size(), 76u);
            joined += line;
        }
        EXPECT_EQ(base64Decode(joined), c.content);
    }
}

}  // namespace
}  // namespace orvane::mail
