#pragma once

#include <QWidget>

class QLineEdit;
class QToolButton;

namespace orvane::app {

class IntTextField;
class StepperView;

// A narrow whole-number field with its stepper beside it, for the small
// minute counts of the device-control and schedule pages. Typing follows
// IntTextField's rules; the stepper moves by 1 and never leaves the range.
//
// UI thread only.
class IntStepperField : public QWidget {
    Q_OBJECT
public:
    IntStepperField(int minimum, int maximum, int value, QWidget* parent = nullptr);

    int value() const;
    // Limits `value` to the range; emits valueChanged when the value changed.
    void setValue(int value);

    // Names the field and its arrows for assistive technology.
    void nameFor(const QString& name, const QString& description = {});

    QLineEdit* lineEdit() const;
    QToolButton* upButton() const;
    QToolButton* downButton() const;

signals:
    // Typing or stepping changed the value; already within the range.
    void valueChanged(int value);

private:
    int minimum_;
    int maximum_;
    IntTextField* field_ = nullptr;
    StepperView* stepper_ = nullptr;
};

}  // namespace orvane::app
