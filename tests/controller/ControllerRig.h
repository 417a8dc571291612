#pragma once

// One controller on virtual time with a scripted UPS behind a scripted
// discovery, a recording mail sender and a recording system power.
// Everything the controller reports is recorded with its time.

#include "RecordedCallbacks.h"
#include "ScriptedDevices.h"
#include "VirtualHarness.h"
#include "controller/UpsPollController.h"
#include "mail/EmailNotifier.h"
#include "mail/FakeMailSender.h"
#include "platform/SystemPower.h"
#include "support/TempDir.h"
#include "transport/IndexedStringUsbError.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include <mutex>

namespace orvane::controller {

namespace testing {

inline constexpr const char* normalStatus = "(230.0 229.0 230.0 025 50.0 27.0 30.0 00000001";
inline constexpr const char* testInProgressStatus = "(230.0 229.0 230.0 025 50.0 27.0 30.0 00000101";
inline constexpr const char* rating24V = "#220.0 006 024.0 60.0";
inline constexpr const char* fixedIdentity = "#ORVANE SIM      LI-1500    V2.10     ";
inline constexpr const char* hidLabel = "USB HID (VID_0665&PID_5161)";

inline transport::TransportError readTimeout() { return transport::CypressUsbHidError::readTimeout(); }

// A UPS that answers the three inquiries and leaves action commands
// unanswered (a read time-out after 3 s); tests replace parts of it.
struct UpsScript {
    std::function<ScriptedReply()> status = [] { return ScriptedReply{normalStatus, 0.1}; };
    std::function<ScriptedReply()> rating = [] { return ScriptedReply{rating24V, 0.1}; };
    std::function<ScriptedReply()> identity = [] { return ScriptedReply{fixedIdentity, 0.1}; };
    std::function<ScriptedReply(std::string_view)> action = [](std::string_view) {
        return ScriptedReply{std::unexpected(readTimeout()), 3.0};
    };

    ScriptedReply operator()(std::string_view command) const
    {
        if (command == "Q1\r") {
            return status();
        }
        if (command == "F\r") {
            return rating();
        }
        if (command == "I\r") {
            return identity();
        }
        return action(command);
    }
};

// Records every power request and answers with a preset outcome.
class FakeSystemPower final : public platform::SystemPower {
public:
    platform::SystemPowerOutcome request(platform::SystemPowerAction action) override
    {
        std::lock_guard lock(mutex_);
        requests.push_back(action);
        return outcome;
    }
    bool isSimulated() const override { return simulated; }
    platform::SystemPowerOutcome outcome = platform::SystemPowerResult{};
    std::vector<platform::SystemPowerAction> requests;
    bool simulated = false;

private:
    std::mutex mutex_;
};

class Rig {
public:
    explicit Rig(bool autoStart = true, bool followLanguage = false,
                 TimePoint origin = VirtualControllerClock::defaultOrigin())
        : harness(origin)
    {
        if (followLanguage) {
            loc = std::make_unique<l10n::Loc>(dir.path() / "settings.json");
        }
        if (autoStart) {
            start();
        }
    }
    ~Rig() { controller.reset(); }

    void start()
    {
        controller = std::make_unique<UpsPollController>(
            ControllerEnvironment{harness.context.get_executor(), &harness.clock, &harness.worker,
                                  sourceDiscovery ? sourceDiscovery : &discovery, dir.path(), loc.get(), secrets,
                                  &notifier, &systemPower, passwordHeld, historyOptions, deviceTakenElsewhere,
                                  nutSecrets});
        recorded.install(*controller, [this] { return harness.elapsed(); });
    }

    // The next search finds `device` (a new transport each time).
    void attach(std::function<ScriptedReply(std::string_view)> device, bool isHid = true)
    {
        discovery.search = [this, device,
                            isHid]() -> std::expected<transport::DeviceConnection, transport::TransportError> {
            auto t = std::make_shared<ScriptedTransport>(harness, device, isHid);
            transports.push_back(t);
            return transport::DeviceConnection{t, hidLabel};
        };
    }
    void detach()
    {
        discovery.search = [] {
            return std::unexpected(transport::TransportError(transport::IndexedStringUsbError::deviceNotFound(1, 0)));
        };
    }

    void toggle(bool userInitiated)
    {
        asio::co_spawn(harness.context, controller->toggleConnectionAsync(userInitiated), asio::detached);
    }

