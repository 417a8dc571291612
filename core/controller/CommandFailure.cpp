/*
 * Turns a transport error, or a command that could not be built, into a CommandFailure once, and
 * builds the user-facing failure texts from that result. The kind comes from the first fixed
 * phrase found in the error's text. The unanswered, unsupported and explained flags come from the
 * error's concrete type, and the cable hint comes from a phrase. The message helpers only read a
 * failure that has already been classified.
 */
#include "controller/CommandFailure.h"

namespace orvane::controller {

namespace {

constexpr const char* deviceGonePhrase = "裝置沒有連線";
constexpr const char* readTimeoutPhrase = "請重新連接USB數據線";
constexpr const char* missingTerminatorPhrase = "沒有找到結尾的 <cr>";
constexpr const char* noAckPhrase = "UPS No Ack";
constexpr const char* cableHintPhrase = "請確認 UPS 的 USB 排線已正確插好";
constexpr const char* unsupportedText = "設備控制指令送出失敗,此功能目前還未支援";
constexpr const char* connectFailurePrefix = "連線失敗: ";

bool contains(const std::string& text, const char* phrase) { return text.find(phrase) != std::string::npos; }

}  // namespace

CommandFailure classifyFailure(const transport::TransportError& error)
{
    CommandFailure failure;
    failure.description = error.description();
    const std::string& text = failure.description;
    using Kind = CommandFailure::Kind;
    // Phrases are tested in order, so a text holding several takes the earliest. For example, a
    // text with both the device-gone and the no-ack phrase is deviceGone.
    failure.kind = contains(text, deviceGonePhrase)          ? Kind::deviceGone
                   : contains(text, readTimeoutPhrase)       ? Kind::readTimeout
                   : contains(text, missingTerminatorPhrase) ? Kind::missingTerminator
                   : contains(text, noAckPhrase)             ? Kind::noAck
                                                             : Kind::other;
    failure.unanswered = isTimeoutLikeError(error);
    // Any framing error of the indexed-string transport marks the command as one that transport
    // cannot carry, whatever its text says.
    failure.unsupported = error.as<transport::IndexedStringFramingError>() != nullptr;
    failure.cableHint = contains(text, cableHintPhrase);
    failure.explained = error.as<nut::NutClientError>() != nullptr;
    return failure;
}

CommandFailure classifyFailure(const protocol::MegatecCommandError& error)
{
    // A build error has no transport type and no phrase is read, so every flag stays false and the
    // kind stays other; only the text is kept.
    CommandFailure failure;
    failure.description = error.description();
    return failure;
}

bool isTimeoutLikeError(const transport::TransportError& error)
{
    // Only the read time-outs of the two USB transports count; any other error type gives false.
    if (const auto* hid = error.as<transport::CypressUsbHidError>()) {
        return hid->kind == transport::CypressUsbHidError::Kind::readTimeout;
    }
    if (const auto* strings = error.as<transport::IndexedStringUsbError>()) {
        return strings->kind == transport::IndexedStringUsbError::Kind::timedOut;
    }
    return false;
}

std::string deviceControlFailureMessage(std::string_view prefix, const CommandFailure& failure)
{
    // The unsupported case wins over the prefix, so the error's own text is not shown.
    if (failure.unsupported) {
        return unsupportedText;
    }
    return std::string(prefix) + failure.description;
}

std::string deviceControlFailureMessage(std::string_view prefix, const transport::TransportError& error)
{
    return deviceControlFailureMessage(prefix, classifyFailure(error));
}

std::string connectFailureMessage(const CommandFailure& failure)
{
    // With a cable hint, the fixed cable message replaces the error text entirely; otherwise the
    // fixed prefix is followed by the error's own text.
    return failure.cableHint ? std::string(cableFailureMessage) : connectFailurePrefix + failure.description;
}

}  // namespace orvane::controller
