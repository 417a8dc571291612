#include "net/Http.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace orvane::net {

namespace {

bool startsWithNoCase(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size()
           && std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
                  // Casting to unsigned char keeps tolower defined for bytes above 0x7f; the
                  // comparison is per byte, ASCII only.
                  return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
              });
}

// Equal sizes turn the prefix test into full equality.
bool equalsNoCase(std::string_view a, std::string_view b) { return a.size() == b.size() && startsWithNoCase(a, b); }

std::string_view trimmed(std::string_view s)
{
    const auto first = s.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    // Only spaces and tabs are trimmed; an all-blank text gives an empty view.
    return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

template <typename Number>
bool parseNumber(std::string_view text, Number& value, int base = 10)
{
    if (text.empty()) {
        return false;
    }
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    // The whole text must be a number in the base: "12 " or "12a" fails, and so does a value out
    // of the target type's range.
    return ec == std::errc{} && end == text.data() + text.size();
}

// Where the chunks of a chunked body stand.
struct Chunks {
    HttpParse::Outcome outcome = HttpParse::Outcome::incomplete;
    std::string body;
};

// Walks size line, data and CRLF per chunk; running out of bytes returns the default incomplete
// outcome, e.g. "5\r\nhello\r\n0\r\n\r\n" gives "hello" and complete.
Chunks decodeChunks(std::string_view bytes)
{
    Chunks result;
    size_t pos = 0;
    while (true) {
        const size_t eol = bytes.find("\r\n", pos);
        if (eol == std::string_view::npos) {
            return result;
        }
        std::string_view sizeField = bytes.substr(pos, eol - pos);
        // Chunk extensions after ';' are dropped; at most eight hex digits keep the size below
        // 2^32, so pos + size + 2 cannot overflow.
        sizeField = trimmed(sizeField.substr(0, sizeField.find(';')));
        size_t size = 0;
        if (sizeField.size() > 8 || !parseNumber(sizeField, size, 16)) {
            result.outcome = HttpParse::Outcome::malformed;
            return result;
        }
        pos = eol + 2;
        if (size == 0) {
            // Trailer fields, if any, end with an empty line.
            while (true) {
                const size_t end = bytes.find("\r\n", pos);
                if (end == std::string_view::npos) {
                    return result;
                }
                if (end == pos) {
                    result.outcome = HttpParse::Outcome::complete;
                    return result;
                }
                pos = end + 2;
            }
        }
        // The chunk's data and its closing CRLF must both have arrived.
        if (bytes.size() < pos + size + 2) {
            return result;
        }
        if (bytes.substr(pos + size, 2) != "\r\n") {
            result.outcome = HttpParse::Outcome::malformed;
            return result;
        }
        result.body.append(bytes.substr(pos, size));
        pos += size + 2;
    }
}

}  // namespace

std::optional<HttpsAddress> parseHttpsAddress(std::string_view url)
{
    constexpr std::string_view scheme = "https://";
    // Any byte at or below 0x20 or DEL is refused, since a space, CR or LF would alter the request
    // line.
    if (!startsWithNoCase(url, scheme)
        || std::any_of(url.begin(), url.end(), [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f; })) {
        return std::nullopt;
    }
    std::string_view rest = url.substr(scheme.size());
    // The fragment is dropped; it is never sent.
    rest = rest.substr(0, rest.find('#'));
    const size_t authorityEnd = rest.find_first_of("/?");
    std::string_view authority = rest.substr(0, authorityEnd);
    std::string_view target = authorityEnd == std::string_view::npos ? std::string_view{} : rest.substr(authorityEnd);
    if (authority.find('@') != std::string_view::npos) {
        return std::nullopt;
    }

    HttpsAddress address;
    std::string_view portText;
    bool bracketed = false;
    // "[::1]:8443" gives host "::1" and port text "8443"; after the bracket only ":port" is
    // accepted, and "[::1]:" is refused.
    if (!authority.empty() && authority.front() == '[') {
        const size_t close = authority.find(']');
        if (close == std::string_view::npos) {
            return std::nullopt;
        }
        address.host = authority.substr(1, close - 1);
        std::string_view after = authority.substr(close + 1);
        if (!after.empty() && (after.front() != ':' || (portText = after.substr(1)).empty())) {
            return std::nullopt;
        }
        bracketed = true;
    } else {
        // The first colon splits host from port: "h:" is refused and "h:1:2" fails as a port.
        const size_t colon = authority.find(':');
        address.host = authority.substr(0, colon);
        if (colon != std::string_view::npos && (portText = authority.substr(colon + 1)).empty()) {
            return std::nullopt;
        }
    }
    if (address.host.empty()) {
        return std::nullopt;
    }
    // The port is parsed into uint16_t, so 65536 fails as out of range; 0 is refused, and an
    // absent port keeps 443.
    if (!portText.empty() && (!parseNumber(portText, address.port) || address.port == 0)) {
        return std::nullopt;
    }
    address.target = target.empty() ? std::string("/") : target.front() == '?' ? "/" + std::string(target)
                                                                               : std::string(target);
    // "h:443" gives Host "h"; "[::1]:8443" gives "[::1]:8443".
    address.hostHeader = bracketed ? "[" + address.host + "]" : address.host;
    if (address.port != 443) {
        address.hostHeader += ":" + std::to_string(address.port);
    }
    return address;
}

