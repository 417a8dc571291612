/*
 * Drives the libusb string-descriptor transport against a simulated libusb and UPS on a virtual
 * clock, so retries, pauses and timeouts are measured exactly instead of waited for. Each
 * supported command becomes one standard GET_DESCRIPTOR control transfer: the string index comes
 * from the command map, and the request length can carry the test minutes. The simulated bus
 * records each transfer with its virtual start time, and counts opens, closes, inits and exits, so
 * the tests can prove that no handle or context is left behind.
 */
#include "transport/IndexedStringUsbTransport.h"

#include "SimLibUsbFixture.h"
#include "protocol/UpsStatus.h"

#include <gtest/gtest.h>

namespace orvane::transport {
namespace {

using namespace std::chrono_literals;
using testing::simulatedLibUsb;

class IndexedStringUsbTransportTest : public testing::SimLibUsbFixture {
protected:
    // Every transfer takes 30 ms of virtual time, which is the 30ms term in the timing sums below.
    IndexedStringUsbTransportTest() { bus.setTransferDuration(30ms); }

    // VID 0x0001 and PID 0x0000 match the simulated device, the same pair the presence test finds
    // attached.
    IndexedStringUsbTransport transport{simulatedLibUsb(), clock, 0x0001, 0x0000};
};

TEST_F(IndexedStringUsbTransportTest, StatusInquiryIsOneStringDescriptorRequest)
{
    ASSERT_TRUE(transport.connect());
    auto reply = transport.sendCommand("Q1\r");
    ASSERT_TRUE(reply) << reply.error().description();
    EXPECT_TRUE(protocol::UpsStatus::parse(*reply)) << *reply;
    EXPECT_EQ(reply->front(), '(');
    auto transfers = bus.transfers();
    ASSERT_EQ(transfers.size(), 1u);
    // Following the USB standard, wValue carries the string descriptor type in its high byte and
    // the mapped index in its low byte. So Q1 gives 0x0303, and the request length is 100+2.
    EXPECT_EQ(transfers[0].requestType, 0x80);
    EXPECT_EQ(transfers[0].request, 6);
    EXPECT_EQ(transfers[0].value, 0x0303);
    EXPECT_EQ(transfers[0].index, 0x0409);
    EXPECT_EQ(transfers[0].length, 102);
    EXPECT_EQ(transfers[0].timeoutMs, 3000u);

    // Without its carriage return the command is the same.
    EXPECT_EQ(transport.sendCommand("Q1"), reply);
    EXPECT_TRUE(transport.sendCommand("I\r"));
    EXPECT_EQ(bus.transfers().back().value, 0x030C);
}

TEST_F(IndexedStringUsbTransportTest, TimedTestMinutesTravelInTheRequestLength)
{
    struct Case {
        const char* command;
        uint16_t length;
    };
    // The request lengths are bufferLength plus 2: 103+2, 114+2 and 251+2.
    const Case cases[] = {{"T05\r", 105}, {"T10\r", 116}, {"T99\r", 253}};
    ASSERT_TRUE(transport.connect());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        auto reply = transport.sendCommand(c.command);
        ASSERT_TRUE(reply);
        EXPECT_EQ(*reply, "");  // acknowledged with an empty descriptor
        EXPECT_EQ(bus.transfers().back().value, 0x0306);
        EXPECT_EQ(bus.transfers().back().length, c.length);
        EXPECT_TRUE(ups.state().testInProgress);
        // CT cancels each test, so every case starts from an idle UPS.
        ASSERT_TRUE(transport.sendCommand("CT\r"));
        EXPECT_FALSE(ups.state().testInProgress);
    }
    // The simulated UPS read the minutes from the length: T05 runs 5 minutes.
    ASSERT_TRUE(transport.sendCommand("T05\r"));
    clock.advanceBy(4min + 59s);
    EXPECT_TRUE(ups.state().testInProgress);
    clock.advanceBy(2s);
    EXPECT_FALSE(ups.state().testInProgress);
}

TEST_F(IndexedStringUsbTransportTest, QueryAnsweredNoAckIsRetriedTenTimesWithReopens)
{
    // When every query is answered "UPS No Ack", the transport makes up to 10 transfers. It pauses
    // 1 s after each reply, closes and reopens the device after every third reply, and then
    // reports the attempt count.
    ups.setFaults({.noAckForever = true});
    ASSERT_TRUE(transport.connect());
    auto start = clock.now();
    auto reply = transport.sendCommand("Q1\r");
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), TransportError(IndexedStringUsbError::timedOut(10)));

    auto transfers = bus.transfers();
    ASSERT_EQ(transfers.size(), 10u);
    // Reopened after the 3rd, 6th and 9th reply: the pause before each
    // following transfer holds the 0.3 s reopen pause too.
    for (size_t i = 1; i < transfers.size(); ++i) {
        SCOPED_TRACE(i);
        auto gap = transfers[i].at - transfers[i - 1].at;
        bool reopened = i % 3 == 0;
        // For example, the gap before transfers[3] is 30 ms + 300 ms + 1 s = 1.33 s, and a gap
        // with no reopen is 1.03 s.
        EXPECT_EQ(gap, reopened ? 30ms + 300ms + 1s : 30ms + 1s);
    }
    // One open comes from connect, plus three reopens, each preceded by its own close; the last
    // handle stays open.
    EXPECT_EQ(bus.openCount(), 4);
    EXPECT_EQ(bus.closeCount(), 3);
    // The pause after the 10th reply comes before the failure.
    EXPECT_EQ(clock.now() - start, 10 * 30ms + 10 * 1s + 3 * 300ms);
    // Still connected from the caller's point of view.
    ups.setFaults({});
    EXPECT_TRUE(transport.sendCommand("Q1\r"));
}

