/*
 * Drives the Cypress HID transport against a simulated UPS on a simulated HID bus, with time kept
 * by a virtual clock, so waits add up exactly and tests compare durations with ==. Commands go out
 * as 8-byte zero-padded reports. Replies come back as 8-byte reports, which the transport collects
 * until 900 ms of silence, a twelfth report, or a 3 s time-out. The fixture attaches the UPS once,
 * and delivery() supplies the baseline timing that tests copy and alter. Hex dumps join reports
 * with " | ", which reportsIn counts.
 */
#include "transport/CypressUsbHidTransport.h"

#include "protocol/UpsStatus.h"
#include "sim/MegatecUps.h"
#include "sim/RealTimeScheduler.h"
#include "sim/SimHidBackend.h"
#include "sim/VirtualClock.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace orvane::transport {
namespace {

using namespace std::chrono_literals;

// Counts reports in a dump: two " | " separators mean three reports. An empty dump must give zero
// rather than one, hence the early return.
size_t reportsIn(const std::string& dump)
{
    if (dump.empty()) {
        return 0;
    }
    size_t separators = 0;
    // Resuming the search at at + 1 moves past the separator just found, so each one is counted
    // once.
    for (size_t at = dump.find(" | "); at != std::string::npos; at = dump.find(" | ", at + 1)) {
        ++separators;
    }
    return separators + 1;
}

class CypressUsbHidTransportTest : public ::testing::Test {
protected:
    // The UPS is attached under the ids the transport below looks for, so connect() finds it.
    CypressUsbHidTransportTest() { bus.attachUps(ups); }

    // Baseline timing: the first reply report arrives 40 ms after the write, then one report every
    // 8 ms.
    sim::SimHidDeliveryFaults delivery()
    {
        sim::SimHidDeliveryFaults faults;
        faults.replyLatency = 40ms;
        faults.reportInterval = 8ms;
        return faults;
    }

    // Measured on the virtual clock, so only the transport's own waits advance it.
    TransportDuration elapsedSince(TransportTime start) { return clock.now() - start; }

