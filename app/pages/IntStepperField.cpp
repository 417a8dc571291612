/*
 * Pairs an IntTextField with a StepperView over the same whole-number range and keeps the two in
 * step. Typing updates the stepper and stepping updates the text, and either path emits
 * valueChanged. setValue clamps the value and writes it to both parts. value() is always read back
 * from the text field.
 */
#include "pages/IntStepperField.h"

#include "drawing/Theme.h"
#include "pages/NumericTextFields.h"

#include <QHBoxLayout>
#include <QToolButton>

#include <algorithm>

namespace orvane::app {

// A maximum below the minimum is raised to the minimum, so (10, 5) gives the single value 10.
IntStepperField::IntStepperField(int minimum, int maximum, int value, QWidget* parent)
    : QWidget(parent), minimum_(minimum), maximum_(std::max(minimum, maximum))
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);

    field_ = new IntTextField(minimum_, maximum_, this);
    field_->setFixedWidth(40);
    field_->setStyleSheet(QString("QLineEdit { border: 1px solid %1; border-radius: 5px; padding: 1px 4px;"
                                  " background: %2; }")
                              .arg(Theme::css(Theme::fieldLine), Theme::css(Theme::white)));
    stepper_ = new StepperView(minimum_, maximum_, 1, this);
    // The arrows never take focus, and the focus proxy sends focus to the text field, so Tab lands
    // only on the field.
    for (QToolButton* b : {stepper_->upButton(), stepper_->downButton()}) {
        b->setFocusPolicy(Qt::NoFocus);
    }
    row->addWidget(field_);
    row->addWidget(stepper_);
    setFocusProxy(field_);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);

    // The starting value is clamped, e.g. 900 in a 0...600 range starts at 600.
    const int first = std::clamp(value, minimum_, maximum_);
    field_->setValue(first);
    stepper_->setValue(first);

    // StepperView::setValue emits no stepped signal, so syncing the stepper here cannot loop back
    // into the field.
    connect(field_, &NumberTextField::numberEdited, this, [this](double typed) {
        stepper_->setValue(typed);
        emit valueChanged(int(typed));
    });
    // setNumber changes the text from code, which QLineEdit does not report as textEdited, so
    // numberEdited does not fire again.
    connect(stepper_, &StepperView::stepped, this, [this](double stepped) {
        field_->setNumber(stepped);
        emit valueChanged(int(stepped));
    });
}

void IntStepperField::nameFor(const QString& name, const QString& description)
{
    field_->setAccessibleName(name);
    field_->setAccessibleDescription(description);
    stepper_->nameAfter(name);
}

int IntStepperField::value() const { return int(field_->intValue()); }

void IntStepperField::setValue(int value)
{
    const int limited = std::clamp(value, minimum_, maximum_);
    // Unchanged (after clamping) means no writes and no signal, e.g. setValue(700) when already at
    // the maximum of 600.
    if (limited == this->value()) {
        return;
    }
    field_->setValue(limited);
    stepper_->setValue(limited);
    emit valueChanged(limited);
}

QLineEdit* IntStepperField::lineEdit() const { return field_; }
QToolButton* IntStepperField::upButton() const { return stepper_->upButton(); }
QToolButton* IntStepperField::downButton() const { return stepper_->downButton(); }

}  // namespace orvane::app
