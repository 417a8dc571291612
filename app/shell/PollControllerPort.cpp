/*
 * Adapts the in-process UpsPollController to the MonitorPort interface. Each callback setter posts
 * a job to the controller's executor that installs a wrapper there, so a callback takes effect
 * only once that job runs. The wrappers for connection state and the message line keep the last
 * value they passed in their own mutable capture, which is touched only on that context. Commands
 * are co_spawned as coroutines whose completion turns an exception or a result into a plain `done`
 * call. Reads post a job that hands `done` the controller's current values. Only `dataLogger` and
 * `sendTestEmail` run on the caller's thread.
 */
#include "shell/PollControllerPort.h"

#include "controller/UpsPollController.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>

#include <algorithm>
#include <limits>
#include <optional>
#include <utility>

namespace orvane::app {

using controller::UpsPollController;

// `notifier` may be null and is not owned; `controller` is held by reference.
PollControllerPort::PollControllerPort(UpsPollController& controller, const mail::EmailNotifier* notifier)
    : controller_(controller), notifier_(notifier)
{
}

// Asked each time: a database that could not be opened at start may open
// on a later connect.
store::DataLogger* PollControllerPort::dataLogger() { return controller_.dataLogger(); }

// The controller repeats the connection state and the cleared message with
// every status. Each report costs the interface thread a wake-up, and the
// status itself carries both, so a repeat goes no further than here. The
// filters run on the controller's context only.
void PollControllerPort::setConnectionStateChanged(
    std::function<void(protocol::UpsConnectionState, std::string)> callback)
{
    // The controller is captured by reference and the callback is moved into the posted job, so
    // nothing is copied per event but the wrapper's own copy.
    asio::post(controller_.executor(), [&c = controller_, callback = std::move(callback)] {
        c.setConnectionStateChanged(
            [callback, last = std::optional<std::pair<protocol::UpsConnectionState, std::string>>()](
                protocol::UpsConnectionState state, const std::string& label) mutable {
                // `last` starts empty, so the first report always passes. For example, (connected,
                // "A") then (connected, "A") drops the second; a following (connected, "B")
                // passes.
                if (last && last->first == state && last->second == label) {
                    return;
                }
                // Recorded before forwarding, so the next report is compared against this one.
                last.emplace(state, label);
                callback(state, label);
            });
    });
}

void PollControllerPort::setStatusUpdated(std::function<void(controller::MonitorSnapshot)> callback)
{
    asio::post(controller_.executor(), [&c = controller_, callback = std::move(callback)] {
        // The interface callback takes the snapshot by value, so each status copies it from the
        // controller's const reference.
        c.setStatusUpdated([callback](const controller::MonitorSnapshot& snapshot) { callback(snapshot); });
    });
}

void PollControllerPort::setMessageChanged(std::function<void(std::string)> callback)
{
    asio::post(controller_.executor(), [&c = controller_, callback = std::move(callback)] {
        c.setMessageChanged([callback, last = std::optional<std::string>()](const std::string& text) mutable {
            // An empty optional never equals a string, so the first text passes, even an empty
            // one.
            if (last == text) {
                return;
            }
            last = text;
            callback(text);
        });
    });
}

void PollControllerPort::setUpsInfoUpdated(std::function<void()> callback)
{
    // Forwarded unfiltered, as are the other plain events below.
    asio::post(controller_.executor(),
               [&c = controller_, callback = std::move(callback)] { c.setUpsInfoUpdated(callback); });
}

void PollControllerPort::setUpsRatingUpdated(std::function<void()> callback)
{
    asio::post(controller_.executor(),
               [&c = controller_, callback = std::move(callback)] { c.setUpsRatingUpdated(callback); });
}

void PollControllerPort::setThresholdWarningTriggered(std::function<void(std::string)> callback)
{
    asio::post(controller_.executor(), [&c = controller_, callback = std::move(callback)] {
        c.setThresholdWarningTriggered([callback](const std::string& text) { callback(text); });
    });
}

void PollControllerPort::setBatteryVoltageCriticalTriggered(std::function<void(std::string)> callback)
{
    asio::post(controller_.executor(), [&c = controller_, callback = std::move(callback)] {
        c.setBatteryVoltageCriticalTriggered([callback](const std::string& text) { callback(text); });
    });
}

void PollControllerPort::setAutoShutdownTriggered(std::function<void(std::string, bool, int, Decision)> callback)
{
    asio::post(controller_.executor(), [&c = controller_, callback = std::move(callback)] {
        c.setAutoShutdownTriggered([callback](const std::string& reason, bool hibernate, int64_t graceSeconds,
                                              UpsPollController::ShutdownDecision decision) {
            // Narrows the controller's 64-bit grace to `int`. For example, 3000000000 becomes
            // 2147483647, while a value already inside `int` range, negative or not, passes
            // unchanged.
            const int64_t clamped = std::clamp<int64_t>(graceSeconds, std::numeric_limits<int>::min(),
                                                        std::numeric_limits<int>::max());
            callback(reason, hibernate, static_cast<int>(clamped), std::move(decision));
        });
    });
}

void PollControllerPort::setAutoShutdownWithdrawn(std::function<void()> callback)
{
    asio::post(controller_.executor(),
               [&c = controller_, callback = std::move(callback)] { c.setAutoShutdownWithdrawn(callback); });
}

void PollControllerPort::toggleConnection(bool userInitiated)
{
    // With `asio::detached`, an exception ending the coroutine is dropped and nothing reaches the
    // interface.
    asio::co_spawn(controller_.executor(), controller_.toggleConnectionAsync(userInitiated), asio::detached);
}

void PollControllerPort::readIdentity(std::function<void(IdentityValues)> done)
{
    // The identity comes from a snapshot taken on the controller's context, and `done` runs there
    // too.
    asio::post(controller_.executor(), [&c = controller_, done = std::move(done)] { done(c.snapshot().identity); });
}

// Device control page.

namespace {

// Delivers the switch's outcome; an operation that ended by an exception
// counts as unconfirmed.
auto switchOutcome(std::function<void(bool)> done)
{
    return [done = std::move(done)](std::exception_ptr error, bool confirmed) {
        if (done) {
            // A null `done` is tolerated. The result is true only when the coroutine returned true
            // without throwing.
            done(!error && confirmed);
        }
    };
}

// Says that a command has ended, however it ended.
auto commandEnded(std::function<void()> done)
{
    // Both the exception and the result are ignored: `done` only learns that the command is over.
    return [done = std::move(done)](std::exception_ptr, bool) {
        if (done) {
            done();
        }
    };
}

}  // namespace

void PollControllerPort::triggerSelfTest10Seconds(std::function<void()> done)
{
    // `done` runs on the controller's context when the self-test coroutine ends, whether or not it
    // succeeded.
    asio::co_spawn(controller_.executor(), controller_.triggerSelfTest10SecondsAsync(), commandEnded(std::move(done)));
}

void PollControllerPort::triggerSelfTestMinutes(int minutes, std::function<void()> done)
{
    // `minutes` is passed on unchecked; any range rule belongs to the controller.
    asio::co_spawn(controller_.executor(), controller_.triggerSelfTestMinutesAsync(minutes),
                   commandEnded(std::move(done)));
}

void PollControllerPort::triggerSelfTestUntilBatteryLow(std::function<void()> done)
{
    asio::co_spawn(controller_.executor(), controller_.triggerSelfTestUntilBatteryLowAsync(),
                   commandEnded(std::move(done)));
}

void PollControllerPort::cancelSelfTest(std::function<void()> done)
{
    asio::co_spawn(controller_.executor(), controller_.cancelSelfTestAsync(), commandEnded(std::move(done)));
}

void PollControllerPort::toggleBeeper(std::function<void(bool)> done)
{
    asio::co_spawn(controller_.executor(), controller_.toggleBeeperAsync(), switchOutcome(std::move(done)));
}

void PollControllerPort::togglePower(std::function<void(bool)> done)
{
    asio::co_spawn(controller_.executor(), controller_.togglePowerAsync(), switchOutcome(std::move(done)));
}

// Schedule page. Both are plain posts: the context runs them in the order
// they were made, which keeps positional changes aimed at the right entry.

void PollControllerPort::readSchedules(std::function<void(store::ScheduleStore)> done)
{
    // `done` receives its own ScheduleStore value, so edits to it do not reach the controller.
    asio::post(controller_.executor(), [&c = controller_, done = std::move(done)] { done(c.schedules()); });
}

void PollControllerPort::updateSchedules(std::function<void(store::ScheduleStore&)> change)
{
    asio::post(controller_.executor(),
               [&c = controller_, change = std::move(change)] { c.updateSchedules(change); });
}

// Settings pages.

void PollControllerPort::readSettings(std::function<void(store::AppSettings, mail::PasswordLocation)> done)
{
    // Settings and password location are read in one job, so they describe the same moment.
    asio::post(controller_.executor(),
               [&c = controller_, done = std::move(done)] { done(c.settings(), c.passwordLocation()); });
}

void PollControllerPort::updateSettings(std::function<void(store::AppSettings&)> change)
{
    asio::post(controller_.executor(), [&c = controller_, change = std::move(change)] { c.updateSettings(change); });
}

void PollControllerPort::sendTestEmail(const store::AppSettings& settings,
                                       std::function<void(mail::SendOutcome)> done)
{
    // Without a notifier, `done` runs at once on the caller's thread with an unsent outcome and no
    // error text.
    if (notifier_ == nullptr) {
        done(mail::SendOutcome{false, std::nullopt});
        return;
    }
    // Not posted: the call happens on the caller's thread, and the notifier decides where `done`
    // runs.
    notifier_->sendTestMessage(settings, std::move(done));
}

}  // namespace orvane::app