    sim::VirtualClock clock;
    sim::MegatecUps ups{clock};
    sim::SimHidBackend bus{clock};
    // Members are built in declaration order, so the clock exists before the UPS, the bus and the
    // transport that refer to it.
    CypressUsbHidTransport transport{bus, clock, 0x0665, 0x5161};
};

TEST_F(CypressUsbHidTransportTest, StatusReplyEndsWithTrailingSilence)
{
    bus.setDeliveryFaults(delivery());
    ASSERT_TRUE(transport.connect());
    auto start = clock.now();
    auto reply = transport.sendCommand("Q1\r");
    ASSERT_TRUE(reply) << reply.error().description();
    auto status = protocol::UpsStatus::parse(*reply);
    ASSERT_TRUE(status) << *reply;
    EXPECT_EQ(reply->front(), '(');
    // Q1 plus CR is three bytes, so it fills one report followed by five zero bytes.
    EXPECT_EQ(transport.lastSentHex(), "51 31 0D 00 00 00 00 00");
    // 48 reply bytes: six 8-byte reports, the last zero-padded.
    EXPECT_EQ(reportsIn(transport.lastReceivedHex()), 6u);
    // Eight bytes at three characters each, minus the trailing space, make 23 characters: exactly
    // the first report.
    EXPECT_EQ(transport.lastReceivedHex().substr(0, 23), "28 32 32 30 2E 30 20 32");
    // First report after 40 ms, five more 8 ms apart, then 0.9 s of silence.
    EXPECT_EQ(elapsedSince(start), 40ms + 5 * 8ms + 900ms);
}

// The bridge gets whole 8-byte reports, zero-padded; the simulated one
// refuses anything else, as a check on what the transport sends.
TEST_F(CypressUsbHidTransportTest, CommandsGoOutAsWholeZeroPaddedReports)
{
    ASSERT_TRUE(transport.connect());
    ASSERT_TRUE(transport.sendCommand("Q1\r"));
    // Nine bytes: eight fill the first report and the CR goes alone into a zero-padded second one.
    // The UPS does not answer this command, so the read times out.
    EXPECT_EQ(transport.sendCommand("S05R0120\r").error(), TransportError(CypressUsbHidError::readTimeout()));
    using Reports = std::vector<std::vector<uint8_t>>;
    EXPECT_EQ(bus.writtenReports(), (Reports{{'Q', '1', '\r', 0, 0, 0, 0, 0},
                                            {'S', '0', '5', 'R', '0', '1', '2', '0'},
                                            {'\r', 0, 0, 0, 0, 0, 0, 0}}));
    // The shutdown only starts if the UPS received the command whole across both reports.
    EXPECT_TRUE(ups.state().shutdownActive);

    // A second handle on the same device writes directly, bypassing the transport's padding.
    auto device = bus.open(*CypressUsbHidTransport::findDevice(bus, 0x0665, 0x5161));
    ASSERT_TRUE(device);
    const uint8_t shortReport[] = {'Q', '1', '\r'};
    // A 3-byte report gets the negative status the simulated bridge returns for anything short of
    // 8 bytes.
    EXPECT_EQ((*device)->writeOutputReport(shortReport), -22);
}

// A reply that comes after its command timed out, whether before the next
// command is written or in the middle of its exchange, is never returned
// as the next command's answer.
TEST_F(CypressUsbHidTransportTest, LateReplyOfATimedOutCommandIsNotTheNextAnswer)
{
    // pauseBeforeNext and nextLatency decide where the late Q1 reply lands relative to the next
    // command's exchange.
    struct Case {
        const char* name;
        TransportDuration pauseBeforeNext;
        TransportDuration nextLatency;
    };
    const Case cases[] = {
        {"late reply queued before the next command", 500ms, 40ms},
        {"late reply inside the next exchange", 0ms, 400ms},
    };
    ASSERT_TRUE(transport.connect());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto slow = delivery();
        // 3200 ms is past the 3 s time-out, so this Q1 reply arrives after the transport has given
        // up.
        slow.replyLatency = 3200ms;
        bus.setDeliveryFaults(slow);
        EXPECT_EQ(transport.sendCommand("Q1\r").error(), TransportError(CypressUsbHidError::readTimeout()));
        // Case one: the next command goes out at 3.5 s, after the late reply landed at 3.2 s. Case
        // two: it goes out at 3.0 s, and its own reply is due at 3.4 s, so the late reply at 3.2 s
        // falls inside its exchange.
        clock.sleepFor(c.pauseBeforeNext);

        auto next = delivery();
        next.replyLatency = c.nextLatency;
        bus.setDeliveryFaults(next);
        auto identity = transport.sendCommand("I\r");
        ASSERT_TRUE(identity) << identity.error().description();
        EXPECT_EQ(*identity, "#ORVANE SIM      LI-1500    V2.10     ");
        clock.sleepFor(5s);  // nothing of this case is left for the next
    }
}

TEST_F(CypressUsbHidTransportTest, SilentDeviceTimesOutAfterThreeSecondsAndClearsReceivedDump)
{
    ASSERT_TRUE(transport.connect());
    ASSERT_TRUE(transport.sendCommand("Q1\r"));
    // A successful exchange fills the received dump first, so the empty dump checked below proves
    // the time-out cleared it.
    ASSERT_FALSE(transport.lastReceivedHex().empty());

    ups.setFaults({.silent = true});
    auto start = clock.now();
    auto reply = transport.sendCommand("Q1\r");
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), TransportError(CypressUsbHidError::readTimeout()));
    EXPECT_EQ(transport.lastReceivedHex(), "");
    EXPECT_EQ(transport.lastSentHex(), "51 31 0D 00 00 00 00 00");
    // The full time-out and nothing more, because no report arrives to restart any wait.
    EXPECT_EQ(elapsedSince(start), 3s);
}

