/*
 * Holds the process's interface language and translates keys through two tables built from the
 * translation rows. setLanguage swaps the atomic language and calls the observers. Then, only on a
 * real change, it hands the language to the change writer or rewrites the settings file. t and
 * find are static and read only the tables and the shared instance's language. Chinese, being the
 * key language, needs no table.
 */
#include "l10n/Loc.h"

#include "l10n/Translations.h"
#include "store/AppSettings.h"

#include <unordered_map>
#include <vector>

namespace orvane::l10n {

namespace {

using Table = std::unordered_map<std::string_view, std::string_view>;

// The member pointer picks the en or es column of every row, keyed by its Chinese key. When a key
// repeats, emplace keeps the first row.
Table buildTable(std::string_view TranslationRow::*column)
{
    auto rows = translationRows();
    Table table;
    table.reserve(rows.size());
    for (const TranslationRow& row : rows) {
        table.emplace(row.key, row.*column);
    }
    return table;
}

// Built on first use, read-only afterwards.
const Table& englishTable()
{
    static const Table table = buildTable(&TranslationRow::en);
    return table;
}

const Table& spanishTable()
{
    static const Table table = buildTable(&TranslationRow::es);
    return table;
}

AppLanguage languageInFile(const std::filesystem::path& settingsPath)
{
    store::AppSettings settings = store::AppSettings::load(settingsPath);
    // A settings file with a missing or unknown code starts in Chinese.
    return languageFromRawValue(settings.language).value_or(AppLanguage::zh);
}

}  // namespace

Loc& Loc::shared()
{
    static Loc instance(store::AppSettings::settingsPath());
    return instance;
}

Loc::Loc(std::filesystem::path settingsPath)
    : settingsPath_(std::move(settingsPath)), language_(languageInFile(settingsPath_))
{
}

void Loc::setLanguage(AppLanguage language)
{
    AppLanguage previous = language_.exchange(language, std::memory_order_acq_rel);

    // The observers are copied under the lock and called outside it, so an observer can add or
    // remove observers without blocking on observersMutex_.
    std::vector<Observer> toNotify;
    {
        std::lock_guard lock(observersMutex_);
        for (auto& [token, observer] : observers_) {
            toNotify.push_back(observer);
        }
    }
    for (auto& observer : toNotify) {
        observer(language);
    }

    // Observers still hear a choice of the same language; only the write is skipped.
    if (previous == language) {
        return;
    }
    {
        // writerMutex_ is held while the writer runs. That is why setChangeWriter cannot return
        // while a call to the old writer is still running.
        std::lock_guard lock(writerMutex_);
        if (writer_) {
            writer_(language);
            return;
        }
    }
    // Without a writer, the whole file is loaded and only its language is replaced before it is
    // saved.
    store::AppSettings settings = store::AppSettings::load(settingsPath_);
    settings.language = std::string(rawValue(language));
    settings.save(settingsPath_);
}

void Loc::setChangeWriter(std::function<void(AppLanguage)> writer)
{
    std::lock_guard lock(writerMutex_);
    writer_ = std::move(writer);
}

int Loc::addObserver(Observer observer)
{
    std::lock_guard lock(observersMutex_);
    int token = nextToken_++;
    observers_.emplace(token, std::move(observer));
    return token;
}

void Loc::removeObserver(int token)
{
    std::lock_guard lock(observersMutex_);
    observers_.erase(token);
}

std::string Loc::t(std::string_view key, std::optional<AppLanguage> language)
{
    AppLanguage lang = language ? *language : shared().language();
    return std::string(find(key, lang).value_or(key));
}

std::optional<std::string_view> Loc::find(std::string_view key, AppLanguage language)
{
    // Chinese texts are their own keys, so there is nothing to look up.
    if (language == AppLanguage::zh) {
        return std::nullopt;
    }
    const Table& table = language == AppLanguage::en ? englishTable() : spanishTable();
    auto it = table.find(key);
    return it != table.end() ? std::optional<std::string_view>(it->second) : std::nullopt;
}

}  // namespace orvane::l10n
