/*
 * Shows the list of schedules and the form that adds power-off and self-test schedules. The page
 * starts with a busy bar and asks the controller for the stored schedules. When they return on the
 * UI thread, it swaps in the content and builds one row per task. Each add, enable switch or
 * delete first changes the local copy in schedules_, rebuilding the rows when tasks are added or
 * removed. It then sends the same change to the controller as a function over the store, so the
 * local and stored lists use the same indices. The operations set through setOfferedOperations
 * decide which add controls are disabled, and why.
 */
#include "pages/SchedulePageView.h"

#include "drawing/Theme.h"
#include "l10n/Loc.h"
#include "pages/IntStepperField.h"
#include "pages/PageStyle.h"
#include "pages/OperationAvailability.h"
#include "pages/RadioGroupItem.h"
#include "pages/UiThread.h"
#include "shell/MonitorPort.h"
#include "shell/ShellStyle.h"
#include "shell/TitledMessageBox.h"

#include <QCheckBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTimeEdit>
#include <QVBoxLayout>

namespace orvane::app {

using store::DayOfWeek;
using store::ScheduledPowerTask;
using store::ScheduledSelfTestTask;
using store::ScheduleStore;

namespace {

// Maps each day to the translation key of its short label on the day boxes.
const char* dayLabelKey(DayOfWeek day)
{
    switch (day) {
    case DayOfWeek::monday:
        return "一";
    case DayOfWeek::tuesday:
        return "二";
    case DayOfWeek::wednesday:
        return "三";
    case DayOfWeek::thursday:
        return "四";
    case DayOfWeek::friday:
        return "五";
    case DayOfWeek::saturday:
        return "六";
    case DayOfWeek::sunday:
        return "日";
    }
    return "";
}

QString hourMinute(const store::ClockTime& time)
{
    // Zero-padded, so 8:05 shows as 08:05.
    return QString::asprintf("%02d:%02d", int(time.hour()), int(time.minute()));
}

// The time of day a new entry starts from: `hour`:00.
QTime defaultTime(int hour) { return QTime(hour, 0); }


// A 24-hour picker starting at the whole hour; for example, 18 shows 18:00.
QTimeEdit* timePicker(QWidget* parent, int hour)
{
    auto* edit = new QTimeEdit(defaultTime(hour), parent);
    edit->setDisplayFormat("HH:mm");
    return edit;
}

}  // namespace

// Returns the days in the form's order rather than the set's order, keeping only those present. An
// empty set gives an empty vector.
std::vector<DayOfWeek> orderedDays(const std::set<DayOfWeek>& days)
{
    std::vector<DayOfWeek> out;
    for (DayOfWeek day : kFormDayOrder) {
        if (days.contains(day)) {
            out.push_back(day);
        }
    }
    return out;
}

store::ClockTime clockTime(const QTime& time)
{
    // An invalid time becomes 00:00. Seconds are always zero, since the pickers show only hours
    // and minutes.
    return store::ClockTime(time.isValid() ? time.hour() : 0, time.isValid() ? time.minute() : 0, 0);
}

QString powerScheduleTimeText(const ScheduledPowerTask& task)
{
    // Example: shutdown 18:00 and restore 08:00 give the shutdown label after 18:00, an arrow,
    // then 08:00 and the restore label.
    return hourMinute(task.shutdownTime) + ' ' + tr8("關機") + QString::fromUtf8(" → ") + hourMinute(task.restoreTime) +
           ' ' + tr8("恢復");
}

QString selfTestScheduleTimeText(const ScheduledSelfTestTask& task)
{
    // The test type's text is read in the current language, which is why rebuildList runs again on
    // retranslation.
    return hourMinute(task.testTime) + ' ' + qs(task.testTypeDisplayText(l10n::Loc::shared().language()));
}

SchedulePageView::SchedulePageView(MonitorPort& controller, QWidget* parent)
    : QWidget(parent), controller_(controller)
{
    outer_ = new QVBoxLayout(this);
    outer_->setContentsMargins(0, 0, 0, 0);
    auto* progress = new QProgressBar(this);
    // A range of 0 to 0 makes the bar an indefinite busy indicator until the schedules arrive.
    progress->setRange(0, 0);
    progress->setTextVisible(false);
    progress->setMaximumWidth(160);
    loading_ = progress;
    // The bar and the content share the outer layout. loaded() hides the bar and shows the
    // content.
    outer_->addWidget(loading_, 1, Qt::AlignCenter);
    content_ = buildContent();
    content_->hide();
    outer_->addWidget(content_, 1);

    // A guarded pointer lets the language observer and the read callback check that the page still
    // exists before using it.
    QPointer<SchedulePageView> self(this);
    languageToken_ = l10n::Loc::shared().addObserver([self](l10n::AppLanguage) {
        if (self) {
            // invokeMethod makes retranslate run in the page's thread, whichever thread sends the
            // notification.
            QMetaObject::invokeMethod(self.data(), &SchedulePageView::retranslate);
        }
    });
    // Sets all the texts now; the observer covers only later language changes.
    retranslate();

    // The callback hands the store to loaded() through runOnUiThread and the guarded pointer.
    // Until then the busy bar stays up and schedules_ is empty.
    controller_.readSchedules([self](ScheduleStore schedules) {
        runOnUiThread(self, [schedules = std::move(schedules)](SchedulePageView& page) mutable {
            page.loaded(std::move(schedules));
        });
    });
}

SchedulePageView::~SchedulePageView() { l10n::Loc::shared().removeObserver(languageToken_); }

// Null when no error box is open: the QPointer clears itself when the box deletes itself on
// closing.
QMessageBox* SchedulePageView::presentedAddError() const { return addErrorBox_.data(); }

QCheckBox* SchedulePageView::dayBox(DayOfWeek day) const
{
    // Finds the day's position in kFormDayOrder, which matches the position of its box in
    // dayBoxes_. Returns null for a day missing from that order.
    for (size_t i = 0; i < kFormDayOrder.size(); ++i) {
        if (kFormDayOrder[i] == day) {
            return dayBoxes_[i];
        }
    }
    return nullptr;
}

void SchedulePageView::loaded(ScheduleStore schedules)
{
    schedules_ = std::move(schedules);
    loading_->hide();
    content_->show();
    rebuildList();
}

QWidget* SchedulePageView::buildContent()
{
    auto* content = new QWidget(this);
    // 22 points between the list section and the add section, at most 640 wide.
    QVBoxLayout* column = PageStyle::scrollingColumn(content, 22, 640);

    auto* listSection = new QWidget(content);
    listSection->setObjectName("scheduleList");
    auto* listColumn = new QVBoxLayout(listSection);
    listColumn->setContentsMargins(0, 0, 0, 0);
    listColumn->setSpacing(10);
    listTitle_ = PageStyle::heading(listSection);
    listColumn->addWidget(listTitle_);
    // The rows get a layout of their own, so rebuildList can remove and add them without
    // disturbing the title or the note.
    list_ = new QVBoxLayout();
    list_->setSpacing(6);
    listColumn->addLayout(list_);
    emptyText_ = new QLabel(listSection);
    emptyText_->setObjectName("noSchedules");
    PageStyle::setSecondaryText(emptyText_, 13, 0.6);
    // The empty text is the first item of the list layout and stays there. rebuildList only shows
    // or hides it.
    list_->addWidget(emptyText_);
    note_ = new QLabel(listSection);
    note_->setWordWrap(true);
    PageStyle::setSecondaryText(note_, 12, 0.6);
    listColumn->addWidget(note_);
    column->addWidget(listSection);

    auto* addSection = new QWidget(content);
    auto* addColumn = new QVBoxLayout(addSection);
    addColumn->setContentsMargins(0, 0, 0, 0);
    addColumn->setSpacing(10);
    addTitle_ = PageStyle::heading(addSection);
    addColumn->addWidget(addTitle_);
    addColumn->addWidget(buildAddForm(addSection));
    example_ = new QLabel(addSection);
    example_->setWordWrap(true);
    PageStyle::setSecondaryText(example_, 12, 0.6);
    addColumn->addWidget(example_);
    column->addWidget(addSection);
    column->addStretch(1);
    return content;
}

QWidget* SchedulePageView::buildAddForm(QWidget* parent)
{
    // The form is a card with a corner radius of 8; its inner margin is set here.
    QFrame* form = PageStyle::card(parent, 8);
    auto* rows = new QVBoxLayout(form);
    rows->setContentsMargins(16, 16, 16, 16);
    rows->setSpacing(14);

    // The labels in a column as wide as the longest of them in the current
    // language, the controls beside them.
    auto* grid = new QGridLayout();
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(14);
    auto* daysRow = new QHBoxLayout();
    daysRow->setSpacing(8);
    repeatLabel_ = new QLabel(form);
    // Each box is stored at the same index as its day in kFormDayOrder. dayBox and retranslate
    // rely on this.
    for (size_t i = 0; i < kFormDayOrder.size(); ++i) {
        const DayOfWeek day = kFormDayOrder[i];
        auto* box = new QCheckBox(form);
        box->setObjectName(QString("day%1").arg(int(day)));
        // selectedDays_ follows the boxes on every toggle, so the add methods read it instead of
        // asking each box.
        connect(box, &QCheckBox::toggled, this, [this, day](bool checked) {
            if (checked) {
                selectedDays_.insert(day);
            } else {
                selectedDays_.erase(day);
            }
        });
        dayBoxes_[i] = box;
        daysRow->addWidget(box);
    }
    daysRow->addStretch(1);
    grid->addWidget(repeatLabel_, 0, 0);
    grid->addLayout(daysRow, 0, 1);

    auto* powerRow = new QHBoxLayout();
    powerRow->setSpacing(10);
    shutdownLabel_ = new QLabel(form);
    // The starting times are 18:00 for shutdown, 08:00 for restore and 09:00 for the test, the
    // same times as the example text.
    shutdownTime_ = timePicker(form, 18);
    shutdownTime_->setObjectName("shutdownTime");
    restoreLabel_ = new QLabel(form);
    restoreTime_ = timePicker(form, 8);
    restoreTime_->setObjectName("restoreTime");
    powerRow->addWidget(shutdownTime_);
    powerRow->addSpacing(6);
    powerRow->addWidget(restoreLabel_);
    powerRow->addWidget(restoreTime_);
    powerRow->addStretch(1);
    grid->addWidget(shutdownLabel_, 1, 0);
    grid->addLayout(powerRow, 1, 1);

    auto* testRow = new QHBoxLayout();
    testRow->setSpacing(10);
    testTimeLabel_ = new QLabel(form);
    selfTestTime_ = timePicker(form, 9);
    selfTestTime_->setObjectName("selfTestTime");
    testRow->addWidget(selfTestTime_);
    testRow->addStretch(1);
    grid->addWidget(testTimeLabel_, 2, 0);
    grid->addLayout(testRow, 2, 1);
    grid->setColumnStretch(1, 1);
    rows->addLayout(grid);

    auto* choiceRow = new QHBoxLayout();
    choiceRow->setSpacing(10);
    tenSecondsItem_ = new RadioGroupItem(QString(), form);
    tenSecondsItem_->setObjectName("tenSecondsTest");
    minutesItem_ = new RadioGroupItem(QString(), form);
    minutesItem_->setObjectName("minutesTest");
    // Test minutes range from 1 to 99, starting at 10.
    minutes_ = new IntStepperField(1, 99, 10, form);
    minutes_->setObjectName("selfTestMinutes");
    // The items never turn themselves on. These handlers set the choice, and refreshTestChoice
    // redraws both items so exactly one is on.
    connect(tenSecondsItem_, &RadioGroupItem::clicked, this, [this] {
        selfTestUseMinutes_ = false;
        refreshTestChoice();
    });
    connect(minutesItem_, &RadioGroupItem::clicked, this, [this] {
        selfTestUseMinutes_ = true;
        refreshTestChoice();
    });
    choiceRow->addWidget(tenSecondsItem_);
    choiceRow->addWidget(minutesItem_);
    choiceRow->addWidget(minutes_);
    choiceRow->addStretch(1);
    rows->addLayout(choiceRow);
    // unavailable_ is not created yet, so this call only sets the items and skips
    // refreshAvailability.
    refreshTestChoice();

    auto* buttonRow = new QHBoxLayout();
    buttonRow->setSpacing(10);
    addPower_ = new QPushButton(form);
    addPower_->setObjectName("addPowerSchedule");
    addPower_->setStyleSheet(PageStyle::tintedButtonStyle(Theme::accentColor()));
    addSelfTest_ = new QPushButton(form);
    addSelfTest_->setObjectName("addSelfTestSchedule");
    connect(addPower_, &QPushButton::clicked, this, &SchedulePageView::addPowerSchedule);
    connect(addSelfTest_, &QPushButton::clicked, this, &SchedulePageView::addSelfTestSchedule);
    buttonRow->addWidget(addPower_);
    buttonRow->addWidget(addSelfTest_);
    buttonRow->addStretch(1);
    rows->addLayout(buttonRow);
    unavailable_ = new QLabel(form);
    unavailable_->setObjectName("scheduleUnavailable");
    unavailable_->setWordWrap(true);
    PageStyle::setSecondaryText(unavailable_, 12, 0.6);
    unavailable_->hide();
    rows->addWidget(unavailable_);
    return form;
}

void SchedulePageView::refreshTestChoice()
{
    tenSecondsItem_->setOn(!selfTestUseMinutes_);
    minutesItem_->setOn(selfTestUseMinutes_);
    // Null only while buildAddForm runs, before the label that explains unavailability exists.
    if (unavailable_ != nullptr) {
        refreshAvailability();
    }
}

void SchedulePageView::setOfferedOperations(protocol::DeviceOperations offered)
{
    offered_ = offered;
    refreshAvailability();
}

QString SchedulePageView::selfTestUnavailableReason() const
{
    // The requirement depends on the chosen type: a minutes test needs the timed test, and a
    // ten-second test needs the quick test.
    return unavailableReason(selfTestUseMinutes_ ? protocol::DeviceOperation::timedTest
                                                 : protocol::DeviceOperation::quickTest,
                             offered_);
}

void SchedulePageView::refreshAvailability()
{
    using Op = protocol::DeviceOperation;
    // A scheduled shutdown switches the output off and lets it come back.
    const QString powerReason = unavailableReason(Op::outputOff, offered_);
    applyAvailability(addPower_, powerReason);
    applyAvailability(tenSecondsItem_, unavailableReason(Op::quickTest, offered_));
    applyAvailability(minutesItem_, unavailableReason(Op::timedTest, offered_));
    applyAvailability(minutes_, unavailableReason(Op::timedTest, offered_));
    const QString testReason = selfTestUnavailableReason();
    applyAvailability(addSelfTest_, testReason);
    QStringList reasons;
    // A reason shared by both adds is listed once. Two empty reasons hide the label; two different
    // reasons give two lines.
    for (const QString& reason : {powerReason, testReason}) {
        if (!reason.isEmpty() && !reasons.contains(reason)) {
            reasons << reason;
        }
    }
    unavailable_->setText(reasons.join(QLatin1Char('\n')));
    unavailable_->setVisible(!reasons.isEmpty());
}

void SchedulePageView::retranslate()
{
    listTitle_->setText(tr8("排程"));
    note_->setText(tr8("提醒:排程只有在程式開著、UPS 連線中的當下才會觸發關機;\n") +
                   tr8("恢復供電是 UPS 自己內部計時,不需要程式當時還連線著。"));
    emptyText_->setText(tr8("目前沒有任何排程。"));
    addTitle_->setText(tr8("新增排程"));
    example_->setText(tr8("範例:勾選週一到週五、關機時間設 18:00、恢復時間設 08:00,代表每天晚上 18:00 關機,\n"
                          "隔天早上 08:00 自動恢復供電(恢復時間比關機時間早,代表是隔天)。"));
    repeatLabel_->setText(tr8("重複星期:"));
    for (size_t i = 0; i < kFormDayOrder.size(); ++i) {
        dayBoxes_[i]->setText(tr8(dayLabelKey(kFormDayOrder[i])));
    }
    shutdownLabel_->setText(tr8("關機時間:"));
    restoreLabel_->setText(tr8("恢復時間:"));
    testTimeLabel_->setText(tr8("測試時間:"));
    tenSecondsItem_->setText(tr8("10 秒測試"));
    minutesItem_->setText(tr8("測試(分鐘):"));
    shutdownTime_->setAccessibleName(tr8("關機時間:"));
    restoreTime_->setAccessibleName(tr8("恢復時間:"));
    selfTestTime_->setAccessibleName(tr8("測試時間:"));
    minutes_->nameFor(tr8("測試(分鐘):"));
    // The items have fixed size policies, so their hints must be recomputed after the new text.
    tenSecondsItem_->updateGeometry();
    minutesItem_->updateGeometry();
    addPower_->setText(tr8("新增排程"));
    addSelfTest_->setText(tr8("新增自我測試排程"));
    // Rebuilt so each row's kind, days and time texts use the new language.
    rebuildList();
}

void SchedulePageView::rebuildList()
{
    // A row's frame is the parent of its labels, so the kind label leads back to the frame.
    for (Row& row : rows_) {
        QWidget* frame = row.kind->parentWidget();
        list_->removeWidget(frame);
        frame->hide();
        // The press that led here may still be on the stack of a button of
        // this row.
        frame->deleteLater();
    }
    rows_.clear();
    // Before loaded() there is no list to show, and the content is still hidden.
    if (!schedules_) {
        return;
    }
    emptyText_->setVisible(schedules_->tasks.empty() && schedules_->selfTestTasks.empty());

    const l10n::AppLanguage language = l10n::Loc::shared().language();
    const QFontMetrics kindMetrics(shellFont(12, QFont::Bold));
    // The kind column is the wider of the two kind labels plus 2 in the bold 12-point font, and
    // never narrower than 70.
    const int kindWidth = std::max({70, kindMetrics.horizontalAdvance(tr8("開關機")) + 2,
                                    kindMetrics.horizontalAdvance(tr8("自我測試")) + 2});
    // Each row captures whether it is a power task and its index within that kind's vector. The
    // switch and delete handlers act on that index.
    auto addRow = [this, kindWidth](bool power, int index, bool enabled, const QString& days, const QString& time) {
        QFrame* frame = PageStyle::card(content_, 6);
        auto* line = new QHBoxLayout(frame);
        line->setContentsMargins(12, 8, 12, 8);
        line->setSpacing(12);
        Row row;
        row.isPowerSchedule = power;
        row.index = index;
        row.enabledSwitch = new QCheckBox(frame);
        row.enabledSwitch->setChecked(enabled);
        // The kind column as wide as the longer kind in this language; the
        // days and the times wrap rather than being cut.
        row.kind = new QLabel(tr8(power ? "開關機" : "自我測試"), frame);
        row.kind->setFont(shellFont(12, QFont::Bold));
        row.kind->setFixedWidth(kindWidth);
        row.days = new QLabel(days, frame);
        row.days->setFont(shellFont(12));
        row.days->setWordWrap(true);
        // While wrapping, the days label may shrink to 110, or to its own width if that is
        // smaller.
        row.days->setMinimumWidth(std::min(row.days->sizeHint().width(), 110));
        row.time = new QLabel(time, frame);
        row.time->setFont(shellFont(12));
        row.time->setWordWrap(true);
        row.deleteButton = new QPushButton(tr8("刪除"), frame);
        line->addWidget(row.enabledSwitch);
        line->addWidget(row.kind);
        // Days and times share the spare width in a ratio of 2 to 3.
        line->addWidget(row.days, 2);
        line->addWidget(row.time, 3);
        line->addWidget(row.deleteButton);
        connect(row.enabledSwitch, &QCheckBox::toggled, this, [this, power, index](bool on) {
            power ? setPowerScheduleEnabled(index, on) : setSelfTestScheduleEnabled(index, on);
        });
        connect(row.deleteButton, &QPushButton::clicked, this,
                [this, power, index] { power ? deletePowerSchedule(index) : deleteSelfTestSchedule(index); });
        list_->addWidget(frame);
        rows_.push_back(row);
    };
    // Power tasks come first, then self-tests. Each index counts within its own vector.
    for (size_t i = 0; i < schedules_->tasks.size(); ++i) {
        const ScheduledPowerTask& task = schedules_->tasks[i];
        addRow(true, int(i), task.enabled, qs(task.daysDisplayText(language)), powerScheduleTimeText(task));
    }
    for (size_t i = 0; i < schedules_->selfTestTasks.size(); ++i) {
        const ScheduledSelfTestTask& task = schedules_->selfTestTasks[i];
        addRow(false, int(i), task.enabled, qs(task.daysDisplayText(language)), selfTestScheduleTimeText(task));
    }
}

void SchedulePageView::persist(std::function<void(ScheduleStore&)> change)
{
    // The controller applies the same change to the stored schedules that was just made locally.
    controller_.updateSchedules(std::move(change));
}

void SchedulePageView::showAddError(const char* messageKey)
{
    // Only one error box exists at a time: an open one is closed, and so deletes itself, before
    // the new one appears.
    if (addErrorBox_) {
        addErrorBox_->close();
    }
    auto* box = titledMessageBox(QMessageBox::Warning, tr8("無法新增排程"), tr8(messageKey), this);
    box->setObjectName("addScheduleError");
    // The only button has the reject role and is also the escape button, so either Esc or the
    // button dismisses the box.
    QPushButton* ok = box->addButton(tr8("確定"), QMessageBox::RejectRole);
    box->setEscapeButton(ok);
    box->setAttribute(Qt::WA_DeleteOnClose);
    addErrorBox_ = box;
    // open() shows the box window-modal and returns at once, so this method does not block.
    box->open();
}

void SchedulePageView::addPowerSchedule()
{
    // The add is refused unless the device offers switching the output off, even if the method is
    // reached with the button disabled.
    if (!offered_.offers(protocol::DeviceOperation::outputOff)) {
        return;
    }
    // With no day chosen, an error box is shown and nothing is stored.
    if (selectedDays_.empty()) {
        showAddError("請至少勾選一個星期幾。");
        return;
    }
    ScheduledPowerTask task;
    task.enabled = true;
    task.days = orderedSelectedDays();
    task.shutdownTime = clockTime(shutdownTime_->time());
    task.restoreTime = clockTime(restoreTime_->time());
    // Until the schedules are loaded there is no local list to update, but the change still goes
    // to the controller.
    if (schedules_) {
        schedules_->tasks.push_back(task);
        rebuildList();
    }
    persist([task](ScheduleStore& store) { store.tasks.push_back(task); });
}

void SchedulePageView::addSelfTestSchedule()
{
    // The same refusal as the disabled button: nothing happens while the chosen test type is
    // unavailable.
    if (!selfTestUnavailableReason().isEmpty()) {
        return;
    }
    if (selectedDays_.empty()) {
        showAddError("請至少勾選一個星期幾。");
        return;
    }
    ScheduledSelfTestTask task;
    task.enabled = true;
    task.days = orderedSelectedDays();
    task.testTime = clockTime(selfTestTime_->time());
    task.testType = selfTestUseMinutes_ ? store::SelfTestType::forMinutes : store::SelfTestType::tenSeconds;
    // The minutes are stored even when the ten-second test is chosen.
    task.testMinutes = minutes_->value();
    if (schedules_) {
        schedules_->selfTestTasks.push_back(task);
        rebuildList();
    }
    persist([task](ScheduleStore& store) { store.selfTestTasks.push_back(task); });
}

namespace {

template <typename Task>
void setEnabledAt(std::vector<Task>& list, int index, bool enabled)
{
    // An index out of range changes nothing, both locally and in the store.
    if (index >= 0 && size_t(index) < list.size()) {
        list[size_t(index)].enabled = enabled;
    }
}

template <typename Task>
void eraseAt(std::vector<Task>& list, int index)
{
    if (index >= 0 && size_t(index) < list.size()) {
        list.erase(list.begin() + index);
    }
}

}  // namespace

void SchedulePageView::setPowerScheduleEnabled(int index, bool enabled)
{
    // Enabling changes no row's layout, so the list is not rebuilt; the switch already shows the
    // new state.
    if (schedules_) {
        setEnabledAt(schedules_->tasks, index, enabled);
    }
    persist([index, enabled](ScheduleStore& store) { setEnabledAt(store.tasks, index, enabled); });
}

void SchedulePageView::setSelfTestScheduleEnabled(int index, bool enabled)
{
    if (schedules_) {
        setEnabledAt(schedules_->selfTestTasks, index, enabled);
    }
    persist([index, enabled](ScheduleStore& store) { setEnabledAt(store.selfTestTasks, index, enabled); });
}

void SchedulePageView::deletePowerSchedule(int index)
{
    if (schedules_) {
        eraseAt(schedules_->tasks, index);
        // Erasing shifts later tasks down by one, so the rows are rebuilt to capture their new
        // indices. For example, deleting index 1 of three tasks turns the old index 2 into 1.
        rebuildList();
    }
    persist([index](ScheduleStore& store) { eraseAt(store.tasks, index); });
}

void SchedulePageView::deleteSelfTestSchedule(int index)
{
    if (schedules_) {
        // As with power tasks, the rebuild gives the remaining self-test rows their shifted
        // indices.
        eraseAt(schedules_->selfTestTasks, index);
        rebuildList();
    }
    persist([index](ScheduleStore& store) { eraseAt(store.selfTestTasks, index); });
}

}  // namespace orvane::app
