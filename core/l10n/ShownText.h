#pragma once

#include "l10n/AppLanguage.h"

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::l10n {

// A text that the controller reported or the history holds, in `language`
// (the current language when none is given) for showing it. What is stored
// stays as it is, in Chinese: this runs when the text is shown, so that rows
// written long ago read in today's language too.
//
// Rules, first match wins, line by line:
//   1. a key of the translation table: its text;
//   2. a pattern row (a key with placeholders for numbers, device texts or
//      nested texts): its text with the parts put back, nested parts
//      translated by these same rules;
//   3. a list of weekdays as the schedules write it ("週一、三、五");
//   4. "prefix: detail" where the prefix is a key (with or without its
//      ": "): the prefix's text, then the detail by these rules.
// Anything else (a device's own reply, an operating system's message) is
// shown as stored.
//
// Thread safety: any thread; reads only immutable tables.
std::string shownText(std::string_view stored, std::optional<AppLanguage> language = std::nullopt);

// The pattern row `key` (see PatternRow) in `language`, its placeholders
// filled with `parts` in order: "{0}" takes parts[0]. In Chinese the key
// itself is filled, so a text composed here reads back through shownText.
// A key without a pattern row is filled as given, in every language.
std::string formatted(std::string_view key, std::initializer_list<std::string_view> parts,
                      std::optional<AppLanguage> language = std::nullopt);

}  // namespace orvane::l10n
