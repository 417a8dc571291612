#pragma once

#include "transport/LibUsbNative.h"
#include "transport/TransportClock.h"
#include "transport/UpsTransport.h"

#include <cstdint>

namespace orvane::transport {

// MegaTec over USB string descriptors (UPS units with id 0001:0000): each
// command is a GET_DESCRIPTOR request whose index stands for the command;
// the reply is the descriptor's text. A query answered "UPS No Ack" is
// retried, with a reopen after every third such reply.
//
// Not safe for concurrent use; every call blocks its caller (a transfer up
// to 3 s, the retry pauses on the clock). `libusb` null means libusb-1.0
// could not be loaded. The binding and clock must outlive the transport.
class IndexedStringUsbTransport final : public UpsTransport {
public:
    static constexpr int64_t secondUpsVendorId = 0x0001;
    static constexpr int64_t secondUpsProductId = 0x0000;

    static constexpr unsigned int transferTimeoutMs = 3000;
    static constexpr int maxQueryAttempts = 10;
    static constexpr int noAckRepliesBeforeReopen = 3;
    static constexpr double pauseAfterNoAckSeconds = 1.0;
    static constexpr double pauseBeforeReopenSeconds = 0.3;

    // Stores the ids (0…65535); no I/O.
    IndexedStringUsbTransport(const LibUsbNative* libusb, TransportClock& clock, int64_t vendorId, int64_t productId);
    ~IndexedStringUsbTransport() override;

    int64_t vendorId() const { return vendorId_; }
    int64_t productId() const { return productId_; }

    std::expected<void, TransportError> connect() override;
    void disconnect() override;
    std::expected<std::string, TransportError> sendCommand(
        std::string_view command, std::optional<std::chrono::duration<double>> giveUpAfter = std::nullopt) override;

    // Enumerates the bus without opening anything. Answers true whenever it
    // cannot look (no libusb, no context, no device list); false only after
    // a complete enumeration without the pair.
    static bool isDevicePresent(const LibUsbNative* libusb, int64_t vendorId, int64_t productId);

private:
    std::expected<void, IndexedStringUsbError> open();
    void close();
    std::expected<std::string, IndexedStringUsbError> sendControlTransfer(uint32_t index, int64_t bufferLength);

    const LibUsbNative* libusb_;
    TransportClock& clock_;
    const int64_t vendorId_;
    const int64_t productId_;
    LibUsbNative::Context* context_ = nullptr;
    LibUsbNative::DeviceHandle* deviceHandle_ = nullptr;  // connected exactly when set
};

}  // namespace orvane::transport
