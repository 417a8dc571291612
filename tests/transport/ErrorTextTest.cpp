/*
 * Pins the exact user-facing text of each transport error factory and each device label. Every
 * error is checked twice: directly, and after being wrapped in TransportError, whose description
 * must pass the wrapped text through unchanged. Hex IDs inside the texts are upper-case and padded
 * to at least four digits, so 0x1 prints as 0001.
 */
#include "transport/CypressUsbHidError.h"
#include "transport/IndexedStringFraming.h"
#include "transport/IndexedStringUsbError.h"
#include "transport/KnownUpsDevices.h"
#include "transport/UpsTransport.h"

#include <gtest/gtest.h>

namespace orvane::transport {
namespace {

// The texts are matched by phrase elsewhere, so they are compared whole,
// byte for byte (ASCII and ideographic punctuation as they must be).
TEST(TransportErrorTextTest, HidErrors)
{
    struct Case {
        CypressUsbHidError error;
        std::string text;
    };
    const Case cases[] = {
        {CypressUsbHidError::deviceNotFound(0x0665, 0x5161),
         "找不到 VID_0665&PID_5161 的 HID 裝置,請確認 UPS 的 USB 排線已正確插好。"},
        {CypressUsbHidError::deviceNotFound(0x1, 0xABCD),
         "找不到 VID_0001&PID_ABCD 的 HID 裝置,請確認 UPS 的 USB 排線已正確插好。"},
        {CypressUsbHidError::openFailed(-13),
         "無法開啟這個 HID 裝置(IOReturn=-13),可能被其他程式(例如原廠監控軟體,或上一次沒正常關閉的本程式)佔用,或者權限不足。"},
        // A platform status with its top bit set reads as a negative number.
        {CypressUsbHidError::openFailed(static_cast<int32_t>(0xE00002C5u)),
         "無法開啟這個 HID 裝置(IOReturn=-536870203),可能被其他程式(例如原廠監控軟體,或上一次沒正常關閉的本程式)佔用,或者權限不足。"},
        {CypressUsbHidError::writeFailed(-19), "送出資料失敗(IOReturn=-19)"},
        {CypressUsbHidError::noResponseTerminator("(230 garbage"),
         "收到的資料裡沒有找到結尾的 <cr>。原始內容: \"(230 garbage\""},
        {CypressUsbHidError::notConnected(), "尚未連線"},
        {CypressUsbHidError::readTimeout(), "讀取逾時,請重新連接USB數據線。"},
    };
    for (const auto& c : cases) {
        // Checking the wrapped form as well means a wrapper that prefixed or rewrote the text
        // fails here, even when the factory itself is right.
        EXPECT_EQ(c.error.description(), c.text);
        EXPECT_EQ(TransportError(c.error).description(), c.text);
    }
}

// On the libusb side, library error names and retry counts are spliced into the text as given.
// deviceNotFound pads its IDs the same way as the HID variant.
TEST(TransportErrorTextTest, StringDescriptorErrors)
{
    struct Case {
        IndexedStringUsbError error;
        std::string text;
    };
    const Case cases[] = {
        {IndexedStringUsbError::initFailed("LIBUSB_ERROR_OTHER"),
         "libusb_init 失敗(LIBUSB_ERROR_OTHER)。請確認已執行 sudo apt install libusb-1.0-0。"},
        {IndexedStringUsbError::deviceNotFound(1, 0),
         "找不到 VID_0001&PID_0000 的裝置,或 libusb 沒有權限開啟它,請確認 UPS 的 USB 排線已正確插好。"},
        {IndexedStringUsbError::controlTransferFailed(3, "LIBUSB_ERROR_TIMEOUT"),
         "libusb_control_transfer(index=3) 失敗(LIBUSB_ERROR_TIMEOUT)。"},
        {IndexedStringUsbError::timedOut(10), "連續 10 次都收到 \"UPS No Ack\",UPS 可能沒有正確回應這個查詢。"},
        {IndexedStringUsbError::libraryUnavailable(),
         "找不到 libusb-1.0 動態函式庫。請確認已執行 sudo apt install libusb-1.0-0,或此 app 有隨附版本。"},
        {IndexedStringUsbError::notConnected(), "尚未連線"},
        {IndexedStringUsbError::deviceDisconnected(), "裝置沒有連線,請確認 UPS 的 USB 排線已正確插好。"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.description(), c.text);
        EXPECT_EQ(TransportError(c.error).description(), c.text);
    }
}

TEST(TransportErrorTextTest, UnsupportedCommand)
{
    // The rejected command is quoted verbatim, after the fixed list of supported queries.
    EXPECT_EQ(IndexedStringFramingError::unsupportedCommand("S05").description(),
              "這台 UPS 目前只支援 Q1/I/F/T/TL/CT/Q 查詢,不支援指令 \"S05\"(還沒找到對應的 String Descriptor Index)。");
}

TEST(TransportErrorTextTest, DeviceLabels)
{
    EXPECT_EQ(hidDeviceLabel(0x0665, 0x5161), "USB HID (VID_0665&PID_5161)");
    // A negative vendor ID prints as its 32-bit two's-complement hex, so -1 gives FFFFFFFF. 0x20
    // is still padded to 0020.
    EXPECT_EQ(hidDeviceLabel(-1, 0x20), "USB HID (VID_FFFFFFFF&PID_0020)");
    EXPECT_EQ(stringDescriptorDeviceLabel(1, 0), "USB String Descriptor (VID_0001&PID_0000)");
    // This is an assertion rather than an expectation, so a changed device table stops the test
    // before the index below reads past its end.
    ASSERT_EQ(KnownUpsDevices::all().size(), 1u);
    EXPECT_EQ(knownDeviceLabel(KnownUpsDevices::all()[0]), "Cypress USB-to-Serial (VID_0665&PID_5161)");
}

}  // namespace
}  // namespace orvane::transport