std::string httpGetRequest(const HttpsAddress& address, std::string_view userAgent)
{
    std::string request = "GET " + address.target + " HTTP/1.1\r\nHost: " + address.hostHeader + "\r\n";
    if (!userAgent.empty()) {
        request += "User-Agent: " + std::string(userAgent) + "\r\n";
    }
    request += "Accept: */*\r\nConnection: close\r\n\r\n";
    return request;
}

std::string httpPostRequest(const HttpsAddress& address, std::string_view userAgent, std::string_view contentType,
                            const std::vector<std::pair<std::string, std::string>>& headers, std::string_view body)
{
    std::string request = "POST " + address.target + " HTTP/1.1\r\nHost: " + address.hostHeader + "\r\n";
    if (!userAgent.empty()) {
        request += "User-Agent: " + std::string(userAgent) + "\r\n";
    }
    for (const auto& [name, value] : headers) {
        request += name + ": " + value + "\r\n";
    }
    // Content-Length is the body's size in bytes.
    request += "Content-Type: " + std::string(contentType) + "\r\nContent-Length: " + std::to_string(body.size()) +
               "\r\nConnection: close\r\n\r\n";
    request += body;
    return request;
}

HttpParse parseHttpResponse(std::string_view bytes, bool peerClosed)
{
    using Outcome = HttpParse::Outcome;
    // Returned wherever more bytes are needed; once the peer has closed, no more can come.
    const HttpParse unfinished{peerClosed ? Outcome::malformed : Outcome::incomplete, {}};
    const size_t headerEnd = bytes.find("\r\n\r\n");
    if (headerEnd == std::string_view::npos) {
        return unfinished;
    }
    // The header keeps the CRLF of its last field, so every field line below ends in CRLF and the
    // search at 424 always finds one.
    const std::string_view header = bytes.substr(0, headerEnd + 2);
    const std::string_view body = bytes.substr(headerEnd + 4);

    // "HTTP/1.1 200 OK": version, a three-digit code, an optional reason.
    const size_t statusEnd = header.find("\r\n");
    const std::string_view statusLine = header.substr(0, statusEnd);
    HttpParse parse;
    // In "HTTP/1.1 200 OK", index 7 is the minor version, 8 a space, 9 to 11 the code, and 12 a
    // space or the end; "HTTP/1.1 200" is accepted with an empty reason.
    if (statusLine.size() < 12 || !statusLine.starts_with("HTTP/1.") || !std::isdigit(static_cast<unsigned char>(statusLine[7]))
        || statusLine[8] != ' ' || !parseNumber(statusLine.substr(9, 3), parse.response.status)
        || parse.response.status < 100 || (statusLine.size() > 12 && statusLine[12] != ' ')) {
        return {Outcome::malformed, {}};
    }
    // The min keeps substr in range for a twelve-character line.
    parse.response.reason = trimmed(statusLine.substr(std::min<size_t>(statusLine.size(), 13)));

    bool chunked = false;
    std::optional<size_t> contentLength;
    size_t pos = statusEnd + 2;
    while (pos < header.size()) {
        const size_t eol = header.find("\r\n", pos);
        const std::string_view line = header.substr(pos, eol - pos);
        pos = eol + 2;
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0) {
            return {Outcome::malformed, {}};
        }
        const std::string_view name = line.substr(0, colon);
        const std::string_view value = trimmed(line.substr(colon + 1));
        if (equalsNoCase(name, "Transfer-Encoding")) {
            // Chunked only counts as the last coding applied.
            const size_t comma = value.rfind(',');
            // "gzip, chunked" counts as chunked, "chunked, gzip" does not; a later
            // Transfer-Encoding field replaces an earlier one.
            chunked = equalsNoCase(trimmed(comma == std::string_view::npos ? value : value.substr(comma + 1)), "chunked");
        } else if (equalsNoCase(name, "Content-Length")) {
            size_t length = 0;
            // Repeated Content-Length fields must agree, else the length is ambiguous.
            if (!parseNumber(value, length) || (contentLength && *contentLength != length)) {
                return {Outcome::malformed, {}};
            }
            contentLength = length;
        }
    }

    parse.outcome = Outcome::complete;
    // Any status but 200 is complete at the end of its header, with an empty body.
    if (parse.response.status != 200) {
        return parse;
    }
    // Chunked coding takes precedence over any Content-Length.
    if (chunked) {
        Chunks chunks = decodeChunks(body);
        if (chunks.outcome != Outcome::complete) {
            return chunks.outcome == Outcome::malformed ? HttpParse{Outcome::malformed, {}} : unfinished;
        }
        parse.response.body = std::move(chunks.body);
    } else if (contentLength) {
        if (body.size() < *contentLength) {
            return unfinished;
        }
        // Bytes beyond the declared length are ignored.
        parse.response.body = body.substr(0, *contentLength);
    } else if (peerClosed) {
        parse.response.body = body;
    } else {
        return unfinished;
    }
    return parse;
}

}  // namespace orvane::net
