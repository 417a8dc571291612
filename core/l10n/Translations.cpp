/*
 * Holds the fixed translation table as a constexpr array of rows, each a key with its English and
 * Spanish texts, and hands it out as a span.
 */
#include "l10n/Translations.h"

#include <array>

namespace orvane::l10n {

namespace {

// Key (Traditional Chinese), English, Spanish.
constexpr TranslationRow kRows[] = {
    {"確定", "OK", "Aceptar"},
    {"取消", "Cancel", "Cancelar"},
    {"10 秒測試", "10-Second Test", "Prueba de 10 segundos"},
    {"分鐘測試", "minute test", "minutos de prueba"},
    {"每天", "Every day", "Todos los días"},
    {"一", "Mon", "lun"},
    {"二", "Tue", "mar"},
    {"三", "Wed", "mié"},
    {"四", "Thu", "jue"},
    {"五", "Fri", "vie"},
    {"六", "Sat", "sáb"},
    {"日", "Sun", "dom"},
};

}  // namespace

// The span views the static array, so it stays valid for the whole run and nothing is copied.
std::span<const TranslationRow> translationRows() { return kRows; }

}  // namespace orvane::l10n
