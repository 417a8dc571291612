/*
 * Splits an SMTP server's byte stream into whole replies, and reads which extensions an EHLO reply
 * offers. SmtpReplyReader keeps the bytes appended so far in buffer_ and the lines of the reply
 * under way in text_. next takes one CRLF-ended line at a time, makes it valid UTF-8, joins it to
 * text_, and hands the reply over when a line ends it. smtpExtensionsOf works on that joined text,
 * skipping its first line.
 */
#include "mail/SmtpReply.h"

#include "protocol/Text.h"

#include <algorithm>
#include <cctype>
#include <sstream>

namespace orvane::mail {

namespace {

// The first `n` characters (Unicode scalars) of a valid UTF-8 text; `count`
// tells how many there were.
std::string_view leadingCharacters(std::string_view s, size_t n, size_t& count)
{
    // The byte end of the count-th scalar bounds the prefix, so a multibyte character is never
    // cut; with no characters the prefix is empty.
    const auto scalars = protocol::text::utf8Scalars(s);
    count = std::min(n, scalars.size());
    return s.substr(0, count == 0 ? 0 : scalars[count - 1].end);
}

}  // namespace

SmtpExtensions smtpExtensionsOf(const std::string& reply)
{
    SmtpExtensions offered;
    // Starting at the first newline skips the reply's first line; each pass takes the text up to
    // the next newline, or to the end.
    size_t start = reply.find('\n');
    while (start != std::string::npos) {
        const size_t end = reply.find('\n', start + 1);
        std::string line =
            reply.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1);
        start = end;
        // A line under five characters, such as "250-", has no keyword after its code and
        // separator.
        if (line.size() < 5) {
            continue;
        }
        // Upper-casing lets "250-auth plain" match as well.
        for (char& c : line) {
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
        std::istringstream words(line.substr(4));
        std::string keyword;
        words >> keyword;
        if (keyword == "STARTTLS") {
            offered.startTls = true;
            continue;
        }
        std::string mechanism;
        // For "AUTH=PLAIN LOGIN" the first mechanism comes from the keyword; for a bare "AUTH" it
        // starts empty, which matches nothing.
        if (keyword.starts_with("AUTH=")) {
            mechanism = keyword.substr(5);
        } else if (keyword != "AUTH") {
            continue;
        }
        // Flags are only ever set, so a mechanism offered on any line counts.
        do {
            offered.authLogin = offered.authLogin || mechanism == "LOGIN";
            offered.authPlain = offered.authPlain || mechanism == "PLAIN";
        } while (words >> mechanism);
    }
    return offered;
}

std::optional<std::expected<SmtpReply, EmailNotifierError>> SmtpReplyReader::next()
{
    while (true) {
        const size_t end = buffer_.find("\r\n");
        if (end == std::string::npos) {
            // With no full line yet, an unfinished line past the limit is refused instead of
            // waiting for more bytes.
            if (buffer_.size() > maxReplyBytes) {
                return std::unexpected(EmailNotifierError::connectionFailed("伺服器回應過長"));
            }
            return std::nullopt;
        }
        const std::string line = protocol::text::sanitizedUtf8(std::string_view(buffer_).substr(0, end));
        buffer_.erase(0, end + 2);
        if (!text_.empty()) {
            text_ += '\n';
        }
        const size_t lineStart = text_.size();
        text_ += line;
        if (text_.size() > maxReplyBytes) {
            return std::unexpected(EmailNotifierError::connectionFailed("伺服器回應過長"));
        }
        size_t count = 0;
        const std::string_view lineText = std::string_view(text_).substr(lineStart);
        const std::string_view firstFour = leadingCharacters(lineText, 4, count);
        // A line ends the reply when it is shorter than four characters or
        // has a space after the code; anything else continues it.
        if (count < 4 || firstFour.back() == ' ') {
            // The code is taken from the last line only; moving text_ and clearing it leaves the
            // reader ready for the next reply.
            SmtpReply reply{.text = {}, .code = std::string(leadingCharacters(lineText, 3, count))};
            reply.text = std::move(text_);
            text_.clear();
            return reply;
        }
    }
}

void SmtpReplyReader::clear()
{
    buffer_.clear();
    text_.clear();
}

}  // namespace orvane::mail