TEST_F(CypressUsbHidTransportTest, BurstUsesOnlyTheFirstTwelveReports)
{
    auto faults = delivery();
    faults.extraReports = 7;  // 6 reply reports + 7 = 13 without pause
    bus.setDeliveryFaults(faults);
    ASSERT_TRUE(transport.connect());
    auto start = clock.now();
    auto reply = transport.sendCommand("Q1\r");
    ASSERT_TRUE(reply);
    EXPECT_TRUE(protocol::UpsStatus::parse(*reply));
    // Reading stops at twelve reports even though a thirteenth is due.
    EXPECT_EQ(reportsIn(transport.lastReceivedHex()), 12u);
    // The 12th report ends the exchange: no trailing silence.
    EXPECT_EQ(elapsedSince(start), 40ms + 11 * 8ms);

    // The 13th report is read first by the next exchange and skipped.
    bus.setDeliveryFaults(delivery());
    auto next = transport.sendCommand("Q1\r");
    ASSERT_TRUE(next);
    EXPECT_TRUE(protocol::UpsStatus::parse(*next));
    // The dump starts with the leftover all-zero report, read before the new reply.
    EXPECT_EQ(transport.lastReceivedHex().substr(0, 23), "00 00 00 00 00 00 00 00");
    // One stale report plus the six of the new reply.
    EXPECT_EQ(reportsIn(transport.lastReceivedHex()), 7u);
}

TEST_F(CypressUsbHidTransportTest, GapsShorterThanTheSilenceKeepCollecting)
{
    auto faults = delivery();
    // An 850 ms gap after the third report is shorter than the 900 ms silence, so collection
    // continues and all six reports arrive.
    faults.pauseAfterReports = 3;
    faults.pause = 850ms;
    bus.setDeliveryFaults(faults);
    ASSERT_TRUE(transport.connect());
    auto reply = transport.sendCommand("Q1\r");
    ASSERT_TRUE(reply) << reply.error().description();
    EXPECT_TRUE(protocol::UpsStatus::parse(*reply));
}

TEST_F(CypressUsbHidTransportTest, ReplySplitByALongGapFailsThenItsTailIsSkippedAsStale)
{
    auto faults = delivery();
    faults.pauseAfterReports = 3;
    // A 1500 ms gap exceeds the 900 ms silence, so the exchange ends after three reports and no
    // CR.
    faults.pause = 1500ms;
    bus.setDeliveryFaults(faults);
    ASSERT_TRUE(transport.connect());
    // handleCommand returns the raw reply including its CR, which is also what the bus will
    // deliver for this Q1.
    auto expected = std::string(*ups.handleCommand("Q1"));  // same state: same reply

    auto reply = transport.sendCommand("Q1\r");
    ASSERT_FALSE(reply);
    // Three 8-byte reports give the first 24 characters of the reply, with no CR among them.
    EXPECT_EQ(reply.error(), TransportError(CypressUsbHidError::noResponseTerminator(expected.substr(0, 24))));
    EXPECT_EQ(reportsIn(transport.lastReceivedHex()), 3u);

    // The rest of the split reply is still queued; the next exchange
    // reads it first and extracts its own reply after it.
    bus.setDeliveryFaults(delivery());
    auto next = transport.sendCommand("Q1\r");
    ASSERT_TRUE(next) << next.error().description();
    // The transport returns the reply without its CR, hence the CR appended before comparing.
    EXPECT_EQ(*next + "\r", expected);
    // Three leftover reports of the split reply, then the six of this one.
    EXPECT_EQ(reportsIn(transport.lastReceivedHex()), 3u + 6u);
}

TEST_F(CypressUsbHidTransportTest, ReplyFaults)
{
    struct Case {
        const char* name;
        sim::SimReplyFaults faults;
        std::optional<std::string> reply;  // nothing: noResponseTerminator with `text`
        std::string text;
    };
    const Case cases[] = {
        {"garbage without CR", {.garbage = std::string("\x01xyz\xFF")}, std::nullopt, "\x01xyz\xEF\xBF\xBD"},
        {"truncated reply", {.truncateTo = 10}, std::nullopt, "(220.0 220"},
        {"stale bytes before the reply", {.staleBytesBeforeNextReply = "0 00001001\r"}, "", ""},
        {"fields unavailable", {.unavailableStatusFields = {0, 6}}, "", ""},
        {"UPS No Ack", {.noAckQueries = 1}, "UPS No Ack", ""},
    };
    bus.setDeliveryFaults(delivery());
    ASSERT_TRUE(transport.connect());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ups.setFaults(c.faults);
        auto reply = transport.sendCommand("Q1\r");
        // An empty expected reply means only that the reply must parse; a non-empty one must match
        // exactly.
        if (!c.reply) {
            ASSERT_FALSE(reply);
            EXPECT_EQ(reply.error(), TransportError(CypressUsbHidError::noResponseTerminator(c.text)));
        } else if (!c.reply->empty()) {
            ASSERT_TRUE(reply);
            EXPECT_EQ(*reply, *c.reply);
        } else {
            ASSERT_TRUE(reply) << reply.error().description();
            auto status = protocol::UpsStatus::parse(*reply);
            ASSERT_TRUE(status) << *reply;
            // With fields 0 and 6 marked unavailable, input voltage and temperature come out empty
            // while output voltage still parses.
            if (!c.faults.unavailableStatusFields.empty()) {
                EXPECT_FALSE(status->inputVoltage);
                EXPECT_FALSE(status->temperature);
                EXPECT_TRUE(status->outputVoltage);
            }
        }
    }
}

