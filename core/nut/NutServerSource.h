#pragma once

#include "controller/DeviceDiscovery.h"
#include "nut/NutClient.h"
#include "nut/NutClientProtocol.h"
#include "transport/UpsTransport.h"

#include <set>
#include <string>

// A UPS on a NUT server as the controller's UPS source, beside the two USB
// transports: the server's variables answer the status inquiry and its
// instant commands carry the device commands, so the controller polls,
// records and decides exactly as it does for a UPS on the USB cable.
namespace orvane::nut {

// The MegaTec commands the controller sends, carried out on a NUT server.
// The status inquiry is answered from the server's variables in the
// MegaTec reply's layout, a value the server does not report as the
// protocol's "@" (absent); the identity and rating come whole from the
// variables (`reportedIdentity`, `reportedRating`) rather than through the
// MegaTec replies' fixed columns. A command the server does not offer fails
// without being sent.
//
// Threads: as every transport, one caller at a time; calls block.
class NutServerTransport final : public transport::UpsTransport {
public:
    explicit NutServerTransport(NutClientOptions options);

    std::expected<void, transport::TransportError> connect() override;
    void disconnect() override;
    std::expected<std::string, transport::TransportError> sendCommand(
        std::string_view command, std::optional<std::chrono::duration<double>> giveUpAfter) override;
    std::optional<protocol::UpsInfo> reportedIdentity() override;
    std::optional<protocol::UpsRating> reportedRating() override;
    bool forcedShutdownAnnounced() const override { return readUps(last_).forcedShutdown; }
    ReportedBattery reportedBattery() const override;
    // The server's ups.delay.shutdown and ups.delay.start of the last status
    // inquiry: its driver applies them to shutdown.return.
    std::optional<OwnOutputDelays> ownOutputDelays() const override;
    // Those whose instant commands the server listed at connect; never a
    // timed self-test, which NUT has no instant command for.
    protocol::DeviceOperations offeredOperations() const override;

    // The instant command that carries a MegaTec device command; none for a
    // command NUT has no instant command for (a test of N minutes).
    struct InstantCommand {
        std::string name;
        std::optional<std::string> value;
        bool operator==(const InstantCommand&) const = default;
    };
    static std::optional<InstantCommand> instantCommandFor(std::string_view megatecCommand);
    // The MegaTec status reply that says what `status` says.
    static std::string statusReply(const protocol::UpsStatus& status);

private:
    std::expected<std::string, transport::TransportError> runCommand(std::string_view command);
    UpsReading lastReading();

    NutClient client_;
    std::set<std::string> offered_;  // the server's instant commands, read at connect
    Variables last_;                 // the variables of the last status inquiry
};

// Finds the UPS on the configured NUT server: the "search" is one
// connection and one status read. Its label names the server.
class NutServerDiscovery final : public controller::DeviceDiscovery {
public:
    explicit NutServerDiscovery(NutClientOptions options) : options_(std::move(options)) {}

    std::expected<transport::DeviceConnection, transport::TransportError> connectToKnownDevice(
        const std::optional<std::string>& preferredKind, std::optional<int64_t> preferredVendorId,
        std::optional<int64_t> preferredProductId) override;
    std::optional<HidIdentity> hidIdentity(const transport::UpsTransport&) override { return std::nullopt; }
    // A UPS on a server is "attached" as long as the server can be reached;
    // its absence shows as failed polls.
    bool isDevicePresent(const transport::UpsTransport&) override { return true; }

    // "NUT ups@host".
    static std::string label(const NutServerAddress& server);

private:
    NutClientOptions options_;
};

}  // namespace orvane::nut
