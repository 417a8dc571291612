#pragma once

#include "nut/NutVariables.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// NUT's driver socket protocol, free of I/O. The driver serves a local
// socket; NUT's upsd connects, asks for everything once (DUMPALL) and then
// follows the updates the driver sends on its own, and passes instant
// commands down. `DriverState` is what the driver knows; `DriverConnection`
// is one connected client's side of the conversation.
namespace orvane::nut {

struct DriverState {
    Variables variables;
    std::vector<std::string> commands;
    bool dataFresh = false;  // a status newer than the stale limit exists
};

// The lines (each ending in "\n") that bring a listener that holds `before`
// to `after`.
std::string changeLines(const DriverState& before, const DriverState& after);

// Everything, as the answer to DUMPALL: DATASTALE first when the data is
// stale, then the variables and commands, DATAOK when fresh, DUMPDONE.
std::string dumpLines(const DriverState& state);

// The result codes NUT's drivers report for an instant command.
enum class CommandResult { handled = 0, unknown = 1, invalid = 2, failed = 3, conversionFailed = 4 };

struct InstantCommandRequest {
    std::string name;
    std::optional<std::string> parameter;
    std::optional<std::string> trackingId;  // answer with `trackingLine` when present
    bool operator==(const InstantCommandRequest&) const = default;
};

// "TRACKING <id> <result>\n": the result of a tracked request.
std::string trackingLine(std::string_view trackingId, CommandResult result);

class DriverConnection {
public:
    // Longest line accepted from a client: 32 words of 512 characters, each
    // possibly quoted and escaped. A client that sends more without a line
    // break is not speaking the protocol and is dropped.
    static constexpr std::size_t maxLineBytes = 32 * (2 * 512 + 3);

    struct Output {
        std::string reply;                             // to this client
        std::vector<InstantCommandRequest> commands;  // to carry out, in order
        std::vector<std::string> notes;               // for the log: lines ignored and why
        bool close = false;                            // after `reply` is sent
    };

    // Takes bytes as they arrive (any split) and answers complete lines.
    Output receive(std::string_view bytes, const DriverState& state, std::string_view processId);

    // False after NOBROADCAST (or BROADCAST 0): updates go only to clients
    // that want them.
    bool wantsUpdates() const { return wantsUpdates_; }

private:
    void answer(std::string_view line, const DriverState& state, std::string_view processId, Output& out);

    std::string partial_;
    bool wantsUpdates_ = true;
};

}  // namespace orvane::nut