TEST_F(CypressUsbHidTransportTest, LongCommandIsWrittenInTwoReports)
{
    ASSERT_TRUE(transport.connect());
    // An action command: written, not answered.
    auto reply = transport.sendCommand("S05R0120\r");
    ASSERT_FALSE(reply);
    // An unanswered command ends in the usual time-out, even though it was delivered.
    EXPECT_EQ(reply.error(), TransportError(CypressUsbHidError::readTimeout()));
    // The second report carries only the CR, followed by seven zero bytes.
    EXPECT_EQ(transport.lastSentHex(), "53 30 35 52 30 31 32 30 | 0D 00 00 00 00 00 00 00");
    EXPECT_EQ(bus.writtenReports().size(), 2u);
    EXPECT_TRUE(ups.state().shutdownActive);
}

TEST_F(CypressUsbHidTransportTest, WriteFailureKeepsTheLastSentDumpAndReadsNothing)
{
    ASSERT_TRUE(transport.connect());
    ASSERT_TRUE(transport.sendCommand("Q1\r"));
    auto faults = delivery();
    // With a failing write, the transport returns before reading. No time passes, and the sent
    // dump still shows the previous Q1.
    faults.writeStatus = -5;
    bus.setDeliveryFaults(faults);
    auto start = clock.now();
    auto reply = transport.sendCommand("I\r");
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), TransportError(CypressUsbHidError::writeFailed(-5)));
    EXPECT_EQ(transport.lastSentHex(), "51 31 0D 00 00 00 00 00");
    EXPECT_EQ(elapsedSince(start), 0s);
}

TEST_F(CypressUsbHidTransportTest, ConnectFailures)
{
    // Same vendor but a different product id from the attached UPS, so the search finds nothing.
    CypressUsbHidTransport absent{bus, clock, 0x0665, 0x5162};
    auto missing = absent.connect();
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), TransportError(CypressUsbHidError::deviceNotFound(0x0665, 0x5162)));

    auto faults = delivery();
    // The device is found, but opening it fails with this status.
    faults.openStatus = -13;
    bus.setDeliveryFaults(faults);
    auto denied = transport.connect();
    ASSERT_FALSE(denied);
    EXPECT_EQ(denied.error(), TransportError(CypressUsbHidError::openFailed(-13)));
    // After a failed connect, commands fail at once, and no handle is left open on the bus.
    auto reply = transport.sendCommand("Q1\r");
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), TransportError(CypressUsbHidError::notConnected()));
    EXPECT_EQ(bus.openDeviceCount(), 0);
}

TEST_F(CypressUsbHidTransportTest, DisconnectClosesAndEmptiesTheQueue)
{
    transport.disconnect();  // never connected: nothing to close
    EXPECT_EQ(bus.openCount(), 0);

    auto faults = delivery();
    // The six reply reports plus ten extra make 16; the cap reads 12, so 4 stay queued.
    faults.extraReports = 10;
    bus.setDeliveryFaults(faults);
    ASSERT_TRUE(transport.connect());
    EXPECT_EQ(bus.openDeviceCount(), 1);
    ASSERT_TRUE(transport.sendCommand("Q1\r"));  // leaves 4 reports queued
    transport.disconnect();
    // A second disconnect changes nothing further.
    transport.disconnect();
    EXPECT_EQ(bus.openDeviceCount(), 0);
    EXPECT_EQ(transport.sendCommand("Q1\r").error(), TransportError(CypressUsbHidError::notConnected()));
    // The received dump outlives the connection.
    EXPECT_FALSE(transport.lastReceivedHex().empty());

    // Reconnected, a silent UPS gives a time-out: nothing of the earlier
    // connection is left in the queue.
    ASSERT_TRUE(transport.connect());
    ups.setFaults({.silent = true});
    EXPECT_EQ(transport.sendCommand("Q1\r").error(), TransportError(CypressUsbHidError::readTimeout()));
}

