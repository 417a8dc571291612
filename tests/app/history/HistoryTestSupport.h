#pragma once

#include "l10n/Loc.h"
#include "store/DataLogger.h"

#include <QDate>
#include <QDateTime>
#include <QTime>

#include <chrono>

namespace orvane::test {

// A local wall-clock time (the tests run in Asia/Taipei, UTC+8 all year).
inline store::TimePoint localTime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0)
{
    const qint64 ms = QDateTime(QDate(year, month, day), QTime(hour, minute, second)).toMSecsSinceEpoch();
    return store::TimePoint(std::chrono::milliseconds(ms));
}

// The interface language for one test; Chinese again afterwards.
class LanguageScope {
public:
    explicit LanguageScope(l10n::AppLanguage language) { l10n::Loc::shared().setLanguage(language); }
    ~LanguageScope() { l10n::Loc::shared().setLanguage(l10n::AppLanguage::zh); }
    LanguageScope(const LanguageScope&) = delete;
    LanguageScope& operator=(const LanguageScope&) = delete;
};

}  // namespace orvane::test
