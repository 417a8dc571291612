/*
 * Runs the controller's MegaTec commands against a UPS on a NUT server through NutClient. connect
 * opens the client and stores the server's instant-command list in offered_. sendCommand then
 * answers the status inquiry from a fresh variable read, cached in last_. It maps action commands
 * to instant commands through instantCommandFor and refuses those the server did not list. The
 * identity, rating, battery, delay and forced-shutdown queries all read last_, so they reflect the
 * most recent status inquiry; disconnect clears both caches. NutServerDiscovery builds and probes
 * a new transport for each connection.
 */
#include "nut/NutServerSource.h"

#include "nut/NutClientProtocol.h"
#include "protocol/MegatecCommands.h"
#include "protocol/Text.h"

namespace orvane::nut {

namespace {

namespace Megatec = protocol::MegatecCommands;

// Renders one status column: "@" when absent, the shortest text for a double, and plain decimal
// for an integer type.
template <class T>
std::string field(const std::optional<T>& value)
{
    if (!value) {
        return "@";
    }
    if constexpr (std::is_same_v<T, double>) {
        return protocol::text::formatShortest(*value);
    } else {
        return std::to_string(*value);
    }
}

// Strips one trailing carriage return so that error texts name the command without it.
std::string withoutCarriageReturn(std::string_view command)
{
    return std::string(command.ends_with('\r') ? command.substr(0, command.size() - 1) : command);
}

}  // namespace

NutServerTransport::NutServerTransport(NutClientOptions options) : client_(std::move(options)) {}

std::expected<void, transport::TransportError> NutServerTransport::connect()
{
    if (auto opened = client_.open(); !opened) {
        return std::unexpected(opened.error());
    }
    // If the command list cannot be read, the open client is closed again before the error is
    // returned, so connect does not leave a half-open connection.
    auto commands = client_.commands();
    if (!commands) {
        const NutClientError error = commands.error();
        client_.close();
        return std::unexpected(error);
    }
    // Kept as a set for the contains lookups in runCommand and offeredOperations.
    offered_ = std::set<std::string>(commands->begin(), commands->end());
    return {};
}

void NutServerTransport::disconnect()
{
    client_.close();
    offered_.clear();
    // Clearing last_ makes the next identity or rating query fetch anew instead of reporting
    // values from the earlier connection.
    last_.clear();
}

std::optional<NutServerTransport::InstantCommand> NutServerTransport::instantCommandFor(std::string_view command)
{
    if (command == Megatec::test10Seconds()) {
        return InstantCommand{"test.battery.start.quick", std::nullopt};
    }
    if (command == Megatec::testUntilBatteryLow()) {
        return InstantCommand{"test.battery.start.deep", std::nullopt};
    }
    if (command == Megatec::cancelTest()) {
        return InstantCommand{"test.battery.stop", std::nullopt};
    }
    if (command == Megatec::toggleBeeper()) {
        return InstantCommand{"beeper.toggle", std::nullopt};
    }
    if (command == Megatec::cancelShutdown()) {
        return InstantCommand{"shutdown.stop", std::nullopt};
    }
    // "S<delay>R<minutes>" and "S<delay>": the server's driver applies its
    // own delays (ups.delay.shutdown, ups.delay.start).
    if (command.starts_with('S') && command != Megatec::statusInquiry()) {
        // Any other command starting with 'S', except the status inquiry, is a shutdown. Only
        // whether it contains 'R' matters: "S05R0010" maps to shutdown.return and "S05" to
        // shutdown.stayoff.
        const bool restores = command.find('R') != std::string_view::npos;
        return InstantCommand{restores ? "shutdown.return" : "shutdown.stayoff", std::nullopt};
    }
    return std::nullopt;
}

std::string NutServerTransport::statusReply(const protocol::UpsStatus& s)
{
    // The eight flags are written as '1' or '0' in this fixed order, after the seven value
    // columns. The reply opens with "(" and has no trailing carriage return.
    std::string flags;
    for (bool flag : {s.utilityFailImmediate, s.batteryLow, s.bypassActive, s.upsFailed, s.upsTypeStandby,
                      s.testInProgress, s.shutdownActive, s.beeperOn}) {
        flags += flag ? '1' : '0';
    }
    return "(" + field(s.inputVoltage) + " " + field(s.inputFaultVoltage) + " " + field(s.outputVoltage) + " " +
           field(s.outputCurrentPercent) + " " + field(s.inputFrequency) + " " + field(s.batteryVoltage) + " " +
           field(s.temperature) + " " + flags;
}

std::expected<std::string, transport::TransportError> NutServerTransport::sendCommand(
    std::string_view command, std::optional<std::chrono::duration<double>> /*giveUpAfter*/)
{
    // A closed client fails at once with connectionLost instead of attempting a read; giveUpAfter
    // is not used.
    if (!client_.isOpen()) {
        return std::unexpected(NutClientError{NutClientError::Kind::connectionLost, {}});
    }
    return runCommand(command);
}

std::expected<std::string, transport::TransportError> NutServerTransport::runCommand(std::string_view command)
{
    using Kind = NutClientError::Kind;
    // Every status inquiry replaces last_, which the reported queries and forcedShutdownAnnounced
    // read. The cache is replaced before the status is checked, so it updates even when ups.status
    // is missing.
    if (command == Megatec::statusInquiry()) {
        auto variables = client_.variables();
        if (!variables) {
            return std::unexpected(variables.error());
        }
        last_ = std::move(*variables);
        const UpsReading reading = readUps(last_);
        if (!reading.status) {
            return std::unexpected(NutClientError{Kind::protocol, "ups.status"});
        }
        return statusReply(*reading.status);
    }
    // Asked through reportedIdentity and reportedRating instead.
    if (command == Megatec::upsInformation() || command == Megatec::upsRatingInformation()) {
        return std::unexpected(NutClientError{Kind::commandNotListed, withoutCarriageReturn(command)});
    }
    // A command with no instant command, and an instant command the server did not list, both fail
    // as commandNotListed without reaching the server. The error names the instant command when
    // there is one.
    const auto instant = instantCommandFor(command);
    if (!instant || !offered_.contains(instant->name)) {
        return std::unexpected(
            NutClientError{Kind::commandNotListed, instant ? instant->name : withoutCarriageReturn(command)});
    }
    if (auto ran = client_.instantCommand(instant->name, instant->value); !ran) {
        return std::unexpected(ran.error());
    }
    // MegaTec's action commands have no answer.
    return std::string();
}

std::optional<protocol::UpsInfo> NutServerTransport::reportedIdentity() { return lastReading().identity; }

std::optional<protocol::UpsRating> NutServerTransport::reportedRating() { return lastReading().rating; }

// What the last status inquiry read, or a fresh read before the first.
UpsReading NutServerTransport::lastReading()
{
    // Only an empty cache triggers a read; a failed read leaves it empty, so the next call tries
    // again.
    if (last_.empty()) {
        if (auto variables = client_.variables()) {
            last_ = std::move(*variables);
        }
    }
    return readUps(last_);
}

NutServerTransport::ReportedBattery NutServerTransport::reportedBattery() const
{
    // Being const, this never fetches, so before the first status inquiry it reads an empty cache.
    const UpsReading reading = readUps(last_);
    return {reading.batteryChargePercent, reading.runtimeSeconds};
}

std::optional<NutServerTransport::OwnOutputDelays> NutServerTransport::ownOutputDelays() const
{
    const UpsReading reading = readUps(last_);
    return OwnOutputDelays{reading.outputOffDelaySeconds, reading.outputRestoreDelaySeconds};
}

// An operation is offered when its representative command maps, through instantCommandFor, to an
// instant command the server listed at connect. Timed tests have no entry, so they are never
// offered.
protocol::DeviceOperations NutServerTransport::offeredOperations() const
{
    using Op = protocol::DeviceOperation;
    // A representative MegaTec command of each operation.
    const std::pair<Op, std::string> commands[] = {
        {Op::quickTest, Megatec::test10Seconds()},
        {Op::deepTest, Megatec::testUntilBatteryLow()},
        {Op::cancelTest, Megatec::cancelTest()},
        {Op::toggleBeeper, Megatec::toggleBeeper()},
        {Op::outputOff, *Megatec::shutdownAndRestore(1, 1)},
        {Op::outputOn, Megatec::cancelShutdown()},
    };
    protocol::DeviceOperations offered = protocol::DeviceOperations::none();
    for (const auto& [op, command] : commands) {
        const auto instant = instantCommandFor(command);
        if (instant && offered_.contains(instant->name)) {
            offered.add(op);
        }
    }
    return offered;
}

std::string NutServerDiscovery::label(const NutServerAddress& server) { return "NUT " + server.text(); }

// The preferred kind, vendor id and product id are ignored. Each call builds a fresh transport
// from the stored options and returns it only if probeTransport succeeds, labelled with the server
// address.
std::expected<transport::DeviceConnection, transport::TransportError> NutServerDiscovery::connectToKnownDevice(
    const std::optional<std::string>&, std::optional<int64_t>, std::optional<int64_t>)
{
    auto server = std::make_shared<NutServerTransport>(options_);
    if (auto probed = transport::probeTransport(*server); !probed) {
        return std::unexpected(probed.error());
    }
    return transport::DeviceConnection{server, label(options_.server)};
}

}  // namespace orvane::nut