TEST_F(IndexedStringUsbTransportTest, GiveUpAfterBoundsTheRetries)
{
    ups.setFaults({.noAckForever = true});
    ASSERT_TRUE(transport.connect());

    auto start = clock.now();
    // The optional budget limits retries by elapsed time. With zero, the first No Ack fails at
    // once, without the 1 s pause.
    auto immediate = transport.sendCommand("Q1\r", 0s);
    ASSERT_FALSE(immediate);
    EXPECT_EQ(immediate.error(), TransportError(IndexedStringUsbError::timedOut(1)));
    EXPECT_EQ(bus.transfers().size(), 1u);
    EXPECT_EQ(clock.now() - start, 30ms);  // no pause

    // Transfers end at 0.03, 1.06 and 2.09 s (+0.3 s reopen) and 3.42 s,
    // the first check past the 2.5 s budget.
    start = clock.now();
    auto bounded = transport.sendCommand("Q1\r", 2.5s);
    ASSERT_FALSE(bounded);
    EXPECT_EQ(bounded.error(), TransportError(IndexedStringUsbError::timedOut(4)));
    EXPECT_EQ(bus.transfers().size(), 1u + 4u);
    // Unlike the unbounded case, no pause follows the final transfer once the budget has run out.
    EXPECT_EQ(clock.now() - start, 4 * 30ms + 3 * 1s + 300ms);
}

TEST_F(IndexedStringUsbTransportTest, ShortNoAckStreakEndsWithTheReply)
{
    ups.setFaults({.noAckQueries = 2});
    ASSERT_TRUE(transport.connect());
    auto reply = transport.sendCommand("F\r");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->front(), '#');
    // The reply arrives on the third transfer, so the reopen that follows a third No Ack never
    // happens.
    EXPECT_EQ(bus.transfers().size(), 3u);
    EXPECT_EQ(bus.openCount(), 1);
}

TEST_F(IndexedStringUsbTransportTest, ActionCommandIsSentOnce)
{
    // A No Ack to an action command comes back as the reply and is not retried. Q maps to action
    // index 7.
    ups.setFaults({.noAckActions = true});
    ASSERT_TRUE(transport.connect());
    auto reply = transport.sendCommand("Q\r");
    ASSERT_TRUE(reply);
    EXPECT_EQ(*reply, "UPS No Ack");
    EXPECT_EQ(bus.transfers().size(), 1u);
    EXPECT_EQ(bus.transfers().back().value, 0x0307);
}

TEST_F(IndexedStringUsbTransportTest, UnsupportedCommandsSendNothing)
{
    ASSERT_TRUE(transport.connect());
    // Each command is rejected before any transfer. One trailing carriage return is stripped
    // before mapping, so Q1 with two carriage returns is rejected as Q1 with one, and a lone
    // carriage return as an empty command.
    for (const char* command : {"S05\r", "S.5R0001\r", "C\r", "q1\r", "", "\r", "Q1\r\r", "T5\r", "T100\r"}) {
        SCOPED_TRACE(command);
        std::string withoutCr(command);
        if (!withoutCr.empty() && withoutCr.back() == '\r') {
            withoutCr.pop_back();
        }
        auto reply = transport.sendCommand(command);
        ASSERT_FALSE(reply);
        EXPECT_EQ(reply.error(), TransportError(IndexedStringFramingError::unsupportedCommand(withoutCr)));
    }
    EXPECT_TRUE(bus.transfers().empty());
}

