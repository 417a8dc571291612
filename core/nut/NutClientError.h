#pragma once

#include <string>

namespace orvane::nut {

// Why talking to a NUT server failed. `description()` is the user-facing
// text (a key of the translation table, then the detail as received).
struct NutClientError {
    enum class Kind {
        unreachable,        // name lookup or TCP connect failed; detail: the system's text
        timedOut,           // the server did not answer in time
        connectionLost,     // the server closed the connection
        tlsFailed,          // the TLS upgrade failed; detail: why (e.g. the certificate)
        loginNeedsTls,      // a password would go unencrypted to another machine
        loginRefused,       // wrong user name or password, or no upsmon right
        unknownUps,         // the server has no UPS of that name; detail: the name
        dataStale,          // the server's driver gives no fresh data
        commandNotListed,   // the server does not offer the command; detail: its name
        commandRefused,     // the server refused the command; detail: NUT's error code
        protocol,           // a reply this client cannot read; detail: the line
    };
    Kind kind = Kind::protocol;
    std::string detail;

    std::string description() const;
    bool operator==(const NutClientError&) const = default;
};

}  // namespace orvane::nut
