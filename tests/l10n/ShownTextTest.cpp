/*
 * Tests that texts stored in Chinese, such as history entries, are shown in English or Spanish by
 * shownText, and that formatted fills pattern rows in each language. Two helpers support the
 * checks: hasChinese decodes UTF-8 by hand to spot code points in Chinese ranges, and placeholders
 * collects the names inside braces. The pattern table is checked for unique keys, matching
 * placeholders and Chinese-free translations. Each row is then composed in Chinese and read back
 * through shownText. Large case lists cover prefixes, nested reasons, multi-line warnings and many
 * stored reports, and none of them may show a Chinese character once translated.
 */
#include "l10n/Loc.h"
#include "l10n/ShownText.h"
#include "l10n/Translations.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>

namespace orvane::l10n {
namespace {

// Han ideographs, CJK punctuation and the full-width forms.
bool hasChinese(std::string_view text)
{
    for (std::size_t i = 0; i < text.size();) {
        // Bytes below 0x80 are ASCII and can never be Chinese, so they are skipped one at a time.
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        // The sequence length comes from the lead byte alone: 0xF0 and up means 4, 0xE0 to 0xEF
        // means 3, and anything else of 0x80 or more is taken as 2, stray continuation bytes
        // included.
        const std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
        // Keeps only the payload bits of the lead byte. For the 3-byte lead 0xE5 this is 0x05, and
        // two continuation bytes 0x80 then give 0x140 and 0x5000, which lies inside the first
        // range.
        char32_t cp = length == 4 ? c & 0x07 : length == 3 ? c & 0x0F : c & 0x1F;
        // The bound on i + k stops a sequence cut off at the end of the text from reading past it;
        // the partial code point is still tested.
        for (std::size_t k = 1; k < length && i + k < text.size(); ++k) {
            cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        }
        if ((cp >= 0x3000 && cp <= 0x9FFF) || (cp >= 0xFF00 && cp <= 0xFFEF)) {
            return true;
        }
        // Advances by the decoded length, so a truncated last sequence simply ends the loop.
        i += length;
    }
    return false;
}

std::set<std::string> placeholders(std::string_view text)
{
    std::set<std::string> out;
    // Each search restarts one past the last opening brace, so every '{' is visited once, nested
    // ones included.
    for (auto open = text.find('{'); open != std::string_view::npos; open = text.find('{', open + 1)) {
        const auto close = text.find('}', open);
        std::string inside(text.substr(open + 1, close - open - 1));
        // A trailing t is dropped, so {0t} and {0} count as the same placeholder; because the
        // result is a set, repeats count once too. For example, "{0} and {1t}" yields {"0", "1"}.
        if (!inside.empty() && inside.back() == 't') {
            inside.pop_back();
        }
        out.insert(inside);
    }
    return out;
}

TEST(PatternTable, KeysAreUniqueAndEveryTextHasTheKeysPlaceholders)
{
    std::set<std::string_view> keys;
    for (const PatternRow& row : patternRows()) {
        EXPECT_TRUE(keys.insert(row.key).second) << "duplicate key: " << row.key;
        // A pattern key must not also be found by Loc::find, so the plain and pattern lookups
        // never compete for one key.
        EXPECT_FALSE(Loc::find(row.key, AppLanguage::en)) << "also a plain key: " << row.key;
        // Every pattern key carries at least one placeholder; a row without any would belong in
        // the plain table.
        EXPECT_FALSE(placeholders(row.key).empty()) << row.key;
        EXPECT_EQ(placeholders(row.en), placeholders(row.key)) << row.key;
        EXPECT_EQ(placeholders(row.es), placeholders(row.key)) << row.key;
        EXPECT_FALSE(hasChinese(row.en)) << row.en;
        EXPECT_FALSE(hasChinese(row.es)) << row.es;
    }
}

// A text composed from any row reads back as that row in every language: no
// earlier, more general row shadows it.
TEST(PatternTable, EveryComposedTextReadsBackAsItsOwnRow)
{
    for (const PatternRow& row : patternRows()) {
        SCOPED_TRACE(std::string(row.key));
        // Only three values are supplied, so a row with more placeholders would leave a brace
        // behind and fail the next check.
        const std::string stored = formatted(row.key, {"17", "42", "9"}, AppLanguage::zh);
        EXPECT_EQ(stored.find('{'), std::string::npos) << stored;
        // shownText has to work back from the composed Chinese text to this row and its three
        // values, then refill them in English; matching what formatted gives directly is the
        // check.
        EXPECT_EQ(shownText(stored, AppLanguage::en), formatted(row.key, {"17", "42", "9"}, AppLanguage::en));
        EXPECT_EQ(shownText(stored, AppLanguage::es), formatted(row.key, {"17", "42", "9"}, AppLanguage::es));
    }
}

TEST(ShownText, ChineseAndUnknownTextsAreShownAsStored)
{
    for (std::string_view text : {"市電中斷", "已執行真實關機。觸發原因: 電池電量過低,即將自動關機以保護資料", "", "UPS No Ack"}) {
        // In Chinese the stored text is returned untouched, including the empty string and an
        // English device message.
        EXPECT_EQ(shownText(text, AppLanguage::zh), text);
    }
    for (std::string_view text : {"", "USB HID (VID_0665&PID_5161)", "some text: with a colon", "週八"}) {
        // In English, texts that match no row come back unchanged, including Chinese text that
        // matches no key.
        EXPECT_EQ(shownText(text, AppLanguage::en), text);
    }
}

TEST(ShownText, StoredReportsInEnglishAndSpanish)
{
    struct Case {
        const char* name;
        std::string_view stored;
        std::string_view en;
        std::string_view es;
    };
    // Each case names the feature it exercises; several show that parts no row matches, such as an
    // errno detail or a quoted device reply, are carried over verbatim while the surrounding text
    // is translated.
    const Case cases[] = {
        {"fixed text", "市電中斷", "Utility Power Failure", "Corte del suministro eléctrico"},
        {"number in a reason", "市電已中斷超過 5 分鐘,即將自動關機以保護資料",
         "Utility power has been out for more than 5 minute(s). This computer will shut down automatically to "
         "protect your data.",
         "El suministro eléctrico lleva más de 5 minuto(s) cortado. Este equipo se apagará automáticamente para "
         "proteger sus datos."},
        {"prefix, then a nested reason", "觸發關機警告: 電池容量已低於 20%,即將自動休眠以保護資料",
         "Triggered shutdown warning: Battery charge has fallen below 20%. This computer will hibernate "
         "automatically to protect your data.",
         "Aviso de apagado activado: La carga de la batería ha bajado del 20%. Este equipo hibernará "
         "automáticamente para proteger sus datos."},
        {"prefix with a detail no row covers", "連線失敗: errno 19 (No such device)",
         "Connection failed: errno 19 (No such device)", "Error de conexión: errno 19 (No such device)"},
        {"key then \": \" then a known text", "指令送出失敗,請確認UPS與裝置連線狀態: 讀取逾時,請重新連接USB數據線。",
         "Failed to send command. Please check the UPS and device connection status.: Read timed out. Please "
         "reconnect the USB data cable.",
         "Error al enviar el comando. Compruebe el estado de la conexión entre el UPS y el equipo.: Tiempo de "
         "lectura agotado. Vuelva a conectar el cable de datos USB."},
        {"warnings raised together, one per line", "負載超過 80%\n溫度超過 45.5°C",
         "Load above 80%\nTemperature above 45.5°C", "Carga superior al 80%\nTemperatura superior a 45.5°C"},
        {"schedule with a list of weekdays", "排程開關機觸發:週一、三、五 18:00 關機,預計 840 分鐘後自動恢復供電",
         "Scheduled shutdown triggered: Mon, Wed, Fri at 18:00; power is restored automatically in about 840 "
         "minutes",
         "Apagado programado activado: lun, mié, vie a las 18:00; la alimentación se restablecerá automáticamente "
         "en unos 840 minutos"},
        {"schedule with a timed test", "排程自我測試觸發:每天 09:00,5 分鐘測試",
         "Scheduled self-test triggered: Every day at 09:00, 5 minute test",
         "Autoprueba programada activada: Todos los días a las 09:00, 5 minutos de prueba"},
        {"connection label while reading", "USB HID (VID_0665&PID_5161)(讀取中...)",
         "USB HID (VID_0665&PID_5161) (reading...)", "USB HID (VID_0665&PID_5161) (leyendo...)"},
        {"a device's own text stays as it came", "預期 8 個欄位,實際收到 3 個。原始內容: \"市電中斷\"",
         "Expected 8 fields, received 3. Raw content: \"市電中斷\"",
         "Se esperaban 8 campos y se recibieron 3. Contenido original: \"市電中斷\""},
        {"nested error inside a quoted part",
         "連線失敗: 收到的資料裡沒有找到結尾的 <cr>。原始內容: \"掃過系統上所有 HID 裝置,沒有找到任何一個能用 "
         "MegaTec 協定正常對話的 UPS。最後一次嘗試的錯誤: 讀取逾時,請重新連接USB數據線。\"",
         "Connection failed: No closing <cr> was found in the received data. Raw content: \"Searched every HID "
         "device on this computer and found no UPS that speaks the MegaTec protocol. Error of the last attempt: "
         "Read timed out. Please reconnect the USB data cable.\"",
         "Error de conexión: No se encontró el <cr> final en los datos recibidos. Contenido original: \"Se "
         "revisaron todos los dispositivos HID del equipo y no se encontró ningún UPS que use el protocolo "
         "MegaTec. Error del último intento: Tiempo de lectura agotado. Vuelva a conectar el cable de datos "
         "USB.\""},
    };
    for (const Case& c : cases) {
        // SCOPED_TRACE attaches the case name to any failure inside the loop, since the stored
        // texts alone are hard to tell apart in the output.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(shownText(c.stored, AppLanguage::en), c.en);
        EXPECT_EQ(shownText(c.stored, AppLanguage::es), c.es);
    }
}

// What the controller, the transports and the e-mail client report or write
// to the history today, as stored. Each reads without a Chinese character in
// English and Spanish, so older rows of the database read translated too.
TEST(ShownText, EveryReportOfTheControllerReadsWithoutChinese)
{
    const std::string_view reports[] = {
        // status changes and threshold warnings
        "市電中斷", "市電恢復", "電池低電量", "電池電量恢復正常", "Bypass 啟動", "Bypass 解除", "UPS 故障",
        "UPS 故障解除", "負載超過 85%", "溫度超過 40°C", "輸入電壓超過 253.5V", "輸出電壓超過 240V",
        "輸入頻率超過 61Hz", "電池容量低於 30%", "負載恢復正常", "溫度恢復正常", "輸入電壓恢復正常",
        "輸出電壓恢復正常", "輸入頻率恢復正常", "電池容量恢復正常",
        "電池電壓過低,請盡快關閉裝置或將 UPS 接上市電。", "電池電壓恢復正常",
        // automatic shutdown
        "觸發關機警告: 電池電量過低,即將自動關機以保護資料",
        "觸發關機警告: 市電已中斷超過 5 分鐘,即將自動休眠以保護資料", "使用者已取消本次自動關機。",
        "使用者取消本次自動關機", "使用者已取消本次自動睡眠。", "使用者取消本次自動睡眠",
        "已執行真實關機。觸發原因: 電池容量已低於 20%,即將自動關機以保護資料",
        "已執行真實睡眠。觸發原因: 電池電量過低,即將自動休眠以保護資料",
        "模擬關機(未實際執行)。觸發原因: 電池電量過低,即將自動關機以保護資料",
        "模擬休眠(未實際執行)。觸發原因: 電池電量過低,即將自動休眠以保護資料",
        "模擬模式:未實際執行關機(systemctl poweroff)", "模擬模式:未實際執行睡眠(systemctl hibernate)",
        "觸發關機警告: 電池供電中與 UPS 失去聯繫,即將自動關機以保護資料",
        "已執行真實睡眠。觸發原因: 電池供電中與 UPS 失去聯繫,即將自動休眠以保護資料",
        "市電已恢復,已撤銷自動關機警告", "市電已恢復,已撤銷自動休眠警告",
        "執行自動關機失敗: Failed to power off system via logind: Access denied",
        "執行自動睡眠失敗: Sleep verb \"hibernate\" not supported",
        "已通知 UPS 在 1 分鐘後關閉輸出,市電恢復後約 3 分鐘自動恢復供電", "此機型不支援關閉 UPS 輸出,已略過此步驟",
        "已通知 UPS 在 20 秒後關閉輸出(NUT 伺服器的設定),市電恢復後約 180 秒自動恢復供電",
        "已通知 UPS 在 30.5 秒後關閉輸出(NUT 伺服器的設定),市電恢復後自動恢復供電",
        "已通知 UPS 關閉輸出,何時關閉由 NUT 伺服器決定;市電恢復後自動恢復供電",
        "通知 UPS 關閉輸出失敗: 送出資料失敗(IOReturn=-5)",
        // device control
        "尚未連線,無法觸發自我測試。", "尚未連線,無法執行這個操作。", "尚未連線,無法切換蜂鳴器。",
        "已送出 10 秒自我測試指令。", "已觸發 10 秒自我測試", "已送出自我測試 5 分鐘指令。", "已觸發自我測試 5 分鐘",
        "已送出自我測試至低電壓指令。", "已觸發測試到電池低電壓", "已送出取消自測指令。", "已送出取消自測指令",
        "指令已送出(UPS 沒有回覆確認,對這類動作指令而言是正常現象)。", "切換失敗,請再試一次",
        "觸發自我測試失敗: 讀取逾時,請重新連接USB數據線。", "指令送出失敗: 範圍須為 1~99",
        "指令送出失敗,請確認UPS與裝置連線狀態: 尚未連線", "設備控制指令送出失敗,此功能目前還未支援",
        "切換蜂鳴器失敗: 送出資料失敗(IOReturn=-16)", "設備控制指令送出失敗: 讀取逾時,請重新連接USB數據線。",
        "已送出切換蜂鳴器指令,等待確認", "已送出開啟 UPS 指令", "已送出關閉 UPS 指令",
        // schedules
        "排程開關機觸發:週一、二、三、四、五 18:00 關機,預計 840 分鐘後自動恢復供電",
        "排程自我測試觸發:週六 09:00,10 秒測試", "排程關機指令送出失敗: 範圍須為 1~9999",
        // connection and polling
        "連線中...", "未連線", "Cypress USB-to-Serial (VID_0665&PID_5161)(讀取中...)",
        "連線失敗(請確認 UPS 的 USB 排線已正確插好)", "讀取逾時,請重新連接USB數據線。", "讀取失敗(請重新連線)",
        "讀取失敗: 回應內容為空", "讀取失敗: 狀態旗標長度應為 8,實際為 3: \"(23\"",
        "連線失敗: 找不到 VID_0665&PID_5161 的 HID 裝置,請確認 UPS 的 USB 排線已正確插好。",
        "連線失敗: 無法開啟這個 HID 裝置(IOReturn=-13),可能被其他程式(例如原廠監控軟體,或上一次沒正常關閉的本程式)"
        "佔用,或者權限不足。",
        "連線失敗: 找不到 libusb-1.0 動態函式庫。請確認已執行 sudo apt install libusb-1.0-0,或此 app 有隨附版本。",
        "連線失敗: libusb_init 失敗(LIBUSB_ERROR_ACCESS)。請確認已執行 sudo apt install libusb-1.0-0。",
        "連線失敗: 找不到 VID_0001&PID_0000 的裝置,或 libusb 沒有權限開啟它,請確認 UPS 的 USB 排線已正確插好。",
        "讀取失敗: libusb_control_transfer(index=3) 失敗(LIBUSB_ERROR_PIPE)。",
        "讀取失敗: 連續 3 次都收到 \"UPS No Ack\",UPS 可能沒有正確回應這個查詢。",
        "裝置沒有連線,請確認 UPS 的 USB 排線已正確插好。",
        "指令送出失敗: 這台 UPS 目前只支援 Q1/I/F/T/TL/CT/Q 查詢,不支援指令 \"S.2R0003\"(還沒找到對應的 String "
        "Descriptor Index)。",
        // stored files and the history
        "檔案無法讀取,已改用預設值;原檔案已移到: /home/me/.local/share/OrvaneUpsMonitor/settings.json.damaged-1",
        "檔案無法讀取也無法移開,已改用預設值,變更不會存入: /home/me/.local/share/OrvaneUpsMonitor/schedules.json",
        "無法儲存檔案: /home/me/.local/share/OrvaneUpsMonitor/settings.json (No space left on device)",
        "歷史紀錄無法儲存: SQL 執行失敗: database or disk is full",
        // categories
        "狀態變化", "自我測試", "手動操作", "錯誤", "自動關機", "排程開關機", "排程自我測試",
        // e-mail test results and the update check
        "測試信寄送失敗: 連線到 SMTP 伺服器失敗: 伺服器提早關閉連線", "測試信寄送失敗: 伺服器回應過長",
        "測試信寄送失敗: 尚未填寫 SMTP 伺服器位址。", "測試信寄送失敗: 連線逾時,請確認伺服器位址/連接埠是否正確。",
        "測試信寄送失敗: SMTP 使用者 Email 格式不正確: \"me\"——這一欄必須是完整的 email 地址(例如 "
        "name@example.com)。",
        "測試信寄送失敗: SMTP 伺服器回應非預期的狀態碼: 535 5.7.8 Authentication failed",
        "檢查更新失敗: 沒有設定更新來源", "無法使用系統的密碼儲存服務: Cannot autolaunch D-Bus",
    };
    for (std::string_view report : reports) {
        for (AppLanguage language : {AppLanguage::en, AppLanguage::es}) {
            // Only the absence of Chinese is checked, not the exact wording, so a report passes
            // once every Chinese fragment in it has been replaced.
            const std::string shown = shownText(report, language);
            EXPECT_FALSE(hasChinese(shown)) << report << "\n -> " << shown;
        }
    }
}

TEST(Formatted, FillsTheRowOfTheLanguage)
{
    // In Chinese the key itself is the pattern, so the value is substituted into it unchanged.
    EXPECT_EQ(formatted("{0} 的事件記錄", {"2026/05/01"}, AppLanguage::zh), "2026/05/01 的事件記錄");
    EXPECT_EQ(formatted("{0} 的事件記錄", {"2026/05/01"}, AppLanguage::en), "Events on 2026/05/01");
    // Values are inserted as given; the decimal point in 2.5 is not adapted to the language.
    EXPECT_EQ(formatted("{0} 分鐘", {"2.5"}, AppLanguage::es), "2.5 min");
    // The three values fill {0}, {1} and {2} of the English row in order: 98, 61 and 60.
    EXPECT_EQ(formatted("電池容量:開始 {0}% → 結束 {1}%(期間最低 {2}%)", {"98", "61", "60"}, AppLanguage::en),
              "Battery charge: 98% at the start → 61% at the end (lowest 60%)");
    // Not a pattern row: filled as given.
    EXPECT_EQ(formatted("{1}-{0}", {"a", "b"}, AppLanguage::en), "b-a");
}

}  // namespace
}  // namespace orvane::l10n