TEST_F(IndexedStringUsbTransportTest, TransferFailures)
{
    ASSERT_TRUE(transport.connect());
    // A silent UPS lets the transfer run to its 3 s timeout. The error names the index and
    // libusb's error name, and only one transfer is made.
    ups.setFaults({.silent = true});
    auto start = clock.now();
    auto silent = transport.sendCommand("Q1\r");
    ASSERT_FALSE(silent);
    EXPECT_EQ(silent.error(), TransportError(IndexedStringUsbError::controlTransferFailed(3, "LIBUSB_ERROR_TIMEOUT")));
    EXPECT_EQ(clock.now() - start, 3s);
    EXPECT_EQ(bus.transfers().size(), 1u);  // no retry at this level

    ups.setFaults({});
    bus.unplugDuringNextTransfer();
    auto unplugged = transport.sendCommand("Q1\r");
    ASSERT_FALSE(unplugged);
    EXPECT_EQ(unplugged.error(), TransportError(IndexedStringUsbError::deviceDisconnected()));
    // After the failure the handle stays open. Disconnect then closes it and releases the context,
    // and a later connect finds no device.
    EXPECT_EQ(bus.closeCount(), 0);  // the caller disconnects
    EXPECT_FALSE(IndexedStringUsbTransport::isDevicePresent(simulatedLibUsb(), 0x0001, 0x0000));
    transport.disconnect();
    EXPECT_EQ(bus.closeCount(), 1);
    EXPECT_EQ(bus.exitCount(), bus.initCount());
    EXPECT_EQ(transport.connect().error(), TransportError(IndexedStringUsbError::deviceNotFound(1, 0)));
}

TEST_F(IndexedStringUsbTransportTest, ConnectFailures)
{
    struct Case {
        const char* name;
        sim::SimLibUsbFaults faults;
        TransportError error;
    };
    // A code with no known name is shown as "error" plus the number. An open failure is reported
    // the same way as an absent device.
    const Case cases[] = {
        {"init fails", {.initResult = -99}, IndexedStringUsbError::initFailed("LIBUSB_ERROR_OTHER")},
        {"init fails with an unnamed code", {.initResult = -42}, IndexedStringUsbError::initFailed("error -42")},
        {"open fails", {.openFails = true}, IndexedStringUsbError::deviceNotFound(1, 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bus.setFaults(c.faults);
        auto connected = transport.connect();
        ASSERT_FALSE(connected);
        EXPECT_EQ(connected.error(), c.error);
        EXPECT_EQ(transport.sendCommand("Q1\r").error(), TransportError(IndexedStringUsbError::notConnected()));
        // A failed connect must release the context it created, so every init is matched by an
        // exit.
        EXPECT_EQ(bus.exitCount(), bus.initCount());  // no context left behind
    }
}

TEST_F(IndexedStringUsbTransportTest, DisconnectIsSafeInAnyState)
{
    // A disconnect before connect and a repeated disconnect change nothing: one close and one exit
    // are counted in all.
    transport.disconnect();
    ASSERT_TRUE(transport.connect());
    transport.disconnect();
    transport.disconnect();
    EXPECT_EQ(bus.closeCount(), 1);
    EXPECT_EQ(bus.exitCount(), 1);
    EXPECT_EQ(transport.sendCommand("Q1\r").error(), TransportError(IndexedStringUsbError::notConnected()));
}

TEST_F(IndexedStringUsbTransportTest, WithoutLibUsb)
{
    IndexedStringUsbTransport missing{nullptr, clock, 1, 0};
    EXPECT_EQ(missing.connect().error(), TransportError(IndexedStringUsbError::libraryUnavailable()));
    EXPECT_EQ(missing.sendCommand("Q1\r").error(), TransportError(IndexedStringUsbError::notConnected()));
    missing.disconnect();
    // Without libusb, presence cannot be checked and is reported as true.
    EXPECT_TRUE(IndexedStringUsbTransport::isDevicePresent(nullptr, 1, 0));
}

TEST_F(IndexedStringUsbTransportTest, PresenceFailsOpen)
{
    struct Case {
        const char* name;
        sim::SimLibUsbFaults faults;
        int64_t vendorId;
        int64_t productId;
        bool present;
    };
    // If creating a context or listing devices fails, the device is reported present. A device
    // whose descriptor cannot be read is skipped, so the only match here counts as absent. Each
    // check releases its context.
    const Case cases[] = {
        {"attached", {}, 1, 0, true},
        {"not attached", {}, 0x0665, 0x5161, false},
        {"context fails", {.initResult = -1}, 0x0665, 0x5161, true},
        {"device list fails", {.deviceListResult = -11}, 0x0665, 0x5161, true},
        {"unreadable descriptors are skipped", {.descriptorFails = true}, 1, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bus.setFaults(c.faults);
        EXPECT_EQ(IndexedStringUsbTransport::isDevicePresent(simulatedLibUsb(), c.vendorId, c.productId), c.present);
        EXPECT_EQ(bus.exitCount(), bus.initCount());
    }
}

}  // namespace
}  // namespace orvane::transport
