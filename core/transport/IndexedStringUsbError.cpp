/*
 * Builds the text shown to the user for each failure kind, filling in the fields that kind carries
 * and, for the two libusb loading failures, the install command for the build's platform.
 */
#include "transport/IndexedStringUsbError.h"

#include "transport/UsbIds.h"

namespace orvane::transport {

namespace {

// The package that provides libusb-1.0 on the platform this build targets.
#if defined(__APPLE__)
constexpr const char* installHint = "brew install libusb";
#else
constexpr const char* installHint = "sudo apt install libusb-1.0-0";
#endif

}  // namespace

std::string IndexedStringUsbError::description() const
{
    switch (kind) {
    case Kind::initFailed:
        // The message here is the libusb error name that initFailed was created with.
        return "libusb_init 失敗(" + message + ")。請確認已執行 " + installHint + "。";
    case Kind::deviceNotFound:
        return "找不到 " + vidPidText(vendorId, productId) + " 的裝置,或 libusb 沒有權限開啟它,請確認 UPS 的 USB 排線已正確插好。";
    case Kind::controlTransferFailed:
        return "libusb_control_transfer(index=" + std::to_string(index) + ") 失敗(" + message + ")。";
    case Kind::timedOut:
        return "連續 " + std::to_string(attempts) + " 次都收到 \"UPS No Ack\",UPS 可能沒有正確回應這個查詢。";
    case Kind::libraryUnavailable:
        return std::string("找不到 libusb-1.0 動態函式庫。請確認已執行 ") + installHint + ",或此 app 有隨附版本。";
    case Kind::notConnected:
        return "尚未連線";
    case Kind::deviceDisconnected:
        return "裝置沒有連線,請確認 UPS 的 USB 排線已正確插好。";
    }
    // Reached only for a kind value outside the listed enumerators, which yields an empty text.
    return {};
}

}  // namespace orvane::transport
