/*
 * Serves the monitor to local clients over a channel socket. It broadcasts snapshots, connection
 * changes, notices and automatic-shutdown warnings, and answers each client's requests. It keeps
 * the last connection notice, status message, snapshot and open warning, so that a client's hello
 * receives them at once. Reading settings or schedules is open to every client; changing settings,
 * running device operations and deciding a warning need the change right. All of it runs on the
 * controller's executor. Work finishing elsewhere posts back to that executor, and a weak pointer
 * to alive_ drops replies that arrive after the channel is gone.
 */
#include "service/ServiceChannel.h"

#include "brand/AppBrand.h"
#include "platform/Log.h"
#include "store/DataLogger.h"

#include <asio/co_spawn.hpp>
#include <asio/post.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <utility>

namespace orvane::service {

using channel::Kind;
using channel::Message;

namespace {

Message messageOf(Kind kind, nlohmann::json body)
{
    Message m(kind);
    m.body = std::move(body);
    return m;
}

// Gives milliseconds since the epoch of the controller clock's time point, which is how a
// warning's deadline travels on the channel.
int64_t millisecondsSinceEpoch(controller::TimePoint time)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
}

// The operations on the device, by their name on the channel.
using DeviceOperation = asio::awaitable<bool> (controller::UpsPollController::*)();
// Covers only the operations without arguments. An unknown name gives none, and the request goes
// on to the operations with arguments and then to the final refusal.
std::optional<DeviceOperation> deviceOperation(const std::string& op)
{
    using controller::UpsPollController;
    if (op == "selfTest10Seconds") return &UpsPollController::triggerSelfTest10SecondsAsync;
    if (op == "selfTestUntilBatteryLow") return &UpsPollController::triggerSelfTestUntilBatteryLowAsync;
    if (op == "cancelSelfTest") return &UpsPollController::cancelSelfTestAsync;
    if (op == "toggleBeeper") return &UpsPollController::toggleBeeperAsync;
    if (op == "togglePower") return &UpsPollController::togglePowerAsync;
    return std::nullopt;
}

}  // namespace

std::expected<std::unique_ptr<ServiceChannel>, std::error_code> ServiceChannel::open(
    controller::UpsPollController& monitor, controller::ControllerClock& clock, const mail::EmailNotifier* notifier,
    const Place& place, channel::AccessCheck access)
{
    std::error_code error;
    std::filesystem::create_directories(place.path.parent_path(), error);
    // The listen handler captures this raw pointer; the destructor closes the server that calls
    // it.
    auto desk = std::unique_ptr<ServiceChannel>(new ServiceChannel(monitor, clock, notifier));
    ServiceChannel* self = desk.get();
    auto listening = channel::ChannelServer::listen(
        monitor.executor(), place.path, place.mode, std::move(access),
        [self](const channel::ChannelServer::ClientInfo& client, const Message& message) {
            self->received(client, message);
        },
        {}, [](const std::string& line) { platform::log::info("channel", line); });
    // On failure server_ was never set, so the destructor skips its close.
    if (!listening) {
        return std::unexpected(listening.error());
    }
    desk->server_ = *listening;
    // Watchers read the history from the file itself, beside the service's
    // writes: the history pages' range queries stay off the channel and
    // cost the service nothing.
    desk->server_->setHistoryPath([&monitor] {
        const store::DataLogger* history = monitor.dataLogger();
        return history ? history->path().string() : std::string();
    });
    // A uid of -1 leaves the owner as it is and changes only the socket file's group, to which the
    // mode's group bits then apply.
    if (place.group && ::chown(place.path.c_str(), static_cast<uid_t>(-1), *place.group) != 0) {
        // errno is read before close, which could overwrite it.
        const std::error_code chownError(errno, std::generic_category());
        desk->server_->close();
        return std::unexpected(chownError);
    }
    return desk;
}

ServiceChannel::ServiceChannel(controller::UpsPollController& monitor, controller::ControllerClock& clock,
                               const mail::EmailNotifier* notifier)
    : monitor_(monitor), clock_(clock), notifier_(notifier)
{
}

ServiceChannel::~ServiceChannel()
{
    if (server_) {
        server_->close();
    }
}

void ServiceChannel::snapshotPublished(const controller::MonitorSnapshot& snapshot)
{
    // Kept for clients that say hello later.
    latest_ = snapshot;
    server_->broadcast(channel::snapshotMessage(snapshot));
}

void ServiceChannel::connectionChanged(protocol::UpsConnectionState state, const std::string& label)
{
    const Message message = noticeMessage("connection", label, static_cast<int>(state));
    // The whole notice body is kept, state included, to replay on hello.
    connection_ = message.body;
    server_->broadcast(message);
}

void ServiceChannel::messageChanged(const std::string& text)
{
    message_ = text;
    notice("message", text);
}
void ServiceChannel::identityUpdated() { notice("identity", ""); }
void ServiceChannel::ratingUpdated() { notice("rating", ""); }
void ServiceChannel::thresholdWarning(const std::string& text) { notice("threshold", text); }
void ServiceChannel::batteryCritical(const std::string& text) { notice("batteryCritical", text); }

