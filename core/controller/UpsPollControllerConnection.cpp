// Connecting, disconnecting and automatic reconnection.

#include "controller/UpsPollController.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

namespace orvane::controller {

using protocol::UpsConnectionState;

namespace {

constexpr const char* connectingLabel = "連線中...";
constexpr const char* readingSuffix = "(讀取中...)";
constexpr const char* notConnectedLabel = "未連線";
constexpr const char* cableHint = "請確認 UPS 的 USB 排線已正確插好";
constexpr const char* connectFailurePrefix = "連線失敗: ";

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
        co_await clock.sleep(seconds(3), token);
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
    auto found = co_await runOnWorker(worker_, search);

    if (!found) {
        resetConnectionStateToDisconnected();
        if (userInitiated) {
            const std::string text = found.error().description();
            reportMessage(text.find(cableHint) != std::string::npos ? std::string(cableFailureMessage)
                                                                    : connectFailurePrefix + text);
        }
        connecting_ = false;
        co_return;
    }

    const TransportPtr connection = found->transport;
    transport_ = connection;
    deviceLabel_ = found->label;
    openHistoryIfClosed();
    rememberHidDevice(*connection);

    connected_ = true;
    connectGraceUntil_ = clock_.steadyNow() + seconds(60);
    firstPollSucceeded_ = false;
    consecutivePollFailures_ = 0;
    softFailureStreakStartedAt_.reset();
    hasResetSinceLastSuccess_ = false;
    noResponseStreakStartedAt_.reset();
    lastMetricLogTime_.reset();

    reportState(UpsConnectionState::connecting, deviceLabel_ + readingSuffix);
    reportMessage("");

    // First-status probe: up to 30 s of polls, 0.3 s apart.
    const SteadyTimePoint deadline = clock_.steadyNow() + seconds(30);
    while (clock_.steadyNow() < deadline && isCurrent(connection)) {
        co_await pollAsync();
        if (firstPollSucceeded_) {
            break;
        }
        co_await clock_.sleep(seconds(0.3));
    }

    // Rating and identity are asked for even when the probe saw no status;
    // the failure rules of the poll decide the connection's fate.
    if (isCurrent(connection)) {
        auto rating = [this](CancelToken token) { return queryUpsRatingAsync(token); };
        co_await withTimeout(seconds(20), rating);
    }
    if (isCurrent(connection)) {
        auto identity = [this](CancelToken) { return queryUpsInfoAsync(); };
        co_await withTimeout(seconds(10), identity);
    }
    if (isCurrent(connection)) {
        schedulePollLoop();
    }
    connecting_ = false;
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

void UpsPollController::resetConnectionStateToDisconnected()
{
    transport_.reset();
    connected_ = false;
    firstPollSucceeded_ = false;
    consecutivePollFailures_ = 0;
    previousStatus_.reset();
    selfTestRunStart_.reset();
    selfTestGraceUntil_.reset();
    batteryLowTestActive_ = false;
    batteryLowTestStartedAt_.reset();
    beeperToggleInFlight_ = false;
    powerToggleInFlight_ = false;
    upsModel_.clear();
    upsVersionText_.clear();
    ratedVoltage_.reset();
    ratedCurrent_.reset();
    ratedBatteryVoltage_.reset();
    ratedFrequency_.reset();
    if (upsInfoUpdated_) {
        upsInfoUpdated_();
    }
    if (upsRatingUpdated_) {
        upsRatingUpdated_();
    }
    reportState(UpsConnectionState::disconnected, notConnectedLabel);
}

}  // namespace orvane::controller

