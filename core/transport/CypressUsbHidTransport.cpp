/*
 * Runs MegaTec exchanges over an open HID device. connect finds and opens the device and starts
 * its reader, whose inputReport queues each report and releases the current ReportSignal.
 * sendCommand clears the queue, writes the command's reports, collects reports through readReport
 * and extracts the line for the command's marker. Because discardPendingReports replaces the
 * signal, counts released for earlier reports do not satisfy later waits. autoDetect builds one
 * transport per attached device and keeps the first whose probe succeeds.
 */
#include "transport/CypressUsbHidTransport.h"

#include "transport/CypressHidFraming.h"
#include "transport/KnownUpsDevices.h"

#include "protocol/Text.h"

namespace orvane::transport {

namespace {

// Dumps joined by " | "; an empty list gives an empty string.
std::string joinDumps(const std::vector<std::string>& dumps)
{
    std::string text;
    for (size_t i = 0; i < dumps.size(); ++i) {
        if (i > 0) {
            text += " | ";
        }
        text += dumps[i];
    }
    return text;
}

// The collected bytes without carriage returns and NULs, as UTF-8 with each
// ill-formed byte replaced by U+FFFD.
std::string replyBytesAsText(const std::vector<uint8_t>& bytes)
{
    std::string raw;
    for (uint8_t b : bytes) {
        if (b != '\r' && b != 0) {
            raw.push_back(static_cast<char>(b));
        }
    }
    return protocol::text::sanitizedUtf8(raw);
}

}  // namespace

// The signal exists from construction and is only ever replaced by a new one, so readReport and
// inputReport always find one to copy.
CypressUsbHidTransport::CypressUsbHidTransport(HidBackend& backend, TransportClock& clock, int64_t vendorId,
                                               int64_t productId)
    : backend_(backend),
      clock_(clock),
      vendorId_(vendorId),
      productId_(productId),
      reportAvailable_(std::make_shared<ReportSignal>())
{
}

// Owners disconnect first; stopping delivery here keeps a forgotten
// disconnect from leaving the reader calling into freed memory.
CypressUsbHidTransport::~CypressUsbHidTransport()
{
    if (device_) {
        device_->stopInputReports();
    }
}

std::expected<void, TransportError> CypressUsbHidTransport::connect()
{
    auto found = findDevice(backend_, vendorId_, productId_);
    if (!found) {
        return std::unexpected(CypressUsbHidError::deviceNotFound(vendorId_, productId_));
    }
    // A failed open leaves device_ as it was; the backend's status code goes into the error text.
    auto opened = backend_.open(*found);
    if (!opened) {
        return std::unexpected(CypressUsbHidError::openFailed(opened.error()));
    }
    device_ = std::move(*opened);
    // Cleared before delivery starts, so nothing queued under an earlier connection reaches this
    // one.
    discardPendingReports();
    device_->startInputReports([this](std::span<const uint8_t> report) { inputReport(report); });
    return {};
}

void CypressUsbHidTransport::disconnect()
{
    if (device_) {
        device_->stopInputReports();
        device_.reset();
    }
    // The current signal is kept here, so counts already released on it can outlive the emptied
    // queue; readReport turns such a count into a time-out.
    std::lock_guard lock(queueLock_);
    pendingReports_.clear();
}

void CypressUsbHidTransport::discardPendingReports()
{
    std::lock_guard lock(queueLock_);
    pendingReports_.clear();
    // The old signal goes with its counts.
    reportAvailable_ = std::make_shared<ReportSignal>();
}

void CypressUsbHidTransport::inputReport(std::span<const uint8_t> report)
{
    std::shared_ptr<ReportSignal> signal;
    {
        // The signal is copied under the lock and released after it; the shared_ptr keeps it alive
        // if discardPendingReports replaces it meanwhile, and the count lands on the signal that
        // was current when the report was queued.
        std::lock_guard lock(queueLock_);
        pendingReports_.emplace_back(report.begin(), report.end());
        signal = reportAvailable_;
    }
    signal->release();
}

std::expected<std::vector<uint8_t>, CypressUsbHidError> CypressUsbHidTransport::readReport(TransportDuration timeout)
{
    std::shared_ptr<ReportSignal> signal;
    {
        std::lock_guard lock(queueLock_);
        // Copied once: a report counted on a signal that was replaced in the meantime is not
        // waited for.
        signal = reportAvailable_;
    }
    if (!clock_.acquireUntil(*signal, clock_.now() + timeout)) {
        return std::unexpected(CypressUsbHidError::readTimeout());
    }
    std::lock_guard lock(queueLock_);
    // A count with no queued report, as after disconnect emptied the queue, is reported as a
    // time-out.
    if (pendingReports_.empty()) {
        return std::unexpected(CypressUsbHidError::readTimeout());
    }
    auto report = std::move(pendingReports_.front());
    pendingReports_.pop_front();
    return report;
}

std::expected<std::string, TransportError> CypressUsbHidTransport::sendCommand(
    std::string_view command, std::optional<std::chrono::duration<double>> /*giveUpAfter*/)
{
    if (!device_) {
        return std::unexpected(CypressUsbHidError::notConnected());
    }
    // Whatever arrived since the last exchange (the late reply of a command
    // that timed out, the tail of a long burst) belongs to no command sent
    // from here on.
    discardPendingReports();
    std::vector<std::string> sentDumps;
    for (const auto& chunk : CypressHidFraming::chunkCommand(command)) {
        // A failed write returns at once, and lastSentHex keeps the previous exchange's dump,
        // because it is only set after every report was written.
        int32_t status = device_->writeOutputReport(chunk);
        if (status != 0) {
            return std::unexpected(CypressUsbHidError::writeFailed(status));
        }
        sentDumps.push_back(CypressHidFraming::hex(chunk));
    }
    {
        std::lock_guard lock(hexLock_);
        lastSentHex_ = joinDumps(sentDumps);
    }

    // When no first report arrives within 3 s, the received dump is cleared so it does not show
    // the previous exchange's reply.
    auto first = readReport(seconds(firstReportTimeoutSeconds));
    if (!first) {
        std::lock_guard lock(hexLock_);
        lastReceivedHex_.clear();
        return std::unexpected(first.error());
    }
    std::vector<std::string> receivedDumps;
    std::vector<uint8_t> buffer;
    std::optional<std::vector<uint8_t>> report = std::move(*first);
    // Collects until a read times out or 12 reports are in: a reply spread over 6 reports ends
    // when the 7th read waits 0.9 s in vain.
    while (report) {
        receivedDumps.push_back(CypressHidFraming::hex(*report));
        buffer.insert(buffer.end(), report->begin(), report->end());
        if (static_cast<int>(receivedDumps.size()) >= maxReportsPerReply) {
            break;
        }
        auto next = readReport(seconds(nextReportTimeoutSeconds));
        report = next ? std::optional(std::move(*next)) : std::nullopt;
    }
    {
        std::lock_guard lock(hexLock_);
        lastReceivedHex_ = joinDumps(receivedDumps);
    }
    // Only bytes from the command's marker onward make the line; bytes without a carriage return
    // become the error text, with CRs and NULs removed.
    if (auto line = CypressHidFraming::extractResponse(buffer, CypressHidFraming::replyMarker(command))) {
        return *line;
    }
    return std::unexpected(CypressUsbHidError::noResponseTerminator(replyBytesAsText(buffer)));
}

std::string CypressUsbHidTransport::lastSentHex() const
{
    std::lock_guard lock(hexLock_);
    return lastSentHex_;
}

std::string CypressUsbHidTransport::lastReceivedHex() const
{
    std::lock_guard lock(hexLock_);
    return lastReceivedHex_;
}

std::vector<std::pair<int64_t, int64_t>> CypressUsbHidTransport::allHidDevices(HidBackend& backend)
{
    std::vector<std::pair<int64_t, int64_t>> ids;
    for (const auto& device : backend.enumerate()) {
        ids.emplace_back(device.vendorId, device.productId);
    }
    return ids;
}

std::optional<HidDeviceInfo> CypressUsbHidTransport::findDevice(HidBackend& backend, int64_t vendorId,
                                                                int64_t productId)
{
    // Returns a copy of the first match; a requested id of -1 matches devices whose id the backend
    // could not read.
    for (auto& device : backend.enumerate()) {
        if (device.vendorId == vendorId && device.productId == productId) {
            return device;
        }
    }
    return std::nullopt;
}

bool CypressUsbHidTransport::isDevicePresent(HidBackend& backend, int64_t vendorId, int64_t productId)
{
    return findDevice(backend, vendorId, productId).has_value();
}

std::expected<std::pair<std::shared_ptr<CypressUsbHidTransport>, std::string>, TransportError>
CypressUsbHidTransport::autoDetect(HidBackend& backend, TransportClock& clock)
{
    static const std::string nothingFound =
        "掃過系統上所有 HID 裝置,沒有找到任何一個能用 MegaTec 協定正常對話的 UPS。";
    auto devices = allHidDevices(backend);
    // No HID devices at all gives the not-found text alone, without a last error.
    if (devices.empty()) {
        return std::unexpected(CypressUsbHidError::noResponseTerminator(nothingFound));
    }
    // Holds only the most recent failure; the list is non-empty here, so it is set whenever the
    // loop ends without a match.
    std::optional<TransportError> lastError;
    for (const auto& [vendorId, productId] : devices) {
        auto transport = std::make_shared<CypressUsbHidTransport>(backend, clock, vendorId, productId);
        auto probed = probeTransport(*transport);
        if (probed) {
            return std::pair{transport, hidDeviceLabel(vendorId, productId)};
        }
        lastError = probed.error();
    }
    return std::unexpected(
        CypressUsbHidError::noResponseTerminator(nothingFound + "最後一次嘗試的錯誤: " + lastError->description()));
}

}  // namespace orvane::transport
