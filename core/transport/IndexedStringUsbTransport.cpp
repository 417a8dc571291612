/*
 * Carries MegaTec commands to a UPS as USB GET_DESCRIPTOR requests through the run-time libusb
 * binding. open() and close() own the context and device handle that connect, disconnect, the
 * destructor and the retry loop all share. sendCommand takes the descriptor index and length from
 * IndexedStringFraming, then loops over sendControlTransfer, retrying "UPS No Ack" replies to
 * queries with pauses on the injected clock. isDevicePresent is a static bus scan that uses no
 * instance state.
 */
#include "transport/IndexedStringUsbTransport.h"

#include "transport/IndexedStringFraming.h"

#include <cstring>
#include <vector>

namespace orvane::transport {

namespace {

// libusb's code for a device that has gone away; it maps to deviceDisconnected so the unplugged
// text reaches the controller.
constexpr int libusbErrorNoDevice = -4;
constexpr std::string_view noAckReply = "UPS No Ack";

}  // namespace

IndexedStringUsbTransport::IndexedStringUsbTransport(const LibUsbNative* libusb, TransportClock& clock,
                                                     int64_t vendorId, int64_t productId)
    : libusb_(libusb), clock_(clock), vendorId_(vendorId), productId_(productId)
{
}

// Owners disconnect first; releasing what is still open keeps a forgotten
// disconnect from leaking the handle and context.
IndexedStringUsbTransport::~IndexedStringUsbTransport() { close(); }

std::expected<void, TransportError> IndexedStringUsbTransport::connect()
{
    auto opened = open();
    if (!opened) {
        return std::unexpected(opened.error());
    }
    return {};
}

std::expected<void, IndexedStringUsbError> IndexedStringUsbTransport::open()
{
    if (libusb_ == nullptr) {
        return std::unexpected(IndexedStringUsbError::libraryUnavailable());
    }
    LibUsbNative::Context* context = nullptr;
    int result = libusb_->initFn(&context);
    if (result != 0) {
        context_ = nullptr;
        return std::unexpected(IndexedStringUsbError::initFailed(libusb_->errorName(result)));
    }
    // Ids outside 16 bits cannot name a USB device.
    LibUsbNative::DeviceHandle* handle = nullptr;
    if (vendorId_ >= 0 && vendorId_ <= 0xFFFF && productId_ >= 0 && productId_ <= 0xFFFF) {
        handle = libusb_->openWithVidPidFn(context, static_cast<uint16_t>(vendorId_), static_cast<uint16_t>(productId_));
    }
    // Covers both a device that cannot be opened and ids out of range; the context is released
    // first, so a failed open holds nothing.
    if (handle == nullptr) {
        libusb_->exitFn(context);
        context_ = nullptr;
        return std::unexpected(IndexedStringUsbError::deviceNotFound(vendorId_, productId_));
    }
    // Both members are set only on full success, so a non-null deviceHandle_ always comes with a
    // live context.
    context_ = context;
    deviceHandle_ = handle;
    return {};
}

// Can be called repeatedly: each pointer is released at most once and then nulled, and the handle
// is closed before its context exits.
void IndexedStringUsbTransport::close()
{
    if (libusb_ == nullptr) {
        return;
    }
    if (deviceHandle_ != nullptr) {
        libusb_->closeFn(deviceHandle_);
        deviceHandle_ = nullptr;
    }
    if (context_ != nullptr) {
        libusb_->exitFn(context_);
        context_ = nullptr;
    }
}

void IndexedStringUsbTransport::disconnect() { close(); }

std::expected<std::string, IndexedStringUsbError> IndexedStringUsbTransport::sendControlTransfer(uint32_t index,
                                                                                                int64_t bufferLength)
{
    if (libusb_ == nullptr || deviceHandle_ == nullptr) {
        return std::unexpected(IndexedStringUsbError::notConnected());
    }
    // Two bytes more than the framing length, so the plain length 100 gives a 102-byte buffer; the
    // request's length field is 16 bits, hence the upper bound.
    int64_t length = bufferLength + 2;
    if (length < 0 || length >= 65536) {
        return std::unexpected(IndexedStringUsbError::controlTransferFailed(index, libusb_->errorName(-2)));
    }
    std::vector<unsigned char> buffer(static_cast<size_t>(length), 0);
    constexpr uint8_t deviceToHostStandardDevice = 0x80;
    constexpr uint8_t getDescriptor = 6;
    constexpr uint16_t stringDescriptor = 0x0300;
    constexpr uint16_t languageUsEnglish = 0x0409;
    // wValue carries descriptor type 3 in its high byte and the command's index in its low byte,
    // so index 3 gives 0x0303.
    int result = libusb_->controlTransferFn(deviceHandle_, deviceToHostStandardDevice, getDescriptor,
                                            static_cast<uint16_t>(stringDescriptor | (index & 0xFF)),
                                            languageUsEnglish, buffer.data(), static_cast<uint16_t>(length),
                                            transferTimeoutMs);
    // Tested before the generic negative case so that an unplug is reported as its own kind.
    if (result == libusbErrorNoDevice) {
        return std::unexpected(IndexedStringUsbError::deviceDisconnected());
    }
    if (result < 0) {
        return std::unexpected(IndexedStringUsbError::controlTransferFailed(index, libusb_->errorName(result)));
    }
    // A well-behaved library never reports more than it was given room for.
    int64_t received = std::min<int64_t>(result, length);
    return IndexedStringFraming::decodeResponse(buffer, received);
}

std::expected<std::string, TransportError> IndexedStringUsbTransport::sendCommand(
    std::string_view command, std::optional<std::chrono::duration<double>> giveUpAfter)
{
    // Only the handle is tested: without libusb, open() never sets it.
    if (deviceHandle_ == nullptr) {
        return std::unexpected(IndexedStringUsbError::notConnected());
    }
    if (!command.empty() && command.back() == '\r') {
        command.remove_suffix(1);
    }
    auto index = IndexedStringFraming::mapCommandToIndex(command);
    if (!index) {
        return std::unexpected(index.error());
    }
    auto length = IndexedStringFraming::bufferLength(command, *index);
    if (!length) {
        return std::unexpected(length.error());
    }
    bool action = IndexedStringFraming::isActionCommand(*index);
    std::optional<TransportTime> deadline;
    if (giveUpAfter) {
        // The deadline is fixed once, before the first try, on the injected clock.
        deadline = clock_.now() + std::chrono::duration_cast<TransportDuration>(*giveUpAfter);
    }
    int tries = 0;
    int streak = 0;
    while (true) {
        auto reply = sendControlTransfer(*index, *length);
        if (!reply) {
            return std::unexpected(reply.error());
        }
        // Any reply to an action command is final, even "UPS No Ack", so a self-test or beeper
        // toggle is never sent twice; a query returns on any other text.
        if (action || *reply != noAckReply) {
            return *reply;
        }
        ++streak;
        // Reopens after the 3rd, 6th and 9th No Ack of one query; a failed reopen ends the call
        // with its error and leaves the transport closed.
        if (streak == noAckRepliesBeforeReopen) {
            close();
            clock_.sleepFor(seconds(pauseBeforeReopenSeconds));
            auto reopened = open();
            if (!reopened) {
                return std::unexpected(reopened.error());
            }
            streak = 0;
        }
        // Checked after every No Ack, so a deadline that has passed when the nth reply arrives
        // reports n attempts.
        if (deadline && clock_.now() >= *deadline) {
            return std::unexpected(IndexedStringUsbError::timedOut(tries + 1));
        }
        ++tries;
        clock_.sleepFor(seconds(pauseAfterNoAckSeconds));
        // The pause comes before this check, so the tenth No Ack still waits 1 s before
        // timedOut(10) is returned.
        if (tries == maxQueryAttempts) {
            return std::unexpected(IndexedStringUsbError::timedOut(tries));
        }
    }
}

bool IndexedStringUsbTransport::isDevicePresent(const LibUsbNative* libusb, int64_t vendorId, int64_t productId)
{
    if (libusb == nullptr) {
        return true;
    }
    LibUsbNative::Context* context = nullptr;
    if (libusb->initFn(&context) != 0) {
        return true;
    }
    LibUsbNative::Device** list = nullptr;
    long count = libusb->getDeviceListFn(context, &list);
    if (count < 0 || list == nullptr) {
        libusb->exitFn(context);
        return true;
    }
    bool found = false;
    for (long i = 0; i < count && !found; ++i) {
        if (list[i] == nullptr) {
            continue;
        }
        // struct libusb_device_descriptor: idVendor at offset 8, idProduct at 10.
        alignas(8) unsigned char descriptor[32] = {};
        // The descriptor is read into a zeroed, 8-aligned area larger than the 18 bytes libusb
        // fills; memcpy reads the two 16-bit ids without alignment or aliasing concerns.
        if (libusb->getDeviceDescriptorFn(list[i], descriptor) != 0) {
            continue;
        }
        uint16_t deviceVendor = 0;
        uint16_t deviceProduct = 0;
        std::memcpy(&deviceVendor, descriptor + 8, sizeof deviceVendor);
        std::memcpy(&deviceProduct, descriptor + 10, sizeof deviceProduct);
        // The loop stops at the first match; a device whose descriptor cannot be read is skipped.
        found = deviceVendor == vendorId && deviceProduct == productId;
    }
    // The 1 asks libusb to drop its reference on each listed device as the list is freed.
    libusb->freeDeviceListFn(list, 1);
    libusb->exitFn(context);
    return found;
}

}  // namespace orvane::transport
