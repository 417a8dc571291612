#pragma once

#include <expected>
#include <string>

namespace orvane::mail {

// The one error of the e-mail subsystem. `description()` is shown to the
// user as is, in every interface language. No case ever carries the SMTP
// password.
class EmailNotifierError {
public:
    enum class Kind {
        invalidFromAddress,  // payload: the rejected address
        invalidToAddress,    // payload: the rejected address
        connectionFailed,    // payload: detail text
        smtpError,           // payload: the whole text
        missingHost,
        missingRecipient,
        missingUsername,
        timedOut,
        startTlsUnavailable,  // encryption was required but the server offers no STARTTLS
        insecureLoginRefused,  // no encryption and a host that is not this machine
    };

    static EmailNotifierError invalidFromAddress(std::string address) { return {Kind::invalidFromAddress, std::move(address)}; }
    static EmailNotifierError invalidToAddress(std::string address) { return {Kind::invalidToAddress, std::move(address)}; }
    static EmailNotifierError connectionFailed(std::string detail) { return {Kind::connectionFailed, std::move(detail)}; }
    static EmailNotifierError smtpError(std::string text) { return {Kind::smtpError, std::move(text)}; }
    static EmailNotifierError missingHost() { return {Kind::missingHost, {}}; }
    static EmailNotifierError missingRecipient() { return {Kind::missingRecipient, {}}; }
    static EmailNotifierError missingUsername() { return {Kind::missingUsername, {}}; }
    static EmailNotifierError timedOut() { return {Kind::timedOut, {}}; }
    static EmailNotifierError startTlsUnavailable() { return {Kind::startTlsUnavailable, {}}; }
    static EmailNotifierError insecureLoginRefused() { return {Kind::insecureLoginRefused, {}}; }

    Kind kind() const { return kind_; }
    // The address, detail or text the case carries; empty for the others.
    const std::string& payload() const { return payload_; }
    std::string description() const;

    bool operator==(const EmailNotifierError&) const = default;

private:
    EmailNotifierError(Kind kind, std::string payload) : kind_(kind), payload_(std::move(payload)) {}

    Kind kind_;
    std::string payload_;
};

using MailResult = std::expected<void, EmailNotifierError>;

// The detail of `connectionFailed` when the server closes the connection in
// the middle of a reply.
inline constexpr const char* kServerClosedEarly = "伺服器提早關閉連線";
// Start of every `smtpError` raised for an unexpected reply code.
inline constexpr const char* kUnexpectedReplyPrefix = "SMTP 伺服器回應非預期的狀態碼: ";

}  // namespace orvane::mail
