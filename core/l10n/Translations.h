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

// A text with parts that vary (numbers, a device's name, a nested report):
// the key holds a placeholder per part, "{0}", "{1}" ..., and the English
// and Spanish texts put the same placeholders where those languages want
// them. A key's "{Nt}" marks a part that is itself a text to translate
// when a stored report is shown (a reason inside a log line). Used both to
// compose texts (formatted) and to read stored ones (shownText).
struct PatternRow {
    std::string_view key;
    std::string_view en;
    std::string_view es;
};

// Every pattern row; the more specific before the more general.
std::span<const PatternRow> patternRows();

}  // namespace orvane::l10n
