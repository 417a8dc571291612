#pragma once

#include <span>
#include <string_view>

namespace orvane::l10n {

// One row of the translation table: the Traditional Chinese text, which is
// also the key, and its English and Spanish texts.
struct TranslationRow {
    std::string_view key;
    std::string_view en;
    std::string_view es;
};

// Every row, in table order. Keys are unique.
std::span<const TranslationRow> translationRows();

}  // namespace orvane::l10n
