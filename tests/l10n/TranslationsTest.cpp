#include "l10n/Loc.h"
#include "l10n/Translations.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <string_view>

namespace orvane::l10n {
namespace {

// Rows whose English and Spanish texts are fixed by layout or meaning; the
// rest of the table is free wording.
constexpr TranslationRow kFixedRows[] = {
    {"圖示", "Diagram", "Diagrama"},
    {"儀錶", "Gauges", "Medidores"},
    {"曲線", "Trend", "Tendencia"},
    {"連線", "Connect", "Conectar"},
    {"斷線", "Disconnect", "Desconectar"},
    {"確定", "OK", "Aceptar"},
    {"取消", "Cancel", "Cancelar"},
    {"一", "Mon", "lun"},
    {"二", "Tue", "mar"},
    {"三", "Wed", "mié"},
    {"四", "Thu", "jue"},
    {"五", "Fri", "vie"},
    {"六", "Sat", "sáb"},
    {"日", "Sun", "dom"},
    {"市電中斷超過",
     "Start the shutdown/hibernation countdown after",
     "Iniciar la cuenta regresiva para apagar o hibernar tras"},
    {"分鐘,自動觸發關機(電池低電量時不受此限制,立即觸發)", "minutes without utility power.", "minutos sin suministro eléctrico."},
    {"電池容量降到",
     "Start the shutdown/hibernation countdown when battery charge drops below",
     "Iniciar la cuenta regresiva para apagar o hibernar cuando el nivel de carga de la batería sea inferior al"},
    {"% 時跳出警告詢問是否關機", "%", "%"},
    {"最後倒數視窗給", "Allow", "Permitir"},
    {"秒讓使用者按「取消」中止,逾時未取消才會真的執行",
     "seconds to cancel before shutting down or hibernating.",
     "segundos para cancelar antes de apagar o hibernar."},
    {"負載超過", "Warn when load exceeds", "Aviso cuando la carga supere"},
    {"% 時標示警告", "%", "%"},
    {"輸入電壓超過", "Warn when input voltage exceeds", "Aviso cuando el voltaje de entrada supere"},
    {"V 時標示警告", "V", "V"},
    {"輸入頻率超過", "Warn when input frequency exceeds", "Aviso cuando la frecuencia de entrada supere"},
    {"Hz 時標示警告", "Hz", "Hz"},
    {"溫度超過", "Warn when temperature exceeds", "Aviso cuando la temperatura supere"},
    {"°C 時標示警告", "°C", "°C"},
    {"關機:", "Shutdown: ", "Apagado: "},
    {"開機:", "Restore: ", "Restablecimiento: "},
    {"測試:", "Test: ", "Prueba: "},
    {"檢查更新失敗: ", "Failed to check for updates: ", "Error al buscar actualizaciones: "},
    {"USB HID  ·  尚未連線", "USB HID  ·  Not connected", "USB HID  ·  Sin conexión"},
    {"電池低電量", "Battery Low", "Batería Baja"},
    {"電池電量低", "Battery Low", "Batería Baja"},
    {"提醒:排程只有在程式開著、UPS 連線中的當下才會觸發關機;\n",
     "Note: schedules only trigger a shutdown while the app is running and the UPS is connected;\n",
     "Nota: los horarios solo activan un apagado mientras la aplicación esté abierta y el UPS conectado;\n"},
    {"UPS 自我測試(1-99):", "UPS Self-Test (1-99 min):", "Autoprueba del UPS (1-99 min):"},
    {"開機時自動啟動軟體", "Start automatically when I log in", "Iniciar automáticamente al iniciar sesión"},
    {"隱藏到背景", "Minimize to System Tray", "Minimizar a la bandeja del sistema"},
    {"關閉程式", "Close App", "Cerrar Aplicación"},
    {"Orvane UPS 告警提醒", "Orvane UPS Alert", "Orvane UPS Alerta"},
    {"/s /t 0 /c \"Orvane UPS 偵測到電力異常,自動安全關機\"",
     "/s /t 0 /c \"Orvane UPS detected abnormal power, automatic safety shutdown\"",
     "/s /t 0 /c \"Orvane UPS detectó una anomalía eléctrica; apagado de seguridad automático\""},
};

const TranslationRow* findRow(std::string_view key)
{
    auto rows = translationRows();
    auto it = std::find_if(rows.begin(), rows.end(), [&](const TranslationRow& r) { return r.key == key; });
    return it == rows.end() ? nullptr : &*it;
}

bool endsWith(std::string_view s, std::string_view suffix)
{
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

TEST(TranslationTable, HasEveryKeyOnceAndNoEmptyText)
{
    auto rows = translationRows();
    // 33 + 32 + 15 + 36 + 19 + 24 + 37 + 40 + 28 + 19 + 23 + 7 + 8 + 7 keys, and
    // 31 for the reports of the controller, 9 for the state at a glance and
    // 3 for the history's longer ranges and its summaries' progress, 13 for
    // a UPS on a NUT server, 25 for the outage list, the export and the
    // history storage setting, 9 for the remaining runtime, its shutdown rule
    // and the battery's health, 1 for the UPS left to the monitoring service,
    // 9 for the runtime calibration, 18 for the UPS source setting and the
    // operations a NUT server does not offer, 3 for a NUT server's own
    // output-off delays (the record without them, the settings' note) and a
    // choice saved while the command line names the UPS, 5 for the
    // monitoring service's control channel (its name, its absence and three
    // refusals), 1 for the service's history the application cannot read,
    // 1 for a damaged history set aside, 6 for the service's forced
    // shutdown of the machines that follow the UPS.
    EXPECT_EQ(rows.size(), 466u);

    std::set<std::string_view> keys;
    for (const TranslationRow& row : rows) {
        EXPECT_TRUE(keys.insert(row.key).second) << "duplicate key: " << row.key;
        EXPECT_FALSE(row.key.empty());
        EXPECT_FALSE(row.en.empty()) << row.key;
        EXPECT_FALSE(row.es.empty()) << row.key;
    }
}

TEST(TranslationTable, FixedRowsAreExact)
{
    for (const TranslationRow& fixed : kFixedRows) {
        const TranslationRow* row = findRow(fixed.key);
        ASSERT_NE(row, nullptr) << fixed.key;
        EXPECT_EQ(row->en, fixed.en) << fixed.key;
        EXPECT_EQ(row->es, fixed.es) << fixed.key;
    }
}

TEST(TranslationTable, KeysUseAsciiPunctuation)
{
    // The full-width forms of , : ; ( ) ? never occur in a key; a key typed
    // with one of them would never be found.
    constexpr std::string_view kFullWidth[] = {"，", "：", "；", "（", "）", "？"};
    for (const TranslationRow& row : translationRows()) {
        for (std::string_view fw : kFullWidth) {
            EXPECT_EQ(row.key.find(fw), std::string_view::npos) << row.key;
        }
    }
}

TEST(TranslationTable, PrefixesColonsLineBreaksAndBrandCarryOver)
{
    auto count = [](std::string_view s, char c) { return std::count(s.begin(), s.end(), c); };
    for (const TranslationRow& row : translationRows()) {
        for (std::string_view text : {row.en, row.es}) {
            // Message prefixes: the caller appends the error text after the space.
            if (endsWith(row.key, ": ")) {
                EXPECT_TRUE(endsWith(text, ": ")) << row.key << " -> " << text;
            }
            // A label ending in a colon keeps it (with or without a space).
            if (endsWith(row.key, ":")) {
                EXPECT_TRUE(endsWith(text, ":") || endsWith(text, ": ")) << row.key << " -> " << text;
            }
            // The only trailing spaces in keys are those of the prefixes.
            if (endsWith(row.key, " ")) {
                EXPECT_TRUE(endsWith(row.key, ": ")) << row.key;
            }
            EXPECT_EQ(count(text, '\n'), count(row.key, '\n')) << row.key;
            if (row.key.find("Orvane") != std::string_view::npos) {
                EXPECT_NE(text.find("Orvane"), std::string_view::npos) << row.key;
            }
        }
    }
}

TEST(TranslationLookup, ChineseReturnsTheKeyUnchanged)
{
    for (std::string_view key : {"確定", "", "not a key", "檢查更新失敗: ", "USB HID  ·  尚未連線"}) {
        EXPECT_EQ(Loc::t(key, AppLanguage::zh), key);
    }
}

TEST(TranslationLookup, EnglishAndSpanish)
{
    struct Case {
        std::string_view key;
        std::string_view en;
        std::string_view es;
    };
    const Case cases[] = {
        {"確定", "OK", "Aceptar"},
        {"一", "Mon", "lun"},
        {"三", "Wed", "mié"},
        {"日", "Sun", "dom"},
        {"關機:", "Shutdown: ", "Apagado: "},
        {"每天", "Every day", "Todos los días"},
        // Not keys: returned as given, in every language.
        {"", "", ""},
        {"not a key", "not a key", "not a key"},
        {"月", "月", "月"},
        // Near misses of real keys are not keys either: lookups are exact.
        {"檢查更新失敗:", "檢查更新失敗:", "檢查更新失敗:"},    // no trailing space
        {"檢查更新失敗： ", "檢查更新失敗： ", "檢查更新失敗： "},  // full-width colon
        {"關機: ", "關機: ", "關機: "},                         // extra space
        {"確定 ", "確定 ", "確定 "},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Loc::t(c.key, AppLanguage::en), c.en) << c.key;
        EXPECT_EQ(Loc::t(c.key, AppLanguage::es), c.es) << c.key;
    }
}

TEST(TranslationLookup, EveryRowIsFoundUnderItsKey)
{
    for (const TranslationRow& row : translationRows()) {
        EXPECT_EQ(Loc::t(row.key, AppLanguage::en), row.en);
        EXPECT_EQ(Loc::t(row.key, AppLanguage::es), row.es);
    }
}

TEST(TranslationLookup, WithoutALanguageFollowsTheSharedInstance)
{
    AppLanguage current = Loc::shared().language();
    EXPECT_EQ(t("確定"), Loc::t("確定", current));
    EXPECT_EQ(Loc::t("取消"), Loc::t("取消", current));
}

}  // namespace
}  // namespace orvane::l10n
