#pragma once

#include "nut/NutClientError.h"
#include "protocol/DeviceOperations.h"
#include "protocol/UpsInfo.h"
#include "protocol/UpsRating.h"
#include "protocol/UpsStatus.h"
#include "transport/CypressUsbHidError.h"
#include "transport/IndexedStringFraming.h"
#include "transport/IndexedStringUsbError.h"

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace orvane::transport {

// Any failure a transport (or a discovery probe, whose status reply may not
// parse) can report. The description is the wrapped error's text.
struct TransportError {
    using Variant = std::variant<CypressUsbHidError, IndexedStringUsbError, IndexedStringFramingError,
                                 protocol::UpsStatus::ParseError, nut::NutClientError>;
    Variant error;

    TransportError(CypressUsbHidError e) : error(std::move(e)) {}
    TransportError(IndexedStringUsbError e) : error(std::move(e)) {}
    TransportError(IndexedStringFramingError e) : error(std::move(e)) {}
    TransportError(protocol::UpsStatus::ParseError e) : error(std::move(e)) {}
    TransportError(nut::NutClientError e) : error(std::move(e)) {}

    template <class T>
    const T* as() const
    {
        return std::get_if<T>(&error);
    }

    std::string description() const;
    bool operator==(const TransportError&) const = default;
};

// How the monitoring controller talks to a UPS: open, one command and its
// reply line, close. Implementations are held in std::shared_ptr and compared
// by object identity (the controller detects a replaced connection that way).
//
// Every call blocks its caller; one caller at a time (the controller's
// serial context, or the discovery worker while connecting). Not safe for
// concurrent use. Waits run on the transport's TransportClock.
class UpsTransport {
public:
    virtual ~UpsTransport() = default;

    // Opens the device. Only called on a disconnected transport.
    virtual std::expected<void, TransportError> connect() = 0;
    // Closes the device. Never fails; safe in any state, also repeatedly.
    // Owners disconnect a transport before they drop it.
    virtual void disconnect() = 0;
    // Sends one MegaTec command (ending in a carriage return) and returns the
    // reply line without its carriage return. `giveUpAfter` bounds internal
    // retries; an implementation may ignore it.
    virtual std::expected<std::string, TransportError> sendCommand(
        std::string_view command, std::optional<std::chrono::duration<double>> giveUpAfter = std::nullopt) = 0;

    // What the transport knows of the UPS without the MegaTec inquiries, and
    // whole: a NUT server reports the maker, model, firmware and nominal
    // values among its variables, where the MegaTec replies hold fixed
    // columns. None: ask the UPS. A nominal value the source does not
    // report is zero in the rating.
    virtual std::optional<protocol::UpsInfo> reportedIdentity() { return std::nullopt; }
    virtual std::optional<protocol::UpsRating> reportedRating() { return std::nullopt; }
    // Whether the last status came with word that the UPS's power will be
    // cut for every computer it feeds (NUT's FSD, raised by the primary).
    virtual bool forcedShutdownAnnounced() const { return false; }

    // The battery as the UPS itself reports it with the last status (a NUT
    // server's battery.charge and battery.runtime); absent values were not
    // reported. The controller's own estimates stand where these are absent.
    struct ReportedBattery {
        std::optional<double> chargePercent;
        std::optional<double> runtimeSeconds;
        bool operator==(const ReportedBattery&) const = default;
    };
    virtual ReportedBattery reportedBattery() const { return {}; }
    // The delays of an output-off command when the UPS's side applies its
    // own instead of those the command carries (a NUT server's driver), in
    // seconds, each absent when it is not reported; none when the command's
    // own delays apply.
    struct OwnOutputDelays {
        std::optional<double> offSeconds;
        std::optional<double> restoreSeconds;
        bool operator==(const OwnOutputDelays&) const = default;
    };
    virtual std::optional<OwnOutputDelays> ownOutputDelays() const { return std::nullopt; }
    // The device operations this connection carries out; read once it is
    // connected.
    virtual protocol::DeviceOperations offeredOperations() const { return protocol::DeviceOperations::all(); }
};

}  // namespace orvane::transport