TEST_F(CypressUsbHidTransportTest, UnpluggedDevice)
{
    bus.setDeliveryFaults(delivery());
    ASSERT_TRUE(transport.connect());
    // Unplugged after the first report of the reply has arrived.
    clock.schedule(clock.now() + 45ms, [this] { ups.unplug(); });
    auto reply = transport.sendCommand("Q1\r");
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), TransportError(CypressUsbHidError::noResponseTerminator("(220.0 2")));

    EXPECT_FALSE(CypressUsbHidTransport::isDevicePresent(bus, 0x0665, 0x5161));
    // The old handle is still held until disconnect, so the next write reaches the bus and fails
    // there.
    EXPECT_EQ(transport.sendCommand("Q1\r").error(), TransportError(CypressUsbHidError::writeFailed(-19)));
    transport.disconnect();
    // After the unplug, a fresh connect searches the bus and no longer finds the device.
    EXPECT_EQ(transport.connect().error(), TransportError(CypressUsbHidError::deviceNotFound(0x0665, 0x5161)));

    ups.replug();
    ASSERT_TRUE(transport.connect());
    EXPECT_TRUE(transport.sendCommand("Q1\r"));
}

TEST_F(CypressUsbHidTransportTest, DiscoveryHelpers)
{
    // A vendor id of -1 is accepted as given and matched exactly.
    bus.attachSilentDevice(-1, 0x0042);
    bus.attachSilentDevice(0x046D, 0xC52B);
    bus.attachSilentDevice(0x046D, 0xC52B);
    using Ids = std::vector<std::pair<int64_t, int64_t>>;
    // Devices are listed in attach order, the fixture's UPS first, and duplicates are kept.
    EXPECT_EQ(CypressUsbHidTransport::allHidDevices(bus),
              (Ids{{0x0665, 0x5161}, {-1, 0x0042}, {0x046D, 0xC52B}, {0x046D, 0xC52B}}));
    EXPECT_TRUE(CypressUsbHidTransport::isDevicePresent(bus, -1, 0x0042));
    // Swapped ids do not match, so the two ids are compared in their own places.
    EXPECT_FALSE(CypressUsbHidTransport::isDevicePresent(bus, 0x0042, -1));
    auto found = CypressUsbHidTransport::findDevice(bus, 0x046D, 0xC52B);
    ASSERT_TRUE(found);
    // Paths are numbered from the fixture's UPS at 0, so the first of the two duplicates is number
    // 2.
    EXPECT_EQ(found->path, "sim-hid-2");  // the first of the two
}

// The same exchange with reports arriving on another thread in real time.
// The burst fills the twelve reports, so no trailing silence is waited for.
TEST(CypressUsbHidTransportThreadsTest, ReportsFromAnotherThread)
{
    // The real-time scheduler delivers reports from its own thread, and 5 ms latency with a 1 ms
    // interval keeps each exchange short.
    sim::RealTimeScheduler scheduler;
    sim::MegatecUps ups{scheduler.clock()};
    sim::SimHidBackend bus{scheduler};
    bus.attachUps(ups);
    sim::SimHidDeliveryFaults faults;
    faults.replyLatency = 5ms;
    faults.reportInterval = 1ms;
    // Six reply reports plus six extra reach the twelve-report cap exactly in every exchange.
    faults.extraReports = 6;
    bus.setDeliveryFaults(faults);
    CypressUsbHidTransport transport{bus, scheduler.clock(), 0x0665, 0x5161};
    ASSERT_TRUE(transport.connect());
    for (int i = 0; i < 3; ++i) {
        auto reply = transport.sendCommand("Q1\r");
        ASSERT_TRUE(reply) << reply.error().description();
        EXPECT_TRUE(protocol::UpsStatus::parse(*reply)) << *reply;
        EXPECT_EQ(reportsIn(transport.lastReceivedHex()), 12u);
    }
    transport.disconnect();
}

}  // namespace
}  // namespace orvane::transport
