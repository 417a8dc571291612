/*
 * Checks the order in which connectToKnownDevice tries devices. First comes a remembered HID
 * device, given as kind "hid" with both ids. Next comes the string-descriptor UPS through libusb
 * at 0001:0000, then the Cypress table entry 0665:5161, then a search that probes every HID
 * device. A test can tell which step answered from the label, the transport's type, and the open
 * and transfer counts on each bus. When everything fails, the remembered device's error is
 * returned if there was one, and otherwise the string-descriptor error. The file also checks the
 * error texts from autoDetect and finds the demo machine on real time.
 */
#include "transport/KnownUpsDevices.h"

#include "SimLibUsbFixture.h"
#include "sim/DemoUsb.h"
#include "sim/SimHidBackend.h"
#include "transport/CypressUsbHidTransport.h"
#include "transport/IndexedStringUsbTransport.h"

#include <gtest/gtest.h>

namespace orvane::transport {
namespace {

using testing::simulatedLibUsb;

// Two buses, both empty at first: a HID bus, and the string-descriptor bus
// behind the simulated libusb (installed, but its UPS is attached only when
// a test wants it).
class DiscoveryTest : public ::testing::Test {
protected:
    // The install result is kept and asserted in SetUp, where a failed assertion stops the test.
    DiscoveryTest() { installed = sdBus.install(sim::SimLibUsb::libraryPath()); }

    void SetUp() override
    {
        ASSERT_NE(simulatedLibUsb(), nullptr);
        ASSERT_TRUE(installed);
    }

    // A null libusb handle stands for a system without libusb, which disables the
    // string-descriptor step.
    UsbAccess withLibUsb() { return {&hidBus, simulatedLibUsb(), &clock}; }
    UsbAccess withoutLibUsb() { return {&hidBus, nullptr, &clock}; }

