#pragma once

#include "protocol/DeviceOperations.h"
#include "store/ScheduleStore.h"

#include <QPointer>
#include <QString>
#include <QTime>
#include <QWidget>

#include <array>
#include <functional>
#include <optional>
#include <set>
#include <vector>

class QCheckBox;
class QLabel;
class QMessageBox;
class QPushButton;
class QTimeEdit;
class QVBoxLayout;

namespace orvane::app {

class IntStepperField;
class MonitorPort;
class RadioGroupItem;

// The weekdays in the order of the add form (and of stored day lists):
// Monday first, Sunday last.
inline constexpr std::array<store::DayOfWeek, 7> kFormDayOrder = {
    store::DayOfWeek::monday, store::DayOfWeek::tuesday,  store::DayOfWeek::wednesday, store::DayOfWeek::thursday,
    store::DayOfWeek::friday, store::DayOfWeek::saturday, store::DayOfWeek::sunday};

// `days` in form order, each once.
std::vector<store::DayOfWeek> orderedDays(const std::set<store::DayOfWeek>& days);

// Seconds since midnight of the hour and minute of `time`; seconds are
// dropped.
store::ClockTime clockTime(const QTime& time);

// The row texts of one schedule in the current language.
QString powerScheduleTimeText(const store::ScheduledPowerTask& task);
QString selfTestScheduleTimeText(const store::ScheduledSelfTestTask& task);

// The schedule page: lists the weekly power and self-test schedules, lets
// the user switch or delete each one and add new ones. It edits its own
// copy of the controller's schedules and hands every change, at once and in
// the order made, to the controller, which applies the same change to its
// store and writes the file. Changes address entries by their position in
// their list, so the two stores stay equal only because the controller
// applies them in order.
//
// The copy is read from the controller when the page is built (every time
// the page is selected); until it arrives only a progress indicator shows.
//
// UI thread only.
class SchedulePageView : public QWidget {
    Q_OBJECT
public:
    // `controller` must outlive the page.
    explicit SchedulePageView(MonitorPort& controller, QWidget* parent = nullptr);
    ~SchedulePageView() override;

    // One row of the list as shown.
    struct Row {
        bool isPowerSchedule = true;
        int index = 0;  // position in its list
        QCheckBox* enabledSwitch = nullptr;
        QLabel* kind = nullptr;
        QLabel* days = nullptr;
        QLabel* time = nullptr;
        QPushButton* deleteButton = nullptr;
    };

    const std::optional<store::ScheduleStore>& schedules() const { return schedules_; }
    const std::vector<Row>& rows() const { return rows_; }
    QLabel* emptyText() const { return emptyText_; }
    QWidget* loadingIndicator() const { return loading_; }
    QCheckBox* dayBox(store::DayOfWeek day) const;
    QTimeEdit* shutdownTimeEdit() const { return shutdownTime_; }
    QTimeEdit* restoreTimeEdit() const { return restoreTime_; }
    QTimeEdit* selfTestTimeEdit() const { return selfTestTime_; }
    RadioGroupItem* tenSecondsItem() const { return tenSecondsItem_; }
    RadioGroupItem* minutesItem() const { return minutesItem_; }
    IntStepperField* minutesField() const { return minutes_; }
    QPushButton* addPowerButton() const { return addPower_; }
    QPushButton* addSelfTestButton() const { return addSelfTest_; }
    // The device operations of the present connection: a schedule the
    // connection cannot carry out is not offered (its button and choice are
    // disabled, and the reason shown). Everything until told.
    void setOfferedOperations(protocol::DeviceOperations offered);
    QLabel* unavailableLabel() const { return unavailable_; }
    // The "cannot add" alert while it is shown.
    QMessageBox* presentedAddError() const;

    std::vector<store::DayOfWeek> orderedSelectedDays() const { return orderedDays(selectedDays_); }
    void addPowerSchedule();
    void addSelfTestSchedule();
    void setPowerScheduleEnabled(int index, bool enabled);
    void setSelfTestScheduleEnabled(int index, bool enabled);
    void deletePowerSchedule(int index);
    void deleteSelfTestSchedule(int index);

private:
    void loaded(store::ScheduleStore schedules);
    QWidget* buildContent();
    QWidget* buildAddForm(QWidget* parent);
    void rebuildList();
    void retranslate();
    void refreshTestChoice();
    // Enables what the connection carries out and says why the rest is not.
    void refreshAvailability();
    QString selfTestUnavailableReason() const;
    void persist(std::function<void(store::ScheduleStore&)> change);
    void showAddError(const char* messageKey);

    MonitorPort& controller_;
    std::optional<store::ScheduleStore> schedules_;
    std::set<store::DayOfWeek> selectedDays_;
    bool selfTestUseMinutes_ = false;
    protocol::DeviceOperations offered_;
    int languageToken_ = 0;

    QVBoxLayout* outer_ = nullptr;
    QWidget* loading_ = nullptr;
    QWidget* content_ = nullptr;
    QVBoxLayout* list_ = nullptr;
    std::vector<Row> rows_;
    QLabel* emptyText_ = nullptr;
    QLabel* listTitle_ = nullptr;
    QLabel* note_ = nullptr;
    QLabel* addTitle_ = nullptr;
    QLabel* example_ = nullptr;
    QLabel* repeatLabel_ = nullptr;
    QLabel* shutdownLabel_ = nullptr;
    QLabel* restoreLabel_ = nullptr;
    QLabel* testTimeLabel_ = nullptr;
    std::array<QCheckBox*, 7> dayBoxes_{};
    QTimeEdit* shutdownTime_ = nullptr;
    QTimeEdit* restoreTime_ = nullptr;
    QTimeEdit* selfTestTime_ = nullptr;
    RadioGroupItem* tenSecondsItem_ = nullptr;
    RadioGroupItem* minutesItem_ = nullptr;
    IntStepperField* minutes_ = nullptr;
    QPushButton* addPower_ = nullptr;
    QPushButton* addSelfTest_ = nullptr;
    QLabel* unavailable_ = nullptr;
    QPointer<QMessageBox> addErrorBox_;
};

}  // namespace orvane::app
