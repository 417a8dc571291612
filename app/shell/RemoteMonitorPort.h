#pragma once

#include "channel/ChannelClient.h"
#include "shell/MonitorPort.h"
#include "store/DataLogger.h"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace orvane::app {

// The monitoring service's monitor, through its control channel: what it
// reports comes to the callbacks, what the pages ask goes to the service,
// which alone writes the files and touches the UPS. While the service is
// gone the connection label says so and the channel is tried again every
// few seconds.
//
// Threads: the callbacks and completions run on the port's own thread
// (the channel's), like the controller's context of PollControllerPort.
//
// The channel is tried from construction on, so the greeting and what the
// service sends with it may come before the window has set its callbacks:
// a callback, when set, is told at once the state it would have been told
// already (the connection, the latest snapshot, the message line and an
// open shutdown warning).
class RemoteMonitorPort final : public MonitorPort {
public:
    // `retryInterval`: how long after losing the service the channel is
    // tried again.
    explicit RemoteMonitorPort(std::filesystem::path socket,
                               std::chrono::milliseconds retryInterval = std::chrono::seconds(3));
    ~RemoteMonitorPort() override;

    void setConnectionStateChanged(
        std::function<void(protocol::UpsConnectionState, std::string label)> callback) override;
    void setStatusUpdated(std::function<void(controller::MonitorSnapshot)> callback) override;
    void setMessageChanged(std::function<void(std::string)> callback) override;
    void setUpsInfoUpdated(std::function<void()> callback) override;
    void setUpsRatingUpdated(std::function<void()> callback) override;
    void setThresholdWarningTriggered(std::function<void(std::string)> callback) override;
    void setBatteryVoltageCriticalTriggered(std::function<void(std::string)> callback) override;
    void setAutoShutdownTriggered(
        std::function<void(std::string reason, bool hibernate, int graceSeconds, Decision decision)> callback) override;
    void setAutoShutdownWithdrawn(std::function<void()> callback) override;

    void toggleConnection(bool userInitiated) override;
    void readIdentity(std::function<void(IdentityValues)> done) override;
    // The service's history, open read-only; none until the service has
    // named it, or while it cannot be read (the message line has said why).
    // Any thread.
    store::DataLogger* dataLogger() override { return history_.load(std::memory_order_acquire); }

    void triggerSelfTest10Seconds(std::function<void()> done) override;
    void triggerSelfTestMinutes(int minutes, std::function<void()> done) override;
    void triggerSelfTestUntilBatteryLow(std::function<void()> done) override;
    void cancelSelfTest(std::function<void()> done) override;
    void toggleBeeper(std::function<void(bool confirmed)> done) override;
    void togglePower(std::function<void(bool confirmed)> done) override;

    void readSchedules(std::function<void(store::ScheduleStore)> done) override;
    void updateSchedules(std::function<void(store::ScheduleStore&)> change) override;
    void readSettings(std::function<void(store::AppSettings, mail::PasswordLocation)> done) override;
    void updateSettings(std::function<void(store::AppSettings&)> change) override;
    void sendTestEmail(const store::AppSettings& settings, std::function<void(mail::SendOutcome)> done) override;

private:
    // A reply, or none when the connection ended first.
    using Answer = std::function<void(const nlohmann::json* reply)>;

    void connected(const channel::Greeting& greeting);
    // Opens the history at `path` for the pages, or keeps the one open there.
    void openHistory(const std::string& path);
    void received(const channel::Message& message);
    void disconnected(const std::string& refusal);
    void notice(const nlohmann::json& body);
    // Report to the callback, and keep for one set later.
    void reportConnection(protocol::UpsConnectionState state, std::string label);
    void reportMessage(std::string text);
    // The open warning (`warning_`) to the callback.
    void reportWarning();
    void request(std::string op, nlohmann::json body, Answer answer);
    void deviceOperation(std::string op, nlohmann::json body, std::function<void(bool confirmed)> done);
    // Runs `step` once every earlier one has called its `finished`: reads
    // and changes of the files take effect in the order of the calls.
    void inTurn(std::function<void(std::function<void()> finished)> step);
    void nextInTurn();
    void onThread(std::function<void()> job);

    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    std::shared_ptr<channel::ChannelClient> client_;

    // On the port's thread only.
    std::function<void(protocol::UpsConnectionState, std::string)> connectionStateChanged_;
    std::function<void(controller::MonitorSnapshot)> statusUpdated_;
    std::function<void(std::string)> messageChanged_;
    std::function<void()> upsInfoUpdated_;
    std::function<void()> upsRatingUpdated_;
    std::function<void(std::string)> thresholdWarningTriggered_;
    std::function<void(std::string)> batteryVoltageCriticalTriggered_;
    std::function<void(std::string, bool, int, Decision)> autoShutdownTriggered_;
    std::function<void()> autoShutdownWithdrawn_;
    std::optional<controller::MonitorSnapshot> latest_;
    std::optional<std::pair<protocol::UpsConnectionState, std::string>> connection_;
    std::optional<std::string> message_;
    // The body of the service's shutdown warning while it is open on this
    // connection (the service sends it again to a client that comes back).
    std::optional<nlohmann::json> warning_;
    std::map<uint64_t, Answer> pending_;
    uint64_t nextRequest_ = 1;
    std::deque<std::function<void(std::function<void()>)>> turns_;
    bool turnRunning_ = false;
    bool online_ = false;
    // Every history opened, the current one last: a page's background read
    // may still hold one the service has since moved away from, so none is
    // closed before the port goes. On the port's thread only.
    std::vector<std::unique_ptr<store::DataLogger>> histories_;
    std::string historyPath_;
    // The path whose failure the message line has told, so it is told once.
    std::string historyFailedFor_;
    std::atomic<store::DataLogger*> history_{nullptr};

    std::thread thread_;
};

}  // namespace orvane::app
