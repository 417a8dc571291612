#pragma once

#include "nut/NutVariables.h"

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// The client's side of NUT's network protocol (upsd on TCP 3493), free of
// I/O: the requests as lines, the replies read back, and the variables
// mapped to this monitor's own records.
namespace orvane::nut {

// An "ERR <code>" reply. The codes are NUT's own.
struct ServerError {
    std::string code;  // e.g. "UNKNOWN-UPS", "DATA-STALE", "ACCESS-DENIED"
    bool operator==(const ServerError&) const = default;
};

// A reply that is not what the request can be answered with.
struct ProtocolError {
    std::string line;
    bool operator==(const ProtocolError&) const = default;
};

using ReplyError = std::variant<ServerError, ProtocolError>;

// One request line ("\n"-terminated), its words quoted as needed.
std::string request(std::initializer_list<std::string_view> words);

// The reply to a one-line request ("OK", "OK TRACKING <id>", "OK
// STARTTLS"): its words after OK.
std::expected<std::vector<std::string>, ReplyError> readOk(std::string_view line);

// The reply to "GET NUMLOGINS <ups>": how many clients are logged in to
// the UPS (NUT's secondaries and primary).
std::expected<int, ReplyError> readNumLogins(std::string_view line, std::string_view upsName);
// The same from the reply's words; none when they are not that reply.
std::optional<int> numLoginsFromWords(const std::vector<std::string>& words, std::string_view upsName);

// Collects the lines of a LIST reply ("BEGIN LIST VAR ups" … "END LIST VAR
// ups") for one request, e.g. {"VAR", "ups"} or {"CMD", "ups"}.
class ListReader {
public:
    explicit ListReader(std::vector<std::string> what) : what_(std::move(what)) {}

    // Takes one reply line; the items (each item's words after the list's
    // own, e.g. {"ups.status", "OL"}) once the list has ended.
    std::optional<std::expected<std::vector<std::vector<std::string>>, ReplyError>> take(std::string_view line);

private:
    std::vector<std::string> what_;
    std::vector<std::vector<std::string>> items_;
    bool begun_ = false;
};

// A UPS as NUT's variables describe it, in this monitor's records. What the
// server does not report stays absent.
struct UpsReading {
    std::optional<protocol::UpsStatus> status;  // absent without ups.status
    std::optional<protocol::UpsInfo> identity;
    std::optional<protocol::UpsRating> rating;
    std::optional<double> batteryChargePercent;
    std::optional<double> runtimeSeconds;
    bool forcedShutdown = false;  // FSD: the primary is shutting everything down
    // The driver's delays of shutdown.return, in seconds: until the output
    // goes off (ups.delay.shutdown), and until it comes back
    // (ups.delay.start).
    std::optional<double> outputOffDelaySeconds;
    std::optional<double> outputRestoreDelaySeconds;
};

UpsReading readUps(const Variables& variables);

}  // namespace orvane::nut
