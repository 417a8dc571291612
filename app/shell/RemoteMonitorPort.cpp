/*
 * Implements MonitorPort over a channel client to a separate monitoring service. A private
 * io_context, run on the port's own thread, carries the channel's connected, received and
 * disconnected handlers and every job posted through `onThread`. All members are therefore touched
 * from that one thread, except `history_`, which other threads read atomically. Incoming
 * snapshots, notices and shutdown warnings are cached and forwarded, and the setters replay what
 * was cached. Each request gets a fresh id and waits in `pending_` until a matching reply arrives
 * or a disconnect answers it with null. Schedule and settings operations are queued through
 * `inTurn`; each update is a read of the current file followed by a write of the changed whole.
 */
#include "shell/RemoteMonitorPort.h"

#include "brand/AppBrand.h"
#include "platform/Log.h"
#include "store/ScheduleStore.h"

#include <asio/post.hpp>

#include <algorithm>
#include <chrono>
#include <limits>

// The history pages and the event log read the service's database
// directly, read-only, beside the service's writes: the file is in
// write-ahead-log mode, where readers never hold its one writer back. The
// pages' range queries stay as they are, in the background, and cost the
// service nothing; the channel would have to carry years of rows for them.
// The service's data folder is readable by the users allowed to watch it.

namespace orvane::app {

using channel::Kind;
using channel::Message;

namespace {

// Where the label says the UPS is watched: "監控服務: <the service's label>",
// shown with both parts translated.
constexpr std::string_view servicePrefix = "監控服務: ";
// Label used when the channel drops without a refusal text.
constexpr std::string_view serviceStoppedText = "監控服務已停止,正在重試連線";
// The message line's text when the service's history cannot be read,
// followed by why.
constexpr std::string_view historyUnreadablePrefix = "無法讀取監控服務的歷史紀錄: ";

// Wraps a label from the service. Labels are stored already wrapped, so comparisons in `received`
// compare like with like.
std::string throughService(const std::string& label) { return std::string(servicePrefix) + label; }

}  // namespace

RemoteMonitorPort::RemoteMonitorPort(std::filesystem::path socket, std::chrono::milliseconds retryInterval)
    : work_(io_.get_executor())
{
    // The handlers capture `this`, so the client must be stopped before the members they touch go;
    // the destructor does this first.
    client_ = channel::ChannelClient::create(io_.get_executor(), std::move(socket),
                                             {[this](const channel::Greeting& greeting) { connected(greeting); },
                                              [this](const Message& message) { received(message); },
                                              [this](const std::string& refusal) { disconnected(refusal); }},
                                             retryInterval);
    // Started before the thread exists; anything placed on `io_` waits until `run` begins on the
    // next line.
    client_->start();
    // `work_` keeps `run` from returning while the queue is empty, for example between retries.
    thread_ = std::thread([this] { io_.run(); });
}

RemoteMonitorPort::~RemoteMonitorPort()
{
    // Order matters here. Stopping the client ends its handlers; releasing the guard and posting
    // `stop` lets jobs queued before it run first; the join waits for them.
    client_->stop();
    work_.reset();
    asio::post(io_, [this] { io_.stop(); });
    thread_.join();
}

// Every access to port state goes through here, which keeps it on one thread.
void RemoteMonitorPort::onThread(std::function<void()> job) { asio::post(io_, std::move(job)); }

// Callbacks.

void RemoteMonitorPort::setConnectionStateChanged(
    std::function<void(protocol::UpsConnectionState, std::string)> callback)
{
    onThread([this, callback = std::move(callback)] {
        connectionStateChanged_ = callback;
        // Replays the last connection stored by `reportConnection`.
        if (connectionStateChanged_ && connection_) {
            connectionStateChanged_(connection_->first, connection_->second);
        }
    });
}
void RemoteMonitorPort::setStatusUpdated(std::function<void(controller::MonitorSnapshot)> callback)
{
    onThread([this, callback = std::move(callback)] {
        statusUpdated_ = callback;
        // A snapshot of a connection that has ended is not the UPS's state.
        if (statusUpdated_ && online_ && latest_) {
            statusUpdated_(*latest_);
        }
    });
}
void RemoteMonitorPort::setMessageChanged(std::function<void(std::string)> callback)
{
    onThread([this, callback = std::move(callback)] {
        messageChanged_ = callback;
        // Replays the last message line, including a history failure reported earlier.
        if (messageChanged_ && message_) {
            messageChanged_(*message_);
        }
    });
}
void RemoteMonitorPort::setUpsInfoUpdated(std::function<void()> callback)
{
    onThread([this, callback = std::move(callback)] {
        upsInfoUpdated_ = callback;
        // A stored snapshot means identity was already seen, so the new callback is told once.
        if (upsInfoUpdated_ && latest_) {
            upsInfoUpdated_();
        }
    });
}
void RemoteMonitorPort::setUpsRatingUpdated(std::function<void()> callback)
{
    // Nothing is replayed: rating, threshold and battery events that came before this are not
    // kept.
    onThread([this, callback = std::move(callback)] { upsRatingUpdated_ = callback; });
}
void RemoteMonitorPort::setThresholdWarningTriggered(std::function<void(std::string)> callback)
{
    onThread([this, callback = std::move(callback)] { thresholdWarningTriggered_ = callback; });
}
void RemoteMonitorPort::setBatteryVoltageCriticalTriggered(std::function<void(std::string)> callback)
{
    onThread([this, callback = std::move(callback)] { batteryVoltageCriticalTriggered_ = callback; });
}
void RemoteMonitorPort::setAutoShutdownTriggered(std::function<void(std::string, bool, int, Decision)> callback)
{
    onThread([this, callback = std::move(callback)] {
        autoShutdownTriggered_ = callback;
        // Returns at once unless a warning is open, so setting the callback replays an open
        // warning and does nothing otherwise.
        reportWarning();
    });
}
void RemoteMonitorPort::setAutoShutdownWithdrawn(std::function<void()> callback)
{
    onThread([this, callback = std::move(callback)] { autoShutdownWithdrawn_ = callback; });
}

// The channel.

void RemoteMonitorPort::connected(const channel::Greeting& greeting)
{
    // Set first, so requests posted from now on are sent rather than refused.
    online_ = true;
    openHistory(greeting.history);
    // A snapshot kept from an earlier connection supplies its state and already-wrapped label;
    // otherwise the connecting state is shown with a wrapped connecting label.
    reportConnection(latest_ ? latest_->connectionState : protocol::UpsConnectionState::connecting,
                     latest_ ? latest_->connectionLabel : throughService("連線中"));
}

void RemoteMonitorPort::reportConnection(protocol::UpsConnectionState state, std::string label)
{
    // Stored before the call, so a callback set later gets the same value.
    connection_.emplace(state, std::move(label));
    if (connectionStateChanged_) {
        connectionStateChanged_(connection_->first, connection_->second);
    }
}

void RemoteMonitorPort::reportMessage(std::string text)
{
    message_ = std::move(text);
    if (messageChanged_) {
        messageChanged_(*message_);
    }
}

void RemoteMonitorPort::openHistory(const std::string& path)
{
    if (path.empty()) {
        // A service without a history: its own message line says why.
        historyPath_.clear();
        // The release store pairs with the acquire in `dataLogger`, so readers on other threads
        // see null from here on.
        history_.store(nullptr, std::memory_order_release);
        return;
    }
    // A reconnect naming the open path keeps the current logger rather than opening it again.
    if (path == historyPath_ && history_.load(std::memory_order_acquire) != nullptr) {
        return;
    }
    auto opened = store::DataLogger::openReadOnly(path);
    if (!opened) {
        historyPath_.clear();
        history_.store(nullptr, std::memory_order_release);
        // Told once per failing path. A reconnect naming the same unreadable path stays silent; a
        // different path, or the same path after a successful open clears `historyFailedFor_`, is
        // told again.
        if (historyFailedFor_ != path) {
            historyFailedFor_ = path;
            platform::log::error("history", path + ": " + opened.error().description());
            reportMessage(std::string(historyUnreadablePrefix) + opened.error().description());
        }
        return;
    }
    historyPath_ = path;
    historyFailedFor_.clear();
    // Earlier loggers stay in `histories_`; only `history_` moves.
    histories_.push_back(std::move(*opened));
    // Published with release only after the logger is stored, so an acquiring reader sees it fully
    // built.
    history_.store(histories_.back().get(), std::memory_order_release);
}

void RemoteMonitorPort::disconnected(const std::string& refusal)
{
    // Cleared first, so requests posted after this are answered with null without being sent.
    online_ = false;
    // The service sends a warning still open to the client that comes back.
    warning_.reset();
    // What was asked and not answered is answered as failed.
    auto pending = std::exchange(pending_, {});
    for (auto& [id, answer] : pending) {
        // A null answer is a failure. In an update chain, the read's failure calls `finished`, so
        // the turn queue moves on.
        answer(nullptr);
    }
    // A refusal text becomes the label as it stands, unwrapped; an empty one becomes the stopped
    // text.
    reportConnection(protocol::UpsConnectionState::disconnected,
                     refusal.empty() ? std::string(serviceStoppedText) : refusal);
}

void RemoteMonitorPort::received(const Message& message)
{
    switch (message.kind) {
    case Kind::snapshot: {
        controller::MonitorSnapshot snapshot = message.snapshot;
        snapshot.connectionLabel = throughService(snapshot.connectionLabel);
        // The service tells of the identity and rating when it reads them,
        // often long before this window connected: the first snapshot, and
        // any that brings another identity, is the news here.
        const bool identityNews = !latest_ || !(latest_->identity == snapshot.identity);
        latest_ = snapshot;
        // Each snapshot carries the connection as the service has it: the
        // window follows it even when the notice of a change came before
        // this window did (or from a service that does not repeat it).
        if (!connection_ || connection_->first != snapshot.connectionState ||
            connection_->second != snapshot.connectionLabel) {
            // Reported only on a change, so repeated snapshots cause no repeated connection calls.
            reportConnection(snapshot.connectionState, snapshot.connectionLabel);
        }
        if (statusUpdated_) {
            // Moved only after `latest_` has its own copy.
            statusUpdated_(std::move(snapshot));
        }
        if (identityNews && upsInfoUpdated_) {
            upsInfoUpdated_();
        }
        return;
    }
    case Kind::notice: notice(message.body); return;
    case Kind::reply: {
        // An unknown id is ignored. Ids are never reused, so a stale reply cannot answer a newer
        // request.
        const auto found = pending_.find(message.body["id"].get<uint64_t>());
        if (found != pending_.end()) {
            // Erased before it runs, so each id is answered at most once.
            Answer answer = std::move(found->second);
            pending_.erase(found);
            answer(&message.body);
        }
        return;
    }
    case Kind::shutdownWarning:
        // A newer warning replaces the kept one.
        warning_ = message.body;
        reportWarning();
        return;
    case Kind::shutdownClosed:
        // Decided (here or elsewhere) or withdrawn: the overlay closes.
        warning_.reset();
        if (autoShutdownWithdrawn_) {
            autoShutdownWithdrawn_();
        }
        return;
    default: return;
    }
}

void RemoteMonitorPort::reportWarning()
{
    if (!warning_ || !autoShutdownTriggered_) {
        return;
    }
    const nlohmann::json& body = *warning_;
    // The id is carried into the decision, so the service can match the answer to this warning.
    const uint64_t id = body["id"].get<uint64_t>();
    // Counted to the service's deadline, not from when this arrived.
    const auto now =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    // Rounds remaining milliseconds up to whole seconds. For example, 1500 ms gives
    // (1500+999)/1000 = 2; 1 ms gives 1; a deadline 2000 ms past gives -1001/1000 = -1, clamped to
    // 0.
    const int64_t left = std::clamp<int64_t>((body["deadline"].get<int64_t>() - now + 999) / 1000, 0,
                                             std::numeric_limits<int>::max());
    autoShutdownTriggered_(body["reason"].get<std::string>(), body["hibernate"].get<bool>(), static_cast<int>(left),
                           // Held by the window, perhaps past the port's end:
                           // then nothing is sent.
                           [client = std::weak_ptr(client_), id](bool proceed) {
                               // The weak pointer keeps the decision from holding the client
                               // alive.
                               if (auto live = client.lock()) {
                                   Message decision(Kind::shutdownDecision);
                                   decision.body = {{"id", id}, {"proceed", proceed}};
                                   live->send(decision);
                               }
                           });
}

void RemoteMonitorPort::notice(const nlohmann::json& body)
{
    // Each notice must carry `what` and `text`.
    const std::string what = body["what"].get<std::string>();
    const std::string text = body["text"].get<std::string>();
    if (what == "connection") {
        // A notice without `state` uses 0. The text is wrapped like snapshot labels so the
        // comparisons in `received` agree.
        reportConnection(static_cast<protocol::UpsConnectionState>(body.value("state", 0)), throughService(text));
    } else if (what == "message" || what == "refused") {
        // A refusal is shown on the message line like any message.
        reportMessage(text);
    } else if (what == "identity" && upsInfoUpdated_) {
        upsInfoUpdated_();
    } else if (what == "rating" && upsRatingUpdated_) {
        upsRatingUpdated_();
    } else if (what == "threshold" && thresholdWarningTriggered_) {
        thresholdWarningTriggered_(text);
    } else if (what == "batteryCritical" && batteryVoltageCriticalTriggered_) {
        batteryVoltageCriticalTriggered_(text);
    }
}

void RemoteMonitorPort::request(std::string op, nlohmann::json body, Answer answer)
{
    onThread([this, op = std::move(op), body = std::move(body), answer = std::move(answer)]() mutable {
        // Offline: the answer is told null at once and nothing is sent.
        if (!online_) {
            answer(nullptr);
            return;
        }
        // Ids start at 1 and keep counting across reconnects.
        const uint64_t id = nextRequest_++;
        body["id"] = id;
        body["op"] = op;
        // The wrapper puts a refusal's reason on the message line and passes the reply on only
        // when `ok` is true. A reply with `ok` false and a reason shows that reason and answers
        // null.
        pending_.emplace(id, [this, answer = std::move(answer)](const nlohmann::json* reply) {
            // A refusal is said on the message line.
            if (reply != nullptr && !reply->value("ok", false)) {
                reportMessage(reply->value("reason", std::string()));
            }
            answer(reply != nullptr && reply->value("ok", false) ? reply : nullptr);
        });
        Message message(Kind::request);
        message.body = std::move(body);
        client_->send(message);
    });
}

void RemoteMonitorPort::inTurn(std::function<void(std::function<void()>)> step)
{
    onThread([this, step = std::move(step)]() mutable {
        // Queued; it starts at once only when no step is running.
        turns_.push_back(std::move(step));
        if (!turnRunning_) {
            nextInTurn();
        }
    });
}

void RemoteMonitorPort::nextInTurn()
{
    if (turns_.empty()) {
        // With the queue drained, the flag drops, so the next `inTurn` starts immediately.
        turnRunning_ = false;
        return;
    }
    turnRunning_ = true;
    auto step = std::move(turns_.front());
    turns_.pop_front();
    // `finished` posts the next step instead of calling it, so steps never nest on the stack. A
    // step must call `finished`, or every later one waits.
    step([this] { onThread([this] { nextInTurn(); }); });
}

// Operations.

void RemoteMonitorPort::toggleConnection(bool)
{
    // `userInitiated` is not sent, and the answer is ignored.
    request("toggleConnection", nlohmann::json::object(), [](const nlohmann::json*) {});
}

void RemoteMonitorPort::readIdentity(std::function<void(IdentityValues)> done)
{
    // Read from the cached snapshot; before any snapshot, a default identity is given.
    onThread([this, done = std::move(done)] { done(latest_ ? latest_->identity : IdentityValues{}); });
}

void RemoteMonitorPort::deviceOperation(std::string op, nlohmann::json body, std::function<void(bool)> done)
{
    request(std::move(op), std::move(body), [done = std::move(done)](const nlohmann::json* reply) {
        if (done) {
            // True only when the service answered `ok` and marked the operation `confirmed`.
            done(reply != nullptr && reply->value("confirmed", false));
        }
    });
}

namespace {
std::function<void(bool)> ended(std::function<void()> done)
{
    // The confirmation is dropped: self-test callers only learn that the command ended.
    return [done = std::move(done)](bool) {
        if (done) {
            done();
        }
    };
}
}  // namespace

void RemoteMonitorPort::triggerSelfTest10Seconds(std::function<void()> done)
{
    deviceOperation("selfTest10Seconds", nlohmann::json::object(), ended(std::move(done)));
}
void RemoteMonitorPort::triggerSelfTestMinutes(int minutes, std::function<void()> done)
{
    deviceOperation("selfTestMinutes", {{"minutes", minutes}}, ended(std::move(done)));
}
void RemoteMonitorPort::triggerSelfTestUntilBatteryLow(std::function<void()> done)
{
    deviceOperation("selfTestUntilBatteryLow", nlohmann::json::object(), ended(std::move(done)));
}
void RemoteMonitorPort::cancelSelfTest(std::function<void()> done)
{
    deviceOperation("cancelSelfTest", nlohmann::json::object(), ended(std::move(done)));
}
void RemoteMonitorPort::toggleBeeper(std::function<void(bool)> done)
{
    deviceOperation("toggleBeeper", nlohmann::json::object(), std::move(done));
}
void RemoteMonitorPort::togglePower(std::function<void(bool)> done)
{
    deviceOperation("togglePower", nlohmann::json::object(), std::move(done));
}

// Files: read from the service, changed there; each in its turn.

namespace {

store::ScheduleStore schedulesOf(const nlohmann::json* reply)
{
    // A failed request, a missing field or an undecodable store all give an empty store.
    if (reply != nullptr && reply->contains("schedules")) {
        if (auto decoded = store::ScheduleStore::decode((*reply)["schedules"])) {
            return *decoded;
        }
    }
    return {};
}

std::optional<store::AppSettings> settingsOf(const nlohmann::json* reply)
{
    if (reply == nullptr || !reply->contains("settings")) {
        return std::nullopt;
    }
    // The password travels beside the settings and is put back into the decoded value.
    auto settings = store::AppSettings::decode((*reply)["settings"], brand::AppBrand::current());
    if (settings) {
        settings->nutPassword = reply->value("nutPassword", std::string());
    }
    return settings;
}

nlohmann::json settingsBody(const store::AppSettings& settings)
{
    return {{"settings", settings.encode()}, {"nutPassword", settings.nutPassword}};
}

}  // namespace

void RemoteMonitorPort::readSchedules(std::function<void(store::ScheduleStore)> done)
{
    inTurn([this, done = std::move(done)](std::function<void()> finished) {
        // `done` runs even when the read failed, with an empty store, and `finished` follows it.
        request("readSchedules", nlohmann::json::object(), [done, finished](const nlohmann::json* reply) {
            done(schedulesOf(reply));
            finished();
        });
    });
}

void RemoteMonitorPort::updateSchedules(std::function<void(store::ScheduleStore&)> change)
{
    inTurn([this, change = std::move(change)](std::function<void()> finished) {
        request("readSchedules", nlohmann::json::object(), [this, change, finished](const nlohmann::json* reply) {
            // When the read failed, `change` never runs and nothing is written.
            if (reply == nullptr) {
                finished();
                return;
            }
            store::ScheduleStore schedules = schedulesOf(reply);
            change(schedules);
            // The whole changed store is written back; the turn ends whatever the write's result.
            request("updateSchedules", {{"schedules", schedules.encode()}},
                    [finished](const nlohmann::json*) { finished(); });
        });
    });
}

void RemoteMonitorPort::readSettings(std::function<void(store::AppSettings, mail::PasswordLocation)> done)
{
    inTurn([this, done = std::move(done)](std::function<void()> finished) {
        request("readSettings", nlohmann::json::object(), [done, finished](const nlohmann::json* reply) {
            // Anything but `secretStore`, including a failed request, counts as the settings file.
            const auto location = reply != nullptr && reply->value("passwordLocation", "") == "secretStore"
                                      ? mail::PasswordLocation::secretStore
                                      : mail::PasswordLocation::settingsFile;
            // When the read failed, default settings are delivered.
            done(settingsOf(reply).value_or(store::AppSettings{}), location);
            finished();
        });
    });
}

void RemoteMonitorPort::updateSettings(std::function<void(store::AppSettings&)> change)
{
    inTurn([this, change = std::move(change)](std::function<void()> finished) {
        request("readSettings", nlohmann::json::object(), [this, change, finished](const nlohmann::json* reply) {
            auto settings = settingsOf(reply);
            if (!settings) {
                finished();
                return;
            }
            change(*settings);
            // The settings are sent with the password beside them, the form `settingsOf` reads
            // back.
            request("updateSettings", settingsBody(*settings), [finished](const nlohmann::json*) { finished(); });
        });
    });
}

void RemoteMonitorPort::sendTestEmail(const store::AppSettings& settings, std::function<void(mail::SendOutcome)> done)
{
    // Not queued in turn: it may run alongside the file operations.
    request("sendTestEmail", settingsBody(settings), [done = std::move(done)](const nlohmann::json* reply) {
        if (reply == nullptr) {
            // An unsent outcome with no error text, because the request's wrapper has already put
            // any refusal on the message line.
            done(mail::SendOutcome{false, std::nullopt});
            return;
        }
        // `sent` defaults to false when the reply omits it.
        mail::SendOutcome outcome{reply->value("sent", false), std::nullopt};
        if (reply->contains("error")) {
            outcome.errorMessage = (*reply)["error"].get<std::string>();
        }
        done(outcome);
    });
}

}  // namespace orvane::app