// Builds a body such as {"what":"connection","text":label,"state":<state as int>}. The state key
// is left out when there is none.
Message ServiceChannel::noticeMessage(std::string_view what, const std::string& text, std::optional<int> state)
{
    nlohmann::json body = {{"what", what}, {"text", text}};
    if (state) {
        body["state"] = *state;
    }
    return messageOf(Kind::notice, std::move(body));
}

void ServiceChannel::notice(std::string_view what, const std::string& text, std::optional<int> state)
{
    server_->broadcast(noticeMessage(what, text, state));
}

controller::UpsPollController::ShutdownDecision ServiceChannel::warn(
    const std::string& reason, bool hibernate, int64_t graceSeconds,
    controller::UpsPollController::ShutdownDecision decision)
{
    // Ids rise by one per warning, so a decision or a close can be matched to the warning it was
    // meant for.
    const uint64_t id = nextWarning_++;
    // The deadline is graceSeconds from now on the controller's clock. For example, 120 gives now
    // plus 120 s, sent as milliseconds.
    const auto deadline = clock_.now() + controller::seconds(static_cast<double>(graceSeconds));
    warning_ = OpenWarning{{{"id", id},
                            {"reason", reason},
                            {"hibernate", hibernate},
                            {"graceSeconds", graceSeconds},
                            {"deadline", millisecondsSinceEpoch(deadline)}}};
    server_->broadcast(messageOf(Kind::shutdownWarning, warning_->body));
    // The returned decision closes the warning on the channel only while the channel lives, but it
    // always hands the outcome on to the controller's decision.
    return [this, alive = std::weak_ptr<int>(alive_), id, decision = std::move(decision)](bool proceed) {
        if (!alive.expired()) {
            close(id, proceed ? "proceeded" : "cancelled");
        }
        decision(proceed);
    };
}

void ServiceChannel::withdrawn()
{
    if (warning_) {
        // Whatever warning is open closes as withdrawn; with none open, nothing is sent.
        close(warning_->body["id"].get<uint64_t>(), "withdrawn");
    }
}

void ServiceChannel::close(uint64_t warning, std::string_view outcome)
{
    // A close for any warning but the open one is ignored. With warning 3 open, a late decision
    // for warning 2 sends nothing.
    if (!warning_ || warning_->body["id"].get<uint64_t>() != warning) {
        return;
    }
    warning_.reset();
    server_->broadcast(messageOf(Kind::shutdownClosed, {{"id", warning}, {"outcome", outcome}}));
}

void ServiceChannel::received(const channel::ChannelServer::ClientInfo& client, const Message& message)
{
    switch (message.kind) {
    case Kind::hello:
        // A client that comes in late sees what the others see: the
        // connection and the message are told only when they change.
        if (connection_) {
            server_->send(client.id, messageOf(Kind::notice, *connection_));
        }
        if (!message_.empty()) {
            server_->send(client.id, noticeMessage("message", message_));
        }
        if (latest_) {
            server_->send(client.id, channel::snapshotMessage(*latest_));
        }
        if (warning_) {
            server_->send(client.id, messageOf(Kind::shutdownWarning, warning_->body));
        }
        return;
    case Kind::request: request(client, message.body); return;
    case Kind::shutdownDecision: {
        if (!client.rights.change) {
            // The refusal goes out as a broadcast notice, so every client sees it, not only the
            // sender.
            notice("refused", std::string(channel::changeRefusedReason));
            return;
        }
        // Only the first decision per warning counts. The warning stays open until close is called
        // with its id.
        if (!warning_ || warning_->decided || message.body["id"].get<uint64_t>() != warning_->body["id"]) {
            return;  // decided already, or a warning no longer open
        }
        warning_->decided = true;
        const bool proceed = message.body["proceed"].get<bool>();
        platform::log::info("channel", std::string("uid ") + std::to_string(client.peer.uid) +
                                           (proceed ? " proceeds with" : " cancels") + " the automatic shutdown");
        if (decided_) {
            decided_(proceed);
        }
        return;
    }
    default: return;  // nothing else is a client's to send
    }
}

void ServiceChannel::reply(uint64_t client, uint64_t id, bool ok, nlohmann::json extra)
{
    // id and ok are set last, and they replace any such keys already in extra.
    extra["id"] = id;
    extra["ok"] = ok;
    server_->send(client, messageOf(Kind::reply, std::move(extra)));
}

