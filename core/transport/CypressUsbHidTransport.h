#pragma once

#include "transport/HidBackend.h"
#include "transport/TransportClock.h"
#include "transport/UpsTransport.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orvane::transport {

// MegaTec over 8-byte HID output and input reports (USB-to-serial bridges
// such as 0665:5161). One object per connection attempt.
//
// An exchange only looks at reports that arrive after its command was
// written, and a status inquiry accepts only a reply starting with "(",
// identity and rating only one starting with "#": a reply that comes late,
// after its command timed out, is never taken for the next command's.
//
// Threads: connect, disconnect and sendCommand are called by one caller at
// a time. Input reports arrive on the backend's thread and are queued under
// a mutex, counted by a ReportSignal. The backend and clock must outlive
// the transport; disconnect before dropping it.
class CypressUsbHidTransport final : public UpsTransport {
public:
    static constexpr int64_t cypressVendorId = 0x0665;
    static constexpr int64_t cypressProductId = 0x5161;

    // The first report must come within 3 s; the reply then ends with 0.9 s
    // of silence or with the 12th report.
    static constexpr double firstReportTimeoutSeconds = 3.0;
    static constexpr double nextReportTimeoutSeconds = 0.9;
    static constexpr int maxReportsPerReply = 12;

    // Stores the ids; no I/O.
    CypressUsbHidTransport(HidBackend& backend, TransportClock& clock, int64_t vendorId, int64_t productId);
    ~CypressUsbHidTransport() override;

    int64_t vendorId() const { return vendorId_; }
    int64_t productId() const { return productId_; }

    std::expected<void, TransportError> connect() override;
    void disconnect() override;
    std::expected<std::string, TransportError> sendCommand(
        std::string_view command, std::optional<std::chrono::duration<double>> giveUpAfter = std::nullopt) override;

    // Hex dumps of the last exchange: the command's reports (written
    // completely) and the reports read for it, each report's dump joined
    // by " | ". Survive disconnect.
    std::string lastSentHex() const;
    std::string lastReceivedHex() const;

    // Discovery on the HID side.
    // Every attached HID device's (vendor, product), in the backend's order.
    static std::vector<std::pair<int64_t, int64_t>> allHidDevices(HidBackend& backend);
    // The first attached device with this pair (-1 matches an unreadable id).
    static std::optional<HidDeviceInfo> findDevice(HidBackend& backend, int64_t vendorId, int64_t productId);
    static bool isDevicePresent(HidBackend& backend, int64_t vendorId, int64_t productId);
    // Probes every attached HID device in turn with a status inquiry; the
    // first that answers with a parsable status is returned connected, with
    // its label "USB HID (VID_xxxx&PID_xxxx)".
    static std::expected<std::pair<std::shared_ptr<CypressUsbHidTransport>, std::string>, TransportError>
    autoDetect(HidBackend& backend, TransportClock& clock);

private:
    std::expected<std::vector<uint8_t>, CypressUsbHidError> readReport(TransportDuration timeout);
    void inputReport(std::span<const uint8_t> report);
    // Empties the report queue and drops its signals.
    void discardPendingReports();

    HidBackend& backend_;
    TransportClock& clock_;
    const int64_t vendorId_;
    const int64_t productId_;
    std::unique_ptr<HidDevice> device_;

    std::mutex queueLock_;
    std::deque<std::vector<uint8_t>> pendingReports_;  // guarded by queueLock_
    // Replaced on connect so that signals of an earlier connection are
    // dropped. shared_ptr: the reader holds it while it signals.
    std::shared_ptr<ReportSignal> reportAvailable_;

    mutable std::mutex hexLock_;
    std::string lastSentHex_;
    std::string lastReceivedHex_;
};

}  // namespace orvane::transport
