#pragma once

#include <cstdint>
#include <string>

namespace orvane::transport {

// Failures of the string-descriptor transport. The descriptions are shown to
// the user and matched by phrase in the monitoring controller: the unplugged
// text contains "裝置沒有連線", the not-found and unplugged texts
// "請確認 UPS 的 USB 排線已正確插好", the time-out text "UPS No Ack".
// Do not reword them.
struct IndexedStringUsbError {
    enum class Kind {
        initFailed,
        deviceNotFound,
        controlTransferFailed,
        timedOut,
        libraryUnavailable,
        notConnected,
        deviceDisconnected,
    };

    Kind kind = Kind::notConnected;
    std::string message;    // initFailed, controlTransferFailed: libusb's error name
    int64_t vendorId = 0;   // deviceNotFound
    int64_t productId = 0;  // deviceNotFound
    uint32_t index = 0;     // controlTransferFailed: the descriptor index
    int64_t attempts = 0;   // timedOut: "UPS No Ack" replies received

    static IndexedStringUsbError initFailed(std::string message)
    {
        return {Kind::initFailed, std::move(message), 0, 0, 0, 0};
    }
    static IndexedStringUsbError deviceNotFound(int64_t vendorId, int64_t productId)
    {
        return {Kind::deviceNotFound, {}, vendorId, productId, 0, 0};
    }
    static IndexedStringUsbError controlTransferFailed(uint32_t index, std::string message)
    {
        return {Kind::controlTransferFailed, std::move(message), 0, 0, index, 0};
    }
    static IndexedStringUsbError timedOut(int64_t attempts) { return {Kind::timedOut, {}, 0, 0, 0, attempts}; }
    static IndexedStringUsbError libraryUnavailable() { return {Kind::libraryUnavailable, {}, 0, 0, 0, 0}; }
    static IndexedStringUsbError notConnected() { return {Kind::notConnected, {}, 0, 0, 0, 0}; }
    static IndexedStringUsbError deviceDisconnected() { return {Kind::deviceDisconnected, {}, 0, 0, 0, 0}; }

    std::string description() const;
    bool operator==(const IndexedStringUsbError&) const = default;
};

}  // namespace orvane::transport
