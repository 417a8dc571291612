#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane::net {

// The pieces of an https:// address a request needs.
struct HttpsAddress {
    std::string host;    // name or address literal, without IPv6 brackets
    uint16_t port = 443;
    std::string target;  // path and query, at least "/"
    std::string hostHeader;  // the Host field: host (bracketed for IPv6) and a port other than 443

    bool operator==(const HttpsAddress&) const = default;
};

// An https:// address split for a request; none for anything else
// (another scheme, user information, a bad port, blanks or control
// characters, which would change the request).
std::optional<HttpsAddress> parseHttpsAddress(std::string_view url);

// The GET request for `address`, asking the server to close the connection
// after its answer.
std::string httpGetRequest(const HttpsAddress& address, std::string_view userAgent);

// A POST request for `address` carrying `body` of `contentType`, with the
// caller's `headers` as they are (their names and values checked by whoever
// accepted them: no line breaks), asking the server to close the
// connection after its answer.
std::string httpPostRequest(const HttpsAddress& address, std::string_view userAgent, std::string_view contentType,
                            const std::vector<std::pair<std::string, std::string>>& headers, std::string_view body);

// An HTTP/1.x response read from the bytes received so far, free of I/O.
struct HttpResponse {
    int status = 0;
    std::string reason;
    std::string body;  // decoded from chunks when sent in chunks; empty unless status is 200

    bool operator==(const HttpResponse&) const = default;
};

struct HttpParse {
    enum class Outcome { incomplete, complete, malformed };
    Outcome outcome = Outcome::incomplete;
    HttpResponse response;  // only for complete
};

// `peerClosed`: no more bytes will come, so a body without a length ends
// here and anything unfinished is malformed. An answer other than 200 is
// complete as soon as its header is, its body unread.
HttpParse parseHttpResponse(std::string_view bytes, bool peerClosed);

}  // namespace orvane::net
