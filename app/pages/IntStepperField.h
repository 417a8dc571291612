#pragma once

#include <QString>
#include <QWidget>

#include <optional>

class QLineEdit;
class QToolButton;

namespace orvane::app {

// A whole number typed as decimal text: optional sign, digits only, no
// blanks; none when the text is not such a number or overflows.
std::optional<long long> parseWholeNumber(const QString& text);

// A small whole-number field with a stepper beside it, limited to a closed
// range. Typing follows the rules of the settings pages' number fields: an
// empty or unreadable text changes nothing; a number is stored limited to
// the range, and the text is replaced by the stored value when the value
// changed. The stepper moves by 1 and never leaves the range.
//
// (The settings pages' shared number field can take the place of the text
// part once it is available to every page.)
//
// UI thread only.
class IntStepperField : public QWidget {
    Q_OBJECT
public:
    IntStepperField(int minimum, int maximum, int value, QWidget* parent = nullptr);

    int value() const { return value_; }
    // Limits `value` to the range; emits valueChanged when the value changed.
    void setValue(int value);

    QLineEdit* lineEdit() const { return edit_; }
    QToolButton* upButton() const { return up_; }
    QToolButton* downButton() const { return down_; }

signals:
    void valueChanged(int value);

private:
    void textEdited(const QString& text);
    void refreshStepper();

    int minimum_;
    int maximum_;
    int value_;
    QLineEdit* edit_ = nullptr;
    QToolButton* up_ = nullptr;
    QToolButton* down_ = nullptr;
};

}  // namespace orvane::app
