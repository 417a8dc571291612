#pragma once

#include "l10n/AppLanguage.h"

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::l10n {

// The current interface language and the translation of texts. Every text
// is written in Traditional Chinese, which is also its key.
//
// Thread safety: `language()` and `t` may be called from any thread; the
// language is set on the UI thread only. Observers run on the thread that
// sets the language, before the choice is written to the settings file.
class Loc {
public:
    using Observer = std::function<void(AppLanguage)>;

    // The process-wide instance, created on first use with the language from
    // the settings file.
    static Loc& shared();

    // An instance reading and persisting its language through `settingsPath`
    // (the shared instance uses the data directory's settings file).
    explicit Loc(std::filesystem::path settingsPath);
    Loc(const Loc&) = delete;
    Loc& operator=(const Loc&) = delete;

    AppLanguage language() const { return language_.load(std::memory_order_acquire); }
    // Notifies the observers and, when the language really changed, re-reads
    // the settings file, replaces only the language and saves it.
    void setLanguage(AppLanguage language);

    // While a writer is set, a real change of language is handed to it
    // instead of being written into the settings file here: whoever holds
    // the settings while the application runs is then the file's only
    // writer (two writers reading and saving the whole file would lose each
    // other's changes). The writer is called on the thread that sets the
    // language, and never after this call returns with none. Any thread.
    void setChangeWriter(std::function<void(AppLanguage)> writer);

    // Returns a token for removeObserver.
    int addObserver(Observer observer);
    void removeObserver(int token);

    // The text of `key` in `language` (the shared instance's language when
    // none is given). A key without a translation is returned unchanged.
    static std::string t(std::string_view key, std::optional<AppLanguage> language = std::nullopt);
    // The table's text of `key` in English or Spanish; none in Chinese and
    // for a string that is not a key.
    static std::optional<std::string_view> find(std::string_view key, AppLanguage language);

private:
    std::filesystem::path settingsPath_;
    std::atomic<AppLanguage> language_;
    std::mutex writerMutex_;
    std::function<void(AppLanguage)> writer_;
    std::mutex observersMutex_;
    std::map<int, Observer> observers_;
    int nextToken_ = 1;
};

// The text of `key` in the current language.
inline std::string t(std::string_view key) { return Loc::t(key); }

}  // namespace orvane::l10n
