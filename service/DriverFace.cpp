/*
 * Presents the monitor to NUT as a driver. upsFacts maps a snapshot to NUT facts, and DriverFace
 * composes them into variables and publishes them to the server on each snapshot, on each loss of
 * fresh data and on each forced-shutdown change. Data is fresh after a connected snapshot with a
 * status. It goes stale on disconnect, or when a watch coroutine, restarted by each fresh
 * snapshot, sleeps out staleAfter_. instantCommands maps upsd's command names to controller
 * operations.
 */
#include "service/DriverFace.h"

#include "platform/AppVersion.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include <charconv>

namespace orvane::service {

nut::UpsFacts upsFacts(const controller::MonitorSnapshot& snapshot, bool forcedShutdown)
{
    nut::UpsFacts facts;
    facts.status = snapshot.status;
    const controller::DeviceIdentity& id = snapshot.identity;
    // There is an identity only when some text is known; its fourth field is always empty here.
    if (!id.upsCompany.empty() || !id.upsModel.empty() || !id.upsVersionText.empty()) {
        facts.identity = protocol::UpsInfo{id.upsCompany, id.upsModel, id.upsVersionText, ""};
    }
    // There is a rating when any nominal value is known; the others become zero, as UpsTransport
    // reports unreported nominal values.
    if (id.ratedVoltage || id.ratedCurrent || id.ratedBatteryVoltage || id.ratedFrequency) {
        facts.rating = protocol::UpsRating{id.ratedVoltage.value_or(0), id.ratedCurrent.value_or(0),
                                           id.ratedBatteryVoltage.value_or(0), id.ratedFrequency.value_or(0)};
    }
    facts.batteryChargePercent = snapshot.batteryPercent;
    // The range's lower end, as the runtime shutdown rule reads it: a
    // follower deciding on battery.runtime must not be told more time than
    // the battery may hold. On the mains, what it would hold now (NUT's
    // clients show the runtime at all times).
    if (const auto& runtime = snapshot.remainingRuntime ? snapshot.remainingRuntime : snapshot.runtimeOnMains) {
        facts.runtimeSeconds = runtime->lowerSeconds;
    }
    facts.forcedShutdown = forcedShutdown;
    facts.driverName = "orvane-upsd";
    const std::string_view version = platform::installedAppVersion();
    // An empty installed version is reported as development.
    facts.driverVersion = version.empty() ? std::string("development") : std::string(version);
    return facts;
}

nut::NutDriverServer::CommandRunner instantCommands(controller::UpsPollController& controller)
{
    using nut::CommandResult;
    // The runner holds the controller by reference, so the controller must outlive whatever keeps
    // the runner.
    return [&controller](nut::InstantCommandRequest request) -> asio::awaitable<CommandResult> {
        auto result = [](bool done) { return done ? CommandResult::handled : CommandResult::failed; };
        const std::string& name = request.name;
        if (name == "test.battery.start.quick") {
            co_return result(co_await controller.triggerSelfTest10SecondsAsync());
        }
        if (name == "test.battery.start.deep") {
            co_return result(co_await controller.triggerSelfTestUntilBatteryLowAsync());
        }
        if (name == "test.battery.start") {
            int minutes = 0;
            const std::string given = request.parameter.value_or("");
            // The whole parameter must be digits from 1 to 99. "15" runs 15 minutes. "15m" (end
            // short of the string's end), an absent parameter (empty, so from_chars fails), "0"
            // and "100" are all invalid.
            const auto [end, error] = std::from_chars(given.data(), given.data() + given.size(), minutes);
            if (error != std::errc{} || end != given.data() + given.size() || minutes < 1 || minutes > 99) {
                co_return CommandResult::invalid;
            }
            co_return result(co_await controller.triggerSelfTestMinutesAsync(minutes));
        }
        if (name == "test.battery.stop") {
            co_return result(co_await controller.cancelSelfTestAsync());
        }
        if (name == "beeper.toggle") {
            co_return result(co_await controller.toggleBeeperAsync());
        }
        if (name == "shutdown.return" || name == "shutdown.stop") {
            // One call serves both names: its argument is true for shutdown.stop and false for
            // shutdown.return.
            co_return result(co_await controller.scheduleUpsShutdownAsync(name == "shutdown.stop"));
        }
        co_return CommandResult::unknown;
    };
}

DriverFace::DriverFace(std::shared_ptr<nut::NutDriverServer> server, controller::ControllerClock& clock,
                       controller::Duration staleAfter, asio::any_io_executor executor)
    : server_(std::move(server)), clock_(clock), staleAfter_(staleAfter), executor_(std::move(executor))
{
    // The server has a state from the start: the variables of an empty snapshot, marked not fresh.
    publish();
}

// alive_ goes with the face, so a watch that wakes later sees it expired and leaves the face
// alone.
DriverFace::~DriverFace() { staleWatch_.cancel(); }

void DriverFace::snapshotPublished(const controller::MonitorSnapshot& snapshot)
{
    latest_ = snapshot;
    fresh_ = snapshot.status.has_value() && snapshot.connectionState == protocol::UpsConnectionState::connected;
    if (fresh_) {
        restartStaleWatch();
    }
    publish();
}

void DriverFace::connectionChanged(protocol::UpsConnectionState state)
{
    // Only the loss of fresh data is published here. Becoming connected waits for the next
    // snapshot with a status to turn fresh again.
    if (state != protocol::UpsConnectionState::connected && fresh_) {
        fresh_ = false;
        staleWatch_.cancel();
        publish();
    }
}

void DriverFace::setForcedShutdown(bool raised)
{
    if (forcedShutdown_ != raised) {
        forcedShutdown_ = raised;
        publish();
    }
}

void DriverFace::publish()
{
    nut::DriverState state;
    state.variables =
        nut::composeVariables(upsFacts(latest_.value_or(controller::MonitorSnapshot{}), forcedShutdown_));
    state.commands = nut::instantCommandNames();
    state.dataFresh = fresh_;
    server_->publish(std::move(state));
}

// No status for `staleAfter_` makes the data stale: one wait at a time,
// started again by every fresh status.
void DriverFace::restartStaleWatch()
{
    staleWatch_.cancel();
    // Each watch gets a new token: the old watch keeps its cancelled one and ends on it, while the
    // new one starts uncancelled.
    staleWatch_ = controller::CancelToken{};
    auto watch = [](DriverFace* self, std::weak_ptr<int> alive, controller::CancelToken token,
                    controller::ControllerClock& clock, controller::Duration limit) -> asio::awaitable<void> {
        const bool elapsed = co_await clock.sleep(limit, token);
        // The watch ends without touching the face when the sleep was cut short, when the face was
        // destroyed, or when a newer watch replaced it.
        if (!elapsed || alive.expired() || token.cancelled()) {
            co_return;
        }
        self->fresh_ = false;
        self->publish();
    };
    asio::co_spawn(executor_, watch(this, alive_, staleWatch_, clock_, staleAfter_), asio::detached);
}

}  // namespace orvane::service
