#pragma once

#include <cstdint>
#include <string>

namespace orvane::transport {

// Failures of the HID report transport. The descriptions are shown to the
// user and are also matched by phrase in the monitoring controller: the
// read time-out text contains "請重新連接USB數據線", the missing-terminator
// text "沒有找到結尾的 <cr>", the device-not-found text
// "請確認 UPS 的 USB 排線已正確插好". Do not reword them.
struct CypressUsbHidError {
    enum class Kind { deviceNotFound, openFailed, writeFailed, noResponseTerminator, notConnected, readTimeout };

    Kind kind = Kind::notConnected;
    int64_t vendorId = 0;   // deviceNotFound
    int64_t productId = 0;  // deviceNotFound
    int32_t status = 0;     // openFailed, writeFailed: the backend's status code
    std::string text;       // noResponseTerminator: the received bytes as text

    static CypressUsbHidError deviceNotFound(int64_t vendorId, int64_t productId)
    {
        return {Kind::deviceNotFound, vendorId, productId, 0, {}};
    }
    static CypressUsbHidError openFailed(int32_t status) { return {Kind::openFailed, 0, 0, status, {}}; }
    static CypressUsbHidError writeFailed(int32_t status) { return {Kind::writeFailed, 0, 0, status, {}}; }
    static CypressUsbHidError noResponseTerminator(std::string text)
    {
        return {Kind::noResponseTerminator, 0, 0, 0, std::move(text)};
    }
    static CypressUsbHidError notConnected() { return {Kind::notConnected, 0, 0, 0, {}}; }
    static CypressUsbHidError readTimeout() { return {Kind::readTimeout, 0, 0, 0, {}}; }

    std::string description() const;
    bool operator==(const CypressUsbHidError&) const = default;
};

}  // namespace orvane::transport
