#pragma once

#include "protocol/MegatecCommands.h"
#include "transport/UpsTransport.h"

#include <string>
#include <string_view>

namespace orvane::controller {

// What a failed command (or a failed device search) means to the
// controller, decided once from the error. Some of it is told by the
// error's type, some only by fixed phrases in its text: those phrases are
// part of the transports' contract, and this is the one place that reads
// them.
struct CommandFailure {
    // Read from the text, in this order of precedence.
    enum class Kind {
        deviceGone,         // "裝置沒有連線"
        readTimeout,        // "請重新連接USB數據線"
        missingTerminator,  // "沒有找到結尾的 <cr>"
        noAck,              // "UPS No Ack"
        other,
    };
    Kind kind = Kind::other;
    // A read time-out of either transport (by type). MegaTec action
    // commands are not answered, so for them this means "sent".
    bool unanswered = false;
    // A command the string-descriptor transport cannot carry.
    bool unsupported = false;
    // The text asks the user to check the USB cable (a failed search).
    bool cableHint = false;
    // The error's own text says what to mend better than the generic
    // texts do (a NUT server's answer: unreachable, login refused, no such
    // UPS, stale data).
    bool explained = false;
    // The error's own text, for messages.
    std::string description;

    bool operator==(const CommandFailure&) const = default;
};

CommandFailure classifyFailure(const transport::TransportError& error);
// A command that could not even be built (a minute count out of range).
CommandFailure classifyFailure(const protocol::MegatecCommandError& error);

// A read time-out of either transport (action commands are not answered,
// so such a time-out means "sent").
bool isTimeoutLikeError(const transport::TransportError& error);

// The text of a failed device command: `prefix` + the error's text, or the
// fixed "not supported" text for a command the string-descriptor transport
// cannot carry.
std::string deviceControlFailureMessage(std::string_view prefix, const CommandFailure& failure);
std::string deviceControlFailureMessage(std::string_view prefix, const transport::TransportError& error);

// Shown both when a connection fails on the cable and when the device goes
// away while polled.
inline constexpr const char* cableFailureMessage = "連線失敗(請確認 UPS 的 USB 排線已正確插好)";

// The message of a device search the user started that failed.
std::string connectFailureMessage(const CommandFailure& failure);

}  // namespace orvane::controller