    void runFor(double s) { harness.runFor(seconds(s)); }
    bool runUntilState(protocol::UpsConnectionState s, double limit)
    {
        return harness.runUntil([&] { return controller->snapshot().connectionState == s; }, seconds(limit));
    }
    // Attaches `device`, waits for the first status and lets the connect
    // sequence (rating, identity, poll loop) finish.
    bool connect(std::function<ScriptedReply(std::string_view)> device)
    {
        attach(std::move(device));
        const bool ok = runUntilState(protocol::UpsConnectionState::connected, 30);
        runFor(2);
        return ok;
    }

    // Runs `operation` on the context to its end; false if it did not end
    // within `limit` of virtual time.
    template <class T>
    bool await(asio::awaitable<T> operation, double limit = 120)
    {
        auto done = std::make_shared<bool>(false);
        asio::co_spawn(harness.context, std::move(operation), [done](std::exception_ptr, auto&&...) { *done = true; });
        return harness.runUntil([done] { return *done; }, seconds(limit));
    }
    // The same for an operation with a result.
    template <class T>
    std::optional<T> result(asio::awaitable<T> operation, double limit = 120)
    {
        auto out = std::make_shared<std::optional<T>>();
        asio::co_spawn(harness.context, std::move(operation), [out](std::exception_ptr, T value) { *out = value; });
        harness.runUntil([out] { return out->has_value(); }, seconds(limit));
        return *out;
    }

    std::vector<RecordedCallbacks::Entry> matching(std::string_view prefix) const { return recorded.matching(prefix); }
    std::vector<std::string> texts(std::string_view prefix) const { return recorded.texts(prefix); }
    std::vector<double> commandTimes(const ScriptedTransport& t, std::string_view command) const
    {
        std::vector<double> out;
        for (const auto& s : t.sent) {
            if (s.command == command) {
                out.push_back(s.at);
            }
        }
        return out;
    }
    // Every command sent on the current (last) transport, in order.
    std::vector<std::string> commands() const
    {
        std::vector<std::string> out;
        if (!transports.empty()) {
            for (const auto& s : transports.back()->sent) {
                out.push_back(s.command);
            }
        }
        return out;
    }
    // Every message shown, without the clearing ones.
    std::vector<std::string> shownMessages() const
    {
        std::vector<std::string> out;
        for (const auto& m : recorded.matching("message ")) {
            if (m.what != "message ") {
                out.push_back(m.what.substr(8));
            }
        }
        return out;
    }
    // "category|message" of every history event, oldest first.
    std::vector<std::string> events() const
    {
        std::vector<std::string> out;
        auto rows = controller->dataLogger()->queryEvents(TimePoint{}, TimePoint::max(), 100000);
        if (rows) {
            for (auto it = rows->rbegin(); it != rows->rend(); ++it) {
                out.push_back(it->category + "|" + it->message);
            }
        }
        return out;
    }
    std::vector<std::string> mailSubjects() const
    {
        std::vector<std::string> out;
        for (const auto& s : mailSender->submissions) {
            out.push_back(s.message.subject);
        }
        return out;
    }
    // Settings under which the notifier accepts a message.
    void enableMail()
    {
        controller->updateSettings([](store::AppSettings& s) {
            s.emailNotificationsEnabled = true;
            s.smtpHost = "127.0.0.1";
            s.smtpUsername = "monitor@example.com";
            s.emailToAddress = "admin@example.com";
        });
    }

    VirtualHarness harness;
    ScriptedDiscovery discovery{harness};
    orvane::test::TempDir dir;
    std::vector<std::shared_ptr<ScriptedTransport>> transports;
    RecordedCallbacks recorded;
    std::unique_ptr<l10n::Loc> loc;
    std::shared_ptr<orvane::testing::FakeMailSender> mailSender = std::make_shared<orvane::testing::FakeMailSender>();
    mail::EmailNotifier notifier{mailSender};
    FakeSystemPower systemPower;
    mail::SecretStore* secrets = nullptr;  // set before start()
    mail::SecretStore* nutSecrets = nullptr;  // set before start()
    // Set before start(): the controller searches through it instead of `discovery`.
    DeviceDiscovery* sourceDiscovery = nullptr;
    std::function<void()> passwordHeld;    // set before start()
    store::DataLogger::Options historyOptions;  // set before start()
    std::function<bool()> deviceTakenElsewhere;  // set before start()
    std::unique_ptr<UpsPollController> controller;
};

}  // namespace testing
}  // namespace orvane::controller
