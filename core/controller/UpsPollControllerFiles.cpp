// The files the user owns: settings, schedules and the history database.
// A file that cannot be read is moved aside rather than overwritten, and
// every failure to write is reported.

#include "controller/UpsPollController.h"

#include "platform/Log.h"

#include <algorithm>

namespace orvane::controller {

namespace {

// The "moved" text is followed by the path of the set-aside copy. The "held" text is followed by
// the file and the reason it could not be moved.
constexpr const char* damagedFileMovedPrefix = "檔案無法讀取,已改用預設值;原檔案已移到: ";
constexpr const char* damagedFileHeldPrefix = "檔案無法讀取也無法移開,已改用預設值,變更不會存入: ";
constexpr const char* saveFailedPrefix = "無法儲存檔案: ";
constexpr const char* historyFailedPrefix = "歷史紀錄無法儲存: ";
constexpr const char* damagedHistoryMovedPrefix = "歷史紀錄已損壞,已改用新的歷史紀錄;原檔案已移到: ";
constexpr const char* nutPasswordNotKeptPrefix = "NUT 伺服器的密碼無法存入系統的密碼儲存服務,只保留到程式結束: ";

// Returns the path followed by the system message for the error code, in parentheses.
std::string withReason(const std::filesystem::path& path, const std::error_code& reason)
{
    return path.string() + " (" + reason.message() + ")";
}

}  // namespace

// The settings are assembled in a local, first by adopting secret-store passwords and then with
// the NUT password, before settings_ is replaced. Retention runs after that because it reads
// historyRawRetentionDays.
void UpsPollController::loadStoredFiles(mail::SecretStore* secretStore, mail::SecretStore* nutSecretStore)
{
    // First, so that a damaged file below is recorded in the history.
    openHistoryIfClosed();
    schedules_ = loadOrSetAside<store::ScheduleStore>(schedulesPath_, schedulesFileHeld_);
    store::AppSettings settings = loadOrSetAside<store::AppSettings>(settingsPath_, settingsFileHeld_);
    if (secretStore) {
        // passwordKeeper_ exists only when a secret store is given, and saveSettings then saves
        // through it.
        passwordKeeper_.emplace(*secretStore);
        settings = passwordKeeper_->adopt(std::move(settings));
    }
    nutSecretStore_ = nutSecretStore;
    if (nutSecretStore_) {
        // An outer error means the store could not be read, and the password stays as the file had
        // it. An empty inner value means none is stored, which gives an empty password. Only a
        // successful read sets nutPasswordStored_.
        if (auto found = nutSecretStore_->lookupPassword()) {
            settings.nutPassword = found->value_or(std::string());
            nutPasswordStored_ = settings.nutPassword;
        } else {
            platform::log::warning("files", "the NUT password cannot be read: " + found.error().description());
        }
    }
    settings_ = std::move(settings);
    capacities_ = loadOrSetAside<battery::CapacityLog>(capacityLogPath_, capacityLogHeld_);
    // This runs after settings_ is set, so it sees both passwords.
    notePasswordHeld();
    applyHistoryRetention();
    resumeOutageFromHistory();
}

// Example: 0 or negative days pass nullopt, and 40000 is capped to 36500.
void UpsPollController::applyHistoryRetention()
{
    if (!dataLogger_) {
        return;
    }
    // A century is as good as forever, and keeps the arithmetic on times in range.
    const int64_t keep = std::min<int64_t>(settings_.historyRawRetentionDays, 36500);
    dataLogger_->setRawRetention(keep > 0 ? std::optional(std::chrono::days(keep)) : std::nullopt);
}

// A damaged file still yields the value loadChecked returned, and the file is moved aside. Only
// when the move fails is held set. Saves then refuse, so the unreadable file is not overwritten.
template <class Store>
Store UpsPollController::loadOrSetAside(const std::filesystem::path& path, bool& held)
{
    store::LoadOutcome<Store> loaded = Store::loadChecked(path);
    if (!loaded.damaged) {
        return std::move(loaded.value);
    }
    const auto moved = store::setAsideDamagedFile(path, clock_.now());
    std::string text;
    if (moved) {
        text = damagedFileMovedPrefix + moved->string();
    } else {
        held = true;
        text = damagedFileHeldPrefix + withReason(path, moved.error());
    }
    platform::log::warning("files", text);
    // The notice goes through reportNotice because the message line may not be connected yet while
    // files load.
    logEvent(store::EventCategory::error, text, clock_.now());
    reportNotice(text);
    return std::move(loaded.value);
}

std::optional<std::string> UpsPollController::saveSettings()
{
    // The NUT password is synced before the held check, so it is kept even when the settings file
    // is held.
    keepNutPassword();
    if (settingsFileHeld_) {
        return damagedFileHeldPrefix + settingsPath_.string();
    }
    const store::WriteResult result =
        passwordKeeper_ ? passwordKeeper_->save(settings_, settingsPath_) : settings_.save(settingsPath_);
    return reportSaveResult(result, settingsPath_, settingsSaveFailing_);
}

void UpsPollController::keepNutPassword()
{
    const std::string& password = settings_.nutPassword;
    // An empty password while the store could not be read erases nothing.
    // One that could not be stored is not tried again at every save.
    if (!nutSecretStore_ || nutPasswordStored_ == password || (!nutPasswordStored_ && password.empty()) ||
        nutPasswordNotKept_ == password) {
        return;
    }
    // An empty password clears the stored one; any other is stored. On success it is remembered,
    // so identical saves skip the store.
    auto kept = password.empty() ? nutSecretStore_->clearPassword() : nutSecretStore_->storePassword(password);
    if (kept) {
        nutPasswordStored_ = password;
        return;
    }
    // After a failure the stored copy is unknown. Remembering the rejected value stops retries
    // until the password changes.
    nutPasswordStored_.reset();
    nutPasswordNotKept_ = password;
    const std::string text = nutPasswordNotKeptPrefix + kept.error().description();
    platform::log::warning("files", text);
    reportMessage(text);
}

std::optional<std::string> UpsPollController::saveSchedules()
{
    if (schedulesFileHeld_) {
        return damagedFileHeldPrefix + schedulesPath_.string();
    }
    return reportSaveResult(schedules_.save(schedulesPath_), schedulesPath_, schedulesSaveFailing_);
}

// Every failed save is shown; the history records the first of a run.
std::optional<std::string> UpsPollController::reportSaveResult(const store::WriteResult& result,
                                                               const std::filesystem::path& path, bool& failing)
{
    if (result) {
        failing = false;
        return std::nullopt;
    }
    const std::string text = saveFailedPrefix + withReason(path, result.error());
    platform::log::error("files", text);
    reportMessage(text);
    if (!failing) {
        logEvent(store::EventCategory::error, text, clock_.now());
    }
    failing = true;
    return text;
}

void UpsPollController::notePasswordHeld()
{
    // This signals only when a password is present in the loaded settings.
    if (passwordHeld_ && (!settings_.smtpPassword.empty() || !settings_.nutPassword.empty())) {
        passwordHeld_();
    }
}

// Only a damaged database is moved aside and opened again, once. Any other error, or a second
// failure, leaves dataLogger_ null. Only the first failure of a run is reported.
void UpsPollController::openHistoryIfClosed()
{
    if (dataLogger_) {
        return;
    }
    auto opened = store::DataLogger::open(historyPath_, historyOptions_);
    std::optional<std::string> setAside;
    if (!opened && opened.error().kind == store::DataLoggerError::Kind::damaged) {
        // Kept for whoever wants to rescue it, out of the way of a new
        // history; its write-ahead log goes with it (it belongs to that
        // file, and would be played into the new one), its index is rebuilt.
        const auto moved = store::setAsideDamagedFile(historyPath_, clock_.now());
        if (moved) {
            const std::filesystem::path wal = historyPath_.string() + "-wal";
            // Errors from exists, rename and remove are ignored; the reopen below decides success.
            std::error_code ignored;
            if (std::filesystem::exists(wal, ignored)) {
                std::filesystem::rename(wal, moved->string() + "-wal", ignored);
            }
            std::filesystem::remove(historyPath_.string() + "-shm", ignored);
            setAside = damagedHistoryMovedPrefix + moved->string();
            platform::log::error("history", historyPath_.string() + ": " + opened.error().description() + "; " +
                                                *setAside);
            // The reopen happens only after a successful move; if the move failed, the original
            // error stands.
            opened = store::DataLogger::open(historyPath_, historyOptions_);
        }
    }
    if (!opened) {
        if (!historyFailing_) {
            historyFailing_ = true;
            const std::string text = historyFailedPrefix + opened.error().description();
            platform::log::error("history", historyPath_.string() + ": " + text);
            reportNotice(text);
        }
        return;
    }
    dataLogger_ = std::move(*opened);
    // Release ordering publishes the fully built logger to readers on other threads.
    historyForReaders_.store(dataLogger_.get(), std::memory_order_release);
    historyFailing_ = false;
    applyHistoryRetention();
    // Unwritten events go in before the set-aside notice, which is logged last into the new
    // database.
    writeUnwrittenEvents();
    if (setAside) {
        logEvent(store::EventCategory::error, *setAside, clock_.now());
        reportNotice(*setAside);
    }
}

// historyFailing_ gates the message, so a run of failures shows once and any success rearms it.
// Unlike reportSaveResult, repeated failures are not shown again.
void UpsPollController::noteHistoryWrite(const std::expected<void, store::DataLoggerError>& result)
{
    if (result) {
        historyFailing_ = false;
        return;
    }
    if (!historyFailing_) {
        historyFailing_ = true;
        const std::string text = historyFailedPrefix + result.error().description();
        platform::log::error("history", text);
        reportMessage(text);
    }
}

// Until the message line is connected, notices wait for it.
void UpsPollController::reportNotice(const std::string& text)
{
    if (messageChanged_) {
        reportMessage(text);
        return;
    }
    // Queued notices are joined with newlines and later delivered as one message.
    if (!startupNotices_.empty()) {
        startupNotices_ += '\n';
    }
    startupNotices_ += text;
}

void UpsPollController::setMessageChanged(TextCallback callback)
{
    messageChanged_ = std::move(callback);
    if (messageChanged_ && !startupNotices_.empty()) {
        // std::exchange empties the queue in the same step, so the queued notices are delivered
        // only once.
        reportMessage(std::exchange(startupNotices_, {}));
    }
}

}  // namespace orvane::controller
