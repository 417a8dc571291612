#pragma once

#include <QFrame>

#include <cstdint>
#include <filesystem>
#include <optional>

class QLabel;

namespace orvane::app {

class IntTextField;

// The history's part of the settings: how many days of detailed readings
// are kept (the field, bound by the page) and how much room the database
// takes. The size is read on a pool thread, once when the card is built.
//
// UI thread only.
class HistoryStorageCard : public QFrame {
    Q_OBJECT
public:
    // `retentionDays` is the page's bound field, taken over by the card.
    // `databasePath` empty: no history, and no size to show.
    HistoryStorageCard(IntTextField* retentionDays, std::filesystem::path databasePath, QWidget* parent = nullptr);

    // "1.4 GB" and the like, in decimal units as file managers show them.
    static QString sizeText(uint64_t bytes);
    QLabel* sizeLabel() const { return size_; }

signals:
    // The size has been read (or found unreadable) and shown.
    void sizeShown();

private:
    void showSize(std::optional<uint64_t> bytes);

    QLabel* size_ = nullptr;
};

}  // namespace orvane::app
