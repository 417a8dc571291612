#pragma once

#include <QLineEdit>
#include <QWidget>

#include <cstdint>
#include <optional>
#include <string_view>

class QToolButton;

namespace orvane::app {

// A whole number as typed: an optional sign and decimal digits, nothing
// else (no spaces); absent when it does not fit in 64 bits.
std::optional<int64_t> parseIntegerText(std::string_view text);
// A real number as typed in decimal notation (an optional sign, digits, a
// decimal point, an exponent), the whole text and nothing else; only finite
// values.
std::optional<double> parseRealText(std::string_view text);

// A rounded text field bound to a number in a closed range.
//
// Typing writes through at every keystroke that changes the number: an
// empty or unreadable text changes nothing, a readable one sets the value
// limited to the range. A number above the maximum is replaced by the
// maximum at once (more digits can only make it larger); one below the
// minimum stays as typed while the user goes on typing (the "3" of "30" in
// a 5...600 field), its value is already the minimum, and the text shows
// the minimum once editing ends. When editing ends the text always shows
// the stored value in its display form.
//
// UI thread only.
class NumberTextField : public QLineEdit {
    Q_OBJECT
public:
    double value() const { return value_; }
    double minimum() const { return minimum_; }
    double maximum() const { return maximum_; }
    // A value set by the program (loaded settings, a stepper): shown in its
    // display form; no valueEdited.
    void setNumber(double value);

signals:
    // The user's typing changed the value; already within the range.
    void numberEdited(double value);

protected:
    NumberTextField(double minimum, double maximum, QWidget* parent);
    virtual std::optional<double> parse(std::string_view text) const = 0;
    virtual QString displayForm(double value) const = 0;
    // Called by the subclass constructor once its display form works.
    void showValue();

private:
    void onTextEdited(const QString& text);

    double minimum_;
    double maximum_;
    double value_;
};

// A whole-number field. The range must lie within +-2^53 (exact as a double).
class IntTextField : public NumberTextField {
    Q_OBJECT
public:
    IntTextField(int64_t minimum, int64_t maximum, QWidget* parent = nullptr);
    int64_t intValue() const { return static_cast<int64_t>(value()); }
    void setValue(int64_t value) { setNumber(static_cast<double>(value)); }

protected:
    std::optional<double> parse(std::string_view text) const override;
    QString displayForm(double value) const override;
};

// A real-number field shown with a fixed number of decimals ("%.1f": 240 is
// shown as 240.0).
class DoubleTextField : public NumberTextField {
    Q_OBJECT
public:
    DoubleTextField(double minimum, double maximum, int fractionDigits, QWidget* parent = nullptr);
    void setValue(double value) { setNumber(value); }

protected:
    std::optional<double> parse(std::string_view text) const override;
    QString displayForm(double value) const override;

private:
    int fractionDigits_;
};

// Two small arrow buttons that move a number by one step within a range;
// each arrow is disabled at its end of the range. Unlabelled.
//
// UI thread only.
class StepperView : public QWidget {
    Q_OBJECT
public:
    StepperView(double minimum, double maximum, double step, QWidget* parent = nullptr);
    double value() const { return value_; }
    // No stepped signal.
    void setValue(double value);
    // Names the arrows for assistive technology, after the field they step
    // (`field`, shown as their description), in the current language.
    void nameAfter(const QString& field);
    QToolButton* upButton() const { return up_; }
    QToolButton* downButton() const { return down_; }

signals:
    void stepped(double value);

private:
    void move(double delta);
    void refreshButtons();

    double minimum_;
    double maximum_;
    double step_;
    double value_;
    QToolButton* up_ = nullptr;
    QToolButton* down_ = nullptr;
};

}  // namespace orvane::app