    sim::VirtualClock clock;
    sim::MegatecUps hidUps{clock};
    sim::MegatecUps sdUps{clock};
    sim::SimHidBackend hidBus{clock};
    sim::SimLibUsb sdBus{clock};
    bool installed = false;
};

TEST_F(DiscoveryTest, RememberedHidDeviceComesFirst)
{
    hidBus.attachUps(hidUps, 0x0665, 0x5161);
    sdBus.attachUps(sdUps);
    auto found = connectToKnownDevice(withLibUsb(), "hid", 0x0665, 0x5161);
    ASSERT_TRUE(found) << found.error().description();
    EXPECT_EQ(found->label, "USB HID (VID_0665&PID_5161)");
    auto* hid = dynamic_cast<CypressUsbHidTransport*>(found->transport.get());
    ASSERT_NE(hid, nullptr);
    // No transfers reached the string-descriptor bus, because the remembered device answered
    // before that step.
    EXPECT_TRUE(sdBus.transfers().empty());
    // Handed over connected.
    EXPECT_TRUE(found->transport->sendCommand("Q1\r"));
    found->transport->disconnect();
}

TEST_F(DiscoveryTest, StringDescriptorUpsBeforeTheTableAndTheBus)
{
    hidBus.attachUps(hidUps, 0x0665, 0x5161);
    sdBus.attachUps(sdUps);
    // With nothing remembered, the string-descriptor UPS wins over the HID one, and the HID bus is
    // never opened.
    auto found = connectToKnownDevice(withLibUsb(), std::nullopt, std::nullopt, std::nullopt);
    ASSERT_TRUE(found) << found.error().description();
    EXPECT_EQ(found->label, "USB String Descriptor (VID_0001&PID_0000)");
    EXPECT_NE(dynamic_cast<IndexedStringUsbTransport*>(found->transport.get()), nullptr);
    EXPECT_EQ(hidBus.openCount(), 0);
    found->transport->disconnect();
}

TEST_F(DiscoveryTest, RememberedDeviceIsSkippedUnlessKindIsExactlyHidWithBothIds)
{
    hidBus.attachUps(hidUps, 0x0665, 0x5161);
    struct Case {
        const char* name;
        std::optional<std::string> kind;
        std::optional<int64_t> vendorId;
        std::optional<int64_t> productId;
    };
    const Case cases[] = {
        {"missing product id", "hid", 0x0665, std::nullopt},
        {"missing vendor id", "hid", std::nullopt, 0x5161},
        {"upper case kind", "HID", 0x0665, 0x5161},
        {"no kind", std::nullopt, 0x0665, 0x5161},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto transfersBefore = sdBus.transfers().size();
        auto opensBefore = hidBus.openCount();
        // The silent device keeps the string-descriptor bus from being empty without being the UPS
        // the probe looks for.
        sdBus.attachSilentDevice(0x9999, 0x0001);  // keeps the bus non-empty; not the UPS
        auto found = connectToKnownDevice(withLibUsb(), c.kind, c.vendorId, c.productId);
        ASSERT_TRUE(found);
        // Step 1 skipped: the string-descriptor probe ran (and failed to
        // find 0001:0000), then the table entry answered.
        EXPECT_EQ(found->label, "Cypress USB-to-Serial (VID_0665&PID_5161)");
        EXPECT_EQ(sdBus.transfers().size(), transfersBefore);
        // Exactly one more HID open per case: the table entry, which answers.
        EXPECT_EQ(hidBus.openCount(), opensBefore + 1);
        found->transport->disconnect();
    }
}

TEST_F(DiscoveryTest, OnlyTheTableDeviceWithoutLibUsb)
{
    hidBus.attachSilentDevice(0x046D, 0xC52B);
    hidBus.attachUps(hidUps, 0x0665, 0x5161);
    // Without libusb, the string-descriptor step is passed over, and the table entry answers
    // before the bus search reaches the silent device.
    auto found = connectToKnownDevice(withoutLibUsb(), std::nullopt, std::nullopt, std::nullopt);
    ASSERT_TRUE(found) << found.error().description();
    EXPECT_EQ(found->label, "Cypress USB-to-Serial (VID_0665&PID_5161)");
    auto* hid = dynamic_cast<CypressUsbHidTransport*>(found->transport.get());
    ASSERT_NE(hid, nullptr);
    // What the controller remembers.
    EXPECT_EQ(hid->vendorId(), 0x0665);
    EXPECT_EQ(hid->productId(), 0x5161);
    found->transport->disconnect();
}

TEST_F(DiscoveryTest, NothingAttachedReportsTheStringDescriptorError)
{
    auto missing = connectToKnownDevice(withoutLibUsb(), std::nullopt, std::nullopt, std::nullopt);
    ASSERT_FALSE(missing);
    // With nothing to find, the reported error is the first one that applies: libusb is missing.
    EXPECT_EQ(missing.error(), TransportError(IndexedStringUsbError::libraryUnavailable()));

    auto absent = connectToKnownDevice(withLibUsb(), std::nullopt, std::nullopt, std::nullopt);
    ASSERT_FALSE(absent);
    // With libusb present, the error names the string-descriptor UPS ids 0001:0000.
    EXPECT_EQ(absent.error(), TransportError(IndexedStringUsbError::deviceNotFound(1, 0)));
}

TEST_F(DiscoveryTest, AbsentRememberedDeviceErrorWinsWhenEverythingFails)
{
    hidBus.attachSilentDevice(0x046D, 0xC52B);
    auto failed = connectToKnownDevice(withoutLibUsb(), "hid", 0x1234, 0x5678);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), TransportError(CypressUsbHidError::deviceNotFound(0x1234, 0x5678)));
    // The silent device was probed by the bus-wide search and let go.
    EXPECT_EQ(hidBus.openCount(), 1);
    EXPECT_EQ(hidBus.openDeviceCount(), 0);
}

