// Connecting, disconnecting and automatic reconnection.

#include "controller/UpsPollController.h"

#include "platform/Log.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

namespace orvane::controller {

using protocol::UpsConnectionState;

namespace {

constexpr const char* connectingLabel = "連線中...";
constexpr const char* readingSuffix = "(讀取中...)";
constexpr const char* notConnectedLabel = "未連線";
constexpr const char* takenByServiceLabel = "UPS 由監控服務監控中";

constexpr auto reconnectInterval = std::chrono::seconds(3);
constexpr auto probeLimit = std::chrono::seconds(30);
constexpr auto probeInterval = std::chrono::milliseconds(300);
constexpr auto ratingLimit = std::chrono::seconds(20);
constexpr auto identityLimit = std::chrono::seconds(10);

}  // namespace

void UpsPollController::startAutoReconnectLoop()
{
    CancelToken token;
    autoReconnectLoopTask_ = token;
    asio::co_spawn(executor_, autoReconnectLoop(token, alive_), asio::detached);
}

asio::awaitable<void> UpsPollController::autoReconnectLoop(CancelToken token, std::weak_ptr<void> alive)
{
    ControllerClock& clock = clock_;
    while (!token.cancelled()) {
        co_await clock.sleep(reconnectInterval, token);
        if (token.cancelled() || alive.expired()) {
            co_return;
        }
        if (!connected_ && !connecting_ && !suppressAutoReconnect_) {
            co_await toggleConnectionAsync(false);
        }
    }
}

asio::awaitable<void> UpsPollController::toggleConnectionAsync(bool userInitiated)
{
    if (connected_) {
        // A toggle on a live connection is always the user's disconnect.
        disconnect(true);
        co_return;
    }
    if (connecting_) {
        co_return;
    }
    // Only a USB UPS can be the service's; a NUT server's is anyone's to watch.
    if (deviceTakenElsewhere_ && !settings_.usesNutServer() && deviceTakenElsewhere_()) {
        if (current_.connectionLabel != takenByServiceLabel) {
            reportState(UpsConnectionState::disconnected, takenByServiceLabel);
        }
        co_return;
    }
    connecting_ = true;
    if (userInitiated) {
        suppressAutoReconnect_ = false;
    }
    reportState(UpsConnectionState::connecting, connectingLabel);

    DeviceDiscovery& discovery = discovery_;
    auto search = [&discovery, kind = settings_.lastConnectedKind, vendorId = settings_.lastConnectedVendorId,
                   productId = settings_.lastConnectedProductId] {
        return discovery.connectToKnownDevice(kind, vendorId, productId);
    };
    std::expected<transport::DeviceConnection, transport::TransportError> found;
    // A search that ran while the source changed found the old source's UPS.
    uint64_t generation = 0;
    do {
        generation = sourceGeneration_;
        found = co_await runOnWorker(worker_, search);
        if (found && generation != sourceGeneration_) {
            found->transport->disconnect();
        }
    } while (generation != sourceGeneration_);

    if (!found) {
        resetConnectionStateToDisconnected();
        const CommandFailure failure = classifyFailure(found.error());
        // An automatic attempt on the USB bus fails silently, every few
        // seconds while no UPS is attached; a server's answer (unreachable,
        // login refused, no such UPS, stale) is shown, as it tells the user
        // what to mend.
        if (userInitiated || failure.explained) {
            reportMessage(connectFailureMessage(failure));
        } else {
            platform::log::debug("connection", "no UPS found: " + failure.description);
        }
        connecting_ = false;
        co_return;
    }

    co_await startConnection(std::move(*found));
    connecting_ = false;
}

// The device was found: the first status, the rating and the identity, then
// the poll loop. The state stays "connecting" until the first status.
asio::awaitable<void> UpsPollController::startConnection(transport::DeviceConnection found)
{
    const TransportPtr connection = found.transport;
    transport_ = connection;
    deviceLabel_ = found.label;
    current_.operations = connection->offeredOperations();
    openHistoryIfClosed();
    rememberHidDevice(*connection);

    connected_ = true;
    failures_.connected(clock_.steadyNow());
    evaluator_.connected();

    reportState(UpsConnectionState::connecting, deviceLabel_ + readingSuffix);
    reportMessage("");

    // First-status probe: polls 0.3 s apart until a status or 30 s.
    const SteadyTimePoint deadline = clock_.steadyNow() + probeLimit;
    while (clock_.steadyNow() < deadline && isCurrent(connection)) {
        co_await pollAsync();
        if (current_.status) {
            break;
        }
        co_await clock_.sleep(probeInterval);
    }

    // Rating and identity are asked for even when the probe saw no status;
    // the failure rules of the poll decide the connection's fate.
    if (isCurrent(connection)) {
        auto rating = [this](CancelToken token) { return queryUpsRatingAsync(token); };
        co_await withTimeout(ratingLimit, rating);
    }
    if (isCurrent(connection)) {
        auto identity = [this](CancelToken) { return queryUpsInfoAsync(); };
        co_await withTimeout(identityLimit, identity);
    }
    if (isCurrent(connection)) {
        schedulePollLoop();
    }
}

// The settings remember an HID device so that it is tried first next time;
// the file is written after each of the three fields.
void UpsPollController::rememberHidDevice(const transport::UpsTransport& transport)
{
    const auto hid = discovery_.hidIdentity(transport);
    if (!hid) {
        return;
    }
    updateSettings([](store::AppSettings& s) { s.lastConnectedKind = "hid"; });
    updateSettings([&](store::AppSettings& s) { s.lastConnectedVendorId = hid->vendorId; });
    updateSettings([&](store::AppSettings& s) { s.lastConnectedProductId = hid->productId; });
}

void UpsPollController::followUpsSource()
{
    ++sourceGeneration_;
    // Choosing a source is asking to watch it.
    suppressAutoReconnect_ = false;
    if (connected_) {
        tearDown();
    }
    // The auto-reconnect loop connects to the new source within seconds.
    reportMessage("");
}

void UpsPollController::disconnect(bool userInitiated)
{
    tearDown();
    if (userInitiated) {
        suppressAutoReconnect_ = true;
        // The user stopped the monitoring: a silence from now on is theirs,
        // not a lost contact.
        stopLostContactWatch();
    }
}

void UpsPollController::tearDown()
{
    if (pollLoopTask_) {
        pollLoopTask_->cancel();
        pollLoopTask_.reset();
    }
    if (transport_) {
        transport_->disconnect();
    }
    resetConnectionStateToDisconnected();
}

// The device label, the settings and the failure runs' start times stay.
void UpsPollController::resetConnectionStateToDisconnected()
{
    transport_.reset();
    connected_ = false;
    failures_.disconnected();
    evaluator_.connectionReset();
    switches_ = {};
    current_.status.reset();
    current_.identity = {};
    current_.reportedBatteryPercent.reset();
    current_.reportedRuntimeSeconds.reset();
    current_.operations = protocol::DeviceOperations::all();
    deriveFromStatus();
    if (upsInfoUpdated_) {
        upsInfoUpdated_();
    }
    if (upsRatingUpdated_) {
        upsRatingUpdated_();
    }
    reportState(UpsConnectionState::disconnected, notConnectedLabel);
}

}  // namespace orvane::controller
