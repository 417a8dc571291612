/*
 * Turns each failure kind into its user-facing message, filling in the vendor/product text, the
 * backend status or the received text from the fields its factory set.
 */
#include "transport/CypressUsbHidError.h"

#include "transport/UsbIds.h"

namespace orvane::transport {

std::string CypressUsbHidError::description() const
{
    switch (kind) {
    case Kind::deviceNotFound:
        return "找不到 " + vidPidText(vendorId, productId) + " 的 HID 裝置,請確認 UPS 的 USB 排線已正確插好。";
    case Kind::openFailed:
        return "無法開啟這個 HID 裝置(IOReturn=" + std::to_string(status) + "),"
               "可能被其他程式(例如原廠監控軟體,或上一次沒正常關閉的本程式)佔用,或者權限不足。";
    case Kind::writeFailed:
        return "送出資料失敗(IOReturn=" + std::to_string(status) + ")";
    case Kind::noResponseTerminator:
        return "收到的資料裡沒有找到結尾的 <cr>。原始內容: \"" + text + "\"";
    case Kind::notConnected:
        return "尚未連線";
    case Kind::readTimeout:
        return "讀取逾時,請重新連接USB數據線。";
    }
    // Reached only for a kind value outside the enumerators.
    return {};
}

}  // namespace orvane::transport
