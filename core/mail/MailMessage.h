#pragma once

#include <chrono>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::mail {

// One plain-text message as the notifier hands it to a sender. Addresses
// are bare (no display names, no angle brackets).
struct MailMessage {
    std::string from;
    std::vector<std::string> to;
    std::string subject;
    std::string body;

    bool operator==(const MailMessage&) const = default;
};

// The whole DATA payload of `message`: the header lines (From, To, Subject,
// Date, Message-ID, Content-Type, MIME-Version, Content-Transfer-Encoding),
// an empty line, the body, and the end-of-data sequence "\r\n.\r\n".
//
// The body is cut into lines at LF (a CR right before the LF belongs to the
// line break). Plain ASCII whose lines fit SMTP's 998-byte limit goes out as
// 7bit text; anything else (non-ASCII, control characters, long lines) is
// sent base64-encoded so that no server has to accept raw 8-bit data. Lines
// that start with "." are dot-stuffed. Line breaks in the subject are turned
// into spaces so nothing can be smuggled in as an extra header line.
std::string composeMessageData(const MailMessage& message, std::chrono::system_clock::time_point now);

// The subject as it appears after "Subject: ": unchanged when it is short
// printable ASCII, otherwise UTF-8 RFC 2047 encoded words ("=?UTF-8?B?...?=")
// of at most 75 characters, folded onto continuation lines. Line breaks
// become spaces first.
std::string encodeSubject(std::string_view subject);

// "Sun, 13 Dec 2026 22:40:34 +0800": English day and month names, the
// broken-down local time `local` and its offset from UTC in seconds.
std::string formatDateHeader(const std::tm& local, long utcOffsetSeconds);
// The same for `now` in the system's current time zone. Thread-safe.
std::string formatDateHeader(std::chrono::system_clock::time_point now);

// A Message-ID header value no other message has: "<time.random@domain>"
// with the domain of the sender's address (or "localhost" when that cannot
// stand in a header as it is). Many servers and spam filters mark a
// message without one. Thread-safe.
std::string newMessageId(std::string_view from, std::chrono::system_clock::time_point now);

// RFC 4648 base64, standard alphabet, padded, no line breaks.
std::string base64Encode(std::string_view bytes);

// True when the text holds a CR or an LF.
bool containsLineBreak(std::string_view text);

}  // namespace orvane::mail