void ServiceChannel::request(const channel::ChannelServer::ClientInfo& client, const nlohmann::json& body)
{
    const uint64_t id = body["id"].get<uint64_t>();
    const std::string op = body["op"].get<std::string>();
    const brand::AppBrand brand = brand::AppBrand::current();

    // Reads come before the rights check, so clients without the change right may still read
    // settings and schedules.
    if (op == "readSettings") {
        nlohmann::json settings = monitor_.settings().encode();
        nlohmann::json extra = {{"passwordLocation", monitor_.passwordLocation() == mail::PasswordLocation::secretStore
                                                         ? "secretStore"
                                                         : "settingsFile"}};
        // The passwords only to those who may change them.
        if (client.rights.change) {
            extra["nutPassword"] = monitor_.settings().nutPassword;
        } else {
            // Without the change right the SMTP password is blanked, and the NUT password is not
            // sent.
            settings["SmtpPassword"] = "";
        }
        extra["settings"] = std::move(settings);
        reply(client.id, id, true, std::move(extra));
        return;
    }
    if (op == "readSchedules") {
        reply(client.id, id, true, {{"schedules", monitor_.schedules().encode()}});
        return;
    }
    if (!client.rights.change) {
        reply(client.id, id, false, {{"reason", channel::changeRefusedReason}});
        return;
    }
    // Decodes the request's settings object for the current brand. It gives none when the object
    // is missing, is not an object, or fails to decode.
    auto settingsIn = [&]() -> std::optional<store::AppSettings> {
        const auto found = body.find("settings");
        return found != body.end() && found->is_object() ? store::AppSettings::decode(*found, brand) : std::nullopt;
    };
    if (op == "updateSettings") {
        auto settings = settingsIn();
        if (!settings) {
            reply(client.id, id, false, {{"reason", "settings"}});
            return;
        }
        const auto nutPassword = body.find("nutPassword");
        // The new settings replace the old ones whole, but the NUT password is kept unless the
        // request carries one as a string.
        const auto notSaved = monitor_.updateSettings([&](store::AppSettings& s) {
            std::string kept = std::move(s.nutPassword);
            s = std::move(*settings);
            s.nutPassword = nutPassword != body.end() && nutPassword->is_string() ? nutPassword->get<std::string>()
                                                                                  : std::move(kept);
        });
        // Applied, but gone at the next start: the client is told.
        reply(client.id, id, !notSaved, notSaved ? nlohmann::json{{"reason", *notSaved}} : nlohmann::json::object());
        return;
    }
    if (op == "updateSchedules") {
        const auto found = body.find("schedules");
        auto schedules = found != body.end() ? store::ScheduleStore::decode(*found) : std::nullopt;
        if (!schedules) {
            reply(client.id, id, false, {{"reason", "schedules"}});
            return;
        }
        // Schedules are replaced whole, and a failed save answers as it does for settings:
        // applied, with ok false and the reason.
        const auto notSaved = monitor_.updateSchedules([&](store::ScheduleStore& s) { s = std::move(*schedules); });
        reply(client.id, id, !notSaved, notSaved ? nlohmann::json{{"reason", *notSaved}} : nlohmann::json::object());
        return;
    }
    // Every device operation replies ok true. confirmed is true only when the operation threw
    // nothing and returned true. The weak alive pointer drops the reply once the channel is gone.
    auto finished = [this, alive = std::weak_ptr<int>(alive_), client = client.id, id](std::exception_ptr error,
                                                                                       bool confirmed) {
        if (!alive.expired()) {
            reply(client, id, true, {{"confirmed", !error && confirmed}});
        }
    };
    if (auto operation = deviceOperation(op)) {
        // Calls the looked-up member on the controller to get its awaitable, which runs on the
        // controller's executor.
        asio::co_spawn(monitor_.executor(), (monitor_.**operation)(), std::move(finished));
        return;
    }
    if (op == "selfTestMinutes") {
        // A missing minutes value becomes 0, and the number is passed to the controller as given.
        const int64_t minutes = body.value("minutes", int64_t{0});
        asio::co_spawn(monitor_.executor(), monitor_.triggerSelfTestMinutesAsync(minutes), std::move(finished));
        return;
    }
    if (op == "toggleConnection") {
        // This operation returns nothing, so confirmed means only that it threw nothing.
        asio::co_spawn(monitor_.executor(), monitor_.toggleConnectionAsync(true),
                       [finished](std::exception_ptr error) mutable { finished(error, !error); });
        return;
    }
    if (op == "sendTestEmail") {
        // The test uses the settings in the request, not the saved ones, so a client can try
        // settings before saving them.
        auto settings = settingsIn();
        if (!settings || notifier_ == nullptr) {
            // With no usable settings or no notifier, the reply is still ok, with sent false.
            reply(client.id, id, true, {{"sent", false}});
            return;
        }
        // The notifier answers on any thread; the channel is the context's.
        notifier_->sendTestMessage(
            *settings, [this, alive = std::weak_ptr<int>(alive_), executor = monitor_.executor(), client = client.id,
                        id](mail::SendOutcome outcome) {
                asio::post(executor, [this, alive, client, id, outcome] {
                    if (alive.expired()) {
                        return;
                    }
                    nlohmann::json extra = {{"sent", outcome.success}};
                    if (outcome.errorMessage) {
                        extra["error"] = *outcome.errorMessage;
                    }
                    reply(client, id, true, std::move(extra));
                });
            });
        return;
    }
    // Any other name is refused with ok false.
    reply(client.id, id, false, {{"reason", "unknown operation"}});
}

}  // namespace orvane::service
