#pragma once

#include <asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace orvane::net {

struct HttpsGetOptions {
    // For everything from the name lookup to the last byte of the answer.
    std::chrono::milliseconds timeLimit{10'000};
    // A longer answer (header included) is refused rather than read on.
    size_t maxResponseBytes = 64 * 1024;
    // Trust anchors: the system's when absent, else only this PEM file's.
    std::optional<std::filesystem::path> caFile;
    std::string userAgent;
};

// Why an HTTPS read failed. `description()` is the text shown to the user.
struct HttpsGetError {
    enum class Kind {
        invalidAddress,       // detail: the address
        timedOut,
        connectionFailed,     // detail: the system's text
        certificateRejected,  // detail: the system's text with the reason
        httpStatus,           // detail: status code and reason, "404 Not Found"
        malformedResponse,
        responseTooLarge,
    };
    Kind kind = Kind::connectionFailed;
    std::string detail;

    std::string description() const;
    bool operator==(const HttpsGetError&) const = default;
};

// Reads `url` (https:// only) with one GET and returns the body of its
// 200 answer; any other status is an error, and redirections are not
// followed. The server's certificate must be trusted and name the host.
// Runs on the executor it is awaited on; a wait that outlasts the time
// limit ends with `timedOut` (a name lookup that hangs in the system's
// resolver is abandoned but ends only when the resolver gives up).
asio::awaitable<std::expected<std::string, HttpsGetError>> httpsGet(std::string url, HttpsGetOptions options);

}  // namespace orvane::net