TEST_F(DiscoveryTest, RememberedDeviceThatDoesNotParseKeepsTheParseError)
{
    hidBus.attachUps(hidUps, 0x0665, 0x5161);
    // The UPS answers every query with a no-acknowledge text that cannot be parsed as a status.
    hidUps.setFaults({.noAckForever = true});
    auto failed = connectToKnownDevice(withoutLibUsb(), "hid", 0x0665, 0x5161);
    ASSERT_FALSE(failed);
    ASSERT_NE(failed.error().as<protocol::UpsStatus::ParseError>(), nullptr);
    // Compared with the error that parsing that very text gives, so the kept error is the parse
    // failure.
    EXPECT_EQ(failed.error(), TransportError(protocol::UpsStatus::parse("UPS No Ack").error()));
    // The device that answered badly is closed again.
    EXPECT_EQ(hidBus.openDeviceCount(), 0);
}

TEST_F(DiscoveryTest, DeviceWithoutVendorIdIsProbedByTheBusSearch)
{
    hidBus.attachSilentDevice(0x046D, 0xC52B);
    // A vendor id of -1 cannot match the table entry, so only the bus search finds this UPS.
    hidBus.attachUps(hidUps, -1, 0x4242);
    auto found = connectToKnownDevice(withoutLibUsb(), std::nullopt, std::nullopt, std::nullopt);
    ASSERT_TRUE(found) << found.error().description();
    // The -1 vendor id shows as FFFFFFFF in the label's hex.
    EXPECT_EQ(found->label, "USB HID (VID_FFFFFFFF&PID_4242)");
    // The found device stays open because it is handed over connected.
    EXPECT_EQ(hidBus.openDeviceCount(), 1);
    found->transport->disconnect();
}

TEST_F(DiscoveryTest, AutoDetectErrors)
{
    // The text autoDetect gives when no HID device answers; when a device was tried, a fixed label
    // and the last attempt's error follow it.
    const std::string nothing = "掃過系統上所有 HID 裝置,沒有找到任何一個能用 MegaTec 協定正常對話的 UPS。";
    auto empty = CypressUsbHidTransport::autoDetect(hidBus, clock);
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error(), TransportError(CypressUsbHidError::noResponseTerminator(nothing)));

    hidBus.attachSilentDevice(0x046D, 0xC52B);
    // The silent device times out, so its read time-out is appended to the message.
    auto silent = CypressUsbHidTransport::autoDetect(hidBus, clock);
    ASSERT_FALSE(silent);
    EXPECT_EQ(silent.error(), TransportError(CypressUsbHidError::noResponseTerminator(
                                  nothing + "最後一次嘗試的錯誤: " + CypressUsbHidError::readTimeout().description())));
}

}  // namespace
}  // namespace orvane::transport

namespace orvane::transport {
namespace {

// The demo's machine on real time: found through the table entry (no
// libusb). The burst fills the twelve reports, so no silence is waited for.
TEST(DemoUsbTest, DemoUpsIsFoundAndAnswers)
{
    sim::DemoUsb demo;
    // 2 ms latency and 1 ms intervals keep the real-time exchange short, and six extra reports
    // bring it to the twelve-report cap.
    sim::SimHidDeliveryFaults quick;
    quick.replyLatency = std::chrono::milliseconds(2);
    quick.reportInterval = std::chrono::milliseconds(1);
    quick.extraReports = 6;
    demo.hidBus().setDeliveryFaults(quick);
    auto found = connectToKnownDevice(demo.access(), std::nullopt, std::nullopt, std::nullopt);
    ASSERT_TRUE(found) << found.error().description();
    EXPECT_EQ(found->label, "Cypress USB-to-Serial (VID_0665&PID_5161)");
    // Cutting utility power before the query makes the Q1 reply carry the utility-fail flag.
    demo.ups().setUtilityPower(false);
    auto reply = found->transport->sendCommand("Q1\r");
    ASSERT_TRUE(reply) << reply.error().description();
    auto status = protocol::UpsStatus::parse(*reply);
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->utilityFailImmediate);
    found->transport->disconnect();
}

}  // namespace
}  // namespace orvane::transport
