#pragma once

#include "channel/ChannelServer.h"
#include "controller/ControllerClock.h"
#include "controller/UpsPollController.h"
#include "mail/EmailNotifier.h"

#include <asio/any_io_executor.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

namespace orvane::service {

// The monitor as the desktop applications see it through the control
// channel: what it reports goes to every client; what a client asks is done
// by the monitor (the files are written by the service alone), provided the
// client's user may change things; and the automatic shutdown's warning is
// shown by every client, the first decision of a user allowed to decide
// deciding for all.
//
// Threads: on the controller's context only; destroy it there.
class ServiceChannel {
public:
    struct Place {
        std::filesystem::path path;
        unsigned mode = 0660;
        // The socket file's group, when given.
        std::optional<gid_t> group;
    };

    static std::expected<std::unique_ptr<ServiceChannel>, std::error_code> open(
        controller::UpsPollController& monitor, controller::ControllerClock& clock,
        const mail::EmailNotifier* notifier, const Place& place, channel::AccessCheck access);
    ~ServiceChannel();
    ServiceChannel(const ServiceChannel&) = delete;
    ServiceChannel& operator=(const ServiceChannel&) = delete;

    // What the monitor reports.
    void snapshotPublished(const controller::MonitorSnapshot& snapshot);
    void connectionChanged(protocol::UpsConnectionState state, const std::string& label);
    void messageChanged(const std::string& text);
    void identityUpdated();
    void ratingUpdated();
    void thresholdWarning(const std::string& text);
    void batteryCritical(const std::string& text);

    // The monitor's warning: every client is shown it. Returns the decision
    // to carry out in place of `decision`; it closes the warning for every
    // client first.
    controller::UpsPollController::ShutdownDecision warn(const std::string& reason, bool hibernate,
                                                         int64_t graceSeconds,
                                                         controller::UpsPollController::ShutdownDecision decision);
    // Power came back: the warning is closed for every client.
    void withdrawn();
    // Called with the first decision of a client allowed to decide.
    void setDecided(std::function<void(bool proceed)> decided) { decided_ = std::move(decided); }

    std::size_t clientCount() const { return server_->clientCount(); }

private:
    ServiceChannel(controller::UpsPollController& monitor, controller::ControllerClock& clock,
                   const mail::EmailNotifier* notifier);
    void received(const channel::ChannelServer::ClientInfo& client, const channel::Message& message);
    void request(const channel::ChannelServer::ClientInfo& client, const nlohmann::json& body);
    void reply(uint64_t client, uint64_t id, bool ok, nlohmann::json extra = nlohmann::json::object());
    static channel::Message noticeMessage(std::string_view what, const std::string& text,
                                 std::optional<int> state = std::nullopt);
    void notice(std::string_view what, const std::string& text, std::optional<int> state = std::nullopt);
    void close(uint64_t warning, std::string_view outcome);

    struct OpenWarning {
        nlohmann::json body;
        bool decided = false;
    };

    controller::UpsPollController& monitor_;
    controller::ControllerClock& clock_;
    const mail::EmailNotifier* notifier_;
    std::shared_ptr<channel::ChannelServer> server_;
    std::optional<controller::MonitorSnapshot> latest_;
    // The present connection and message, as the last notices told them:
    // a client that comes in later is told them on its hello.
    std::optional<nlohmann::json> connection_;
    std::string message_;
    std::optional<OpenWarning> warning_;
    uint64_t nextWarning_ = 1;
    std::function<void(bool)> decided_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace orvane::service
