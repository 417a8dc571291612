/*
 * Test doubles for the controller's link to a UPS and for its device search, both driven by test
 * code instead of hardware. ScriptedTransport logs every command with its start and end times,
 * gets each reply from a responder the test can swap at any time, and counts connects and
 * disconnects. ScriptedDiscovery logs the arguments and start time of each search and returns
 * whatever its `search` function gives. Both keep a reference to one VirtualHarness, which must
 * outlive them. All their times are read from that harness as seconds since its origin.
 */
#pragma once

// A transport and a discovery whose answers a test scripts. Each call takes
// simulated time on the virtual clock, as a real blocking call would.

#include "VirtualHarness.h"
#include "controller/DeviceDiscovery.h"
#include "sim/VirtualClock.h"
#include "transport/CypressUsbHidError.h"

#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace orvane::controller::testing {

// A reply is either the text the UPS sends back or a transport error. It blocks for 0.1 s unless
// the test says otherwise.
struct ScriptedReply {
    std::expected<std::string, transport::TransportError> result;
    double seconds = 0.1;  // how long the call blocks
};

class ScriptedTransport final : public transport::UpsTransport {
public:
    using Responder = std::function<ScriptedReply(std::string_view command)>;

    ScriptedTransport(VirtualHarness& harness, Responder responder, bool hid = true)
        : isHid(hid), harness_(harness), responder_(std::move(responder))
    {
    }

    // `at` is read before the responder runs and `endedAt` after the clock has moved. For a reply
    // of 0.1 s, `endedAt - at` is therefore 0.1.
    struct Sent {
        double at;  // seconds since the harness origin, when the call started
        std::string command;
        // The caller's time limit in seconds, or nullopt when none was passed. It is only
        // recorded; the reply's own `seconds` decides how long the call lasts.
        std::optional<double> giveUpAfter;
        double endedAt = 0;  // when the call returned
    };

    std::expected<void, transport::TransportError> connect() override
    {
        ++connects;
        // Every attempt is counted, including failed ones. On failure `open` keeps whatever value
        // it had before.
        if (connectFailure) {
            return std::unexpected(*connectFailure);
        }
        open = true;
        return {};
    }
    void disconnect() override
    {
        ++disconnects;
        open = false;
    }
    std::expected<std::string, transport::TransportError> sendCommand(
        std::string_view command, std::optional<std::chrono::duration<double>> giveUpAfter) override
    {
        // The entry goes in before the clock advances, so `at` marks when the call began.
        sent.push_back({secondsNow(), std::string(command),
                        giveUpAfter ? std::optional<double>(giveUpAfter->count()) : std::nullopt});
        ScriptedReply reply = responder_(command);
        // This mimics a blocking call: nothing else on the harness runs until the reply's duration
        // has passed.
        harness_.simClock.advanceBy(transport::seconds(reply.seconds));
        sent.back().endedAt = secondsNow();
        return reply.result;
    }

    void setResponder(Responder responder) { responder_ = std::move(responder); }

    double secondsNow() { return harness_.elapsed(); }

    std::vector<Sent> sent;
    int connects = 0;
    int disconnects = 0;
    // Set: every reopen fails with it.
    std::optional<transport::TransportError> connectFailure;
    bool open = true;
    // Fixed at construction. ScriptedDiscovery::hidIdentity reads it to decide whether this
    // transport has a HID identity.
    const bool isHid;

private:
    VirtualHarness& harness_;
    Responder responder_;
};

class ScriptedDiscovery final : public DeviceDiscovery {
public:
    using Search = std::function<std::expected<transport::DeviceConnection, transport::TransportError>()>;

    explicit ScriptedDiscovery(VirtualHarness& harness) : harness_(harness) {}

    // Each search takes `searchSeconds` and returns what `search` gives.
    Search search = [] {
        // By default a search fails with device-not-found, so a discovery the test never set up
        // finds nothing.
        return std::unexpected(transport::TransportError(transport::CypressUsbHidError::deviceNotFound(1, 0)));
    };
    double searchSeconds = 1.0;
    bool present = true;
    std::vector<double> searchTimes;  // seconds since the origin, at each start
    struct Remembered {
        std::optional<std::string> kind;
        std::optional<int64_t> vendorId;
        std::optional<int64_t> productId;
    };
    std::vector<Remembered> searchArguments;

    std::expected<transport::DeviceConnection, transport::TransportError> connectToKnownDevice(
        const std::optional<std::string>& kind, std::optional<int64_t> vendorId,
        std::optional<int64_t> productId) override
    {
        // The time and arguments are recorded before the clock advances, so each entry in
        // `searchTimes` is the moment that search started.
        searchTimes.push_back(harness_.elapsed());
        searchArguments.push_back({kind, vendorId, productId});
        harness_.simClock.advanceBy(transport::seconds(searchSeconds));
        return search();
    }
    std::optional<HidIdentity> hidIdentity(const transport::UpsTransport& t) override
    {
        // Only a ScriptedTransport built with `hid` true gets the fixed identity. Any other
        // transport, including a scripted one that is not HID, gets nullopt.
        const auto* scripted = dynamic_cast<const ScriptedTransport*>(&t);
        if (scripted && scripted->isHid) {
            return HidIdentity{0x0665, 0x5161};
        }
        return std::nullopt;
    }
    // The same answer is given for every transport.
    bool isDevicePresent(const transport::UpsTransport&) override { return present; }

private:
    VirtualHarness& harness_;
};

}  // namespace orvane::controller::testing
