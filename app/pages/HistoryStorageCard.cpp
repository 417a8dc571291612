/*
 * Builds the settings card for history storage: a sentence row around the page's retention-days
 * field, an explanatory note, and a label for the database size. The size is read once, on a
 * global thread-pool thread, and passed back to the UI thread. showSize then formats it with
 * sizeText, or shows an unreadable notice, and emits sizeShown.
 */
#include "pages/HistoryStorageCard.h"

#include "drawing/Theme.h"
#include "pages/NumericTextFields.h"
#include "pages/PageStyle.h"
#include "pages/SentenceLayout.h"
#include "pages/UiThread.h"
#include "shell/ShellStyle.h"
#include "store/DataLogger.h"

#include <QLabel>
#include <QPointer>
#include <QThreadPool>
#include <QVBoxLayout>

namespace orvane::app {

using PageStyle::wrappedLabel;

HistoryStorageCard::HistoryStorageCard(IntTextField* retentionDays, std::filesystem::path databasePath,
                                       QWidget* parent)
    : QFrame(parent)
{
    setObjectName("historyStorageCard");
    setStyleSheet(QString("#historyStorageCard { background: %1; border-radius: 8px; }").arg(Theme::css(Theme::cardFill)));
    auto* inner = new QVBoxLayout(this);
    inner->setContentsMargins(16, 16, 16, 16);
    inner->setSpacing(10);

    auto* title = new QLabel(tr8("歷史紀錄"), this);
    title->setFont(shellFont(13, QFont::DemiBold));
    inner->addWidget(title);

    auto* row = new SentenceLayout();
    QLabel* lead = wrappedLabel(tr8("詳細數據保留"), this);
    row->addWidget(lead);
    // Reparenting makes the card the field's owner, so the field is deleted with the card.
    retentionDays->setParent(this);
    lead->setBuddy(retentionDays);  // names the field for assistive technology
    retentionDays->setObjectName("historyRawRetentionDays");
    row->addWidget(retentionDays);
    row->addWidget(wrappedLabel(tr8("天"), this));
    inner->addLayout(row);
    inner->addWidget(wrappedLabel(
        tr8("較舊的詳細數據會刪除;每分鐘與每小時的摘要、事件記錄與停電報告都會保留。設為 0 則全部保留。"), this, 12));

    size_ = wrappedLabel(QString(), this, 12);
    size_->setObjectName("historyDatabaseSize");
    inner->addWidget(size_);

    // With no database path there is nothing to measure, so the unreadable text is shown at once
    // and no thread is started.
    if (databasePath.empty()) {
        showSize(std::nullopt);
        return;
    }
    size_->setText(tr8("資料庫大小:") + " …");
    // A QPointer becomes null if the card is destroyed while the pool thread is still reading.
    QPointer<HistoryStorageCard> self(this);
    QThreadPool::globalInstance()->start([self, path = std::move(databasePath)] {
        const auto bytes = store::DataLogger::fileBytes(path);
        runOnUiThread(self, [bytes](HistoryStorageCard& card) { card.showSize(bytes); });
    });
}

// Divides by 1000 until the value is under 1000 or the unit reaches TB. For example, 1,400,000,000
// gives 1.4 → "1.4 GB", and 15,000 gives "15 KB" with no decimals.
QString HistoryStorageCard::sizeText(uint64_t bytes)
{
    const char* const units[] = {"B", "KB", "MB", "GB", "TB"};
    double value = static_cast<double>(bytes);
    int unit = 0;
    while (value >= 1000 && unit < 4) {
        value /= 1000;
        ++unit;
    }
    // Plain bytes are printed as the exact integer: 999 → "999 B".
    return (unit == 0 ? QString::number(bytes) : QString::number(value, 'f', value < 10 ? 1 : 0)) + " " + units[unit];
}

void HistoryStorageCard::showSize(std::optional<uint64_t> bytes)
{
    size_->setText(tr8("資料庫大小:") + " " + (bytes ? sizeText(*bytes) : tr8("無法讀取")));
    emit sizeShown();
}

}  // namespace orvane::app
