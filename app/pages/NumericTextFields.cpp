/*
 * Parses typed numbers strictly and binds them to range-limited line edits. parseIntegerText and
 * parseRealText accept only a whole, plain decimal text. NumberTextField runs each user edit
 * through a subclass's parse, clamps the result, stores it and emits numberEdited, and it restores
 * the display form when editing ends. IntTextField and DoubleTextField supply parse and
 * displayForm. StepperView keeps its own clamped value, moves it one step per click and enables
 * each arrow only while there is room in its direction.
 */
#include "pages/NumericTextFields.h"

#include "shell/ShellStyle.h"

#include <QHBoxLayout>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <charconv>
#include <cmath>

namespace orvane::app {

namespace {

// Strips one leading '+', which from_chars does not take; "+-1" stays
// unreadable.
std::optional<std::string_view> withoutPlus(std::string_view text)
{
    // A second sign after the stripped '+' is rejected here, because from_chars would accept "+-1"
    // as -1 after the strip.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (text.empty() || text.front() == '-' || text.front() == '+') {
            return std::nullopt;
        }
    }
    return text;
}

}  // namespace

std::optional<int64_t> parseIntegerText(std::string_view text)
{
    auto digits = withoutPlus(text);
    if (!digits || digits->empty()) {
        return std::nullopt;
    }
    int64_t value = 0;
    const char* end = digits->data() + digits->size();
    // Base 10 with a leading '-' allowed; a value beyond int64 gives result_out_of_range and so no
    // value.
    auto [ptr, ec] = std::from_chars(digits->data(), end, value, 10);
    // Requiring ptr to reach the end rejects trailing text, e.g. "12a" or "12 ".
    if (ec != std::errc() || ptr != end) {
        return std::nullopt;
    }
    return value;
}

std::optional<double> parseRealText(std::string_view text)
{
    auto number = withoutPlus(text);
    if (!number || number->empty()) {
        return std::nullopt;
    }
    // Only digits, sign, point and exponent: from_chars would also take
    // "inf", "nan" and hexadecimal forms.
    if (!std::all_of(number->begin(), number->end(), [](char c) {
            return (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E';
        })) {
        return std::nullopt;
    }
    double value = 0;
    const char* end = number->data() + number->size();
    auto [ptr, ec] = std::from_chars(number->data(), end, value, std::chars_format::general);
    // A value too large for a double, such as "1e400", is rejected by the error code or the
    // finiteness check.
    if (ec != std::errc() || ptr != end || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

// The value starts at the minimum. The text stays empty until the subclass calls showValue.
NumberTextField::NumberTextField(double minimum, double maximum, QWidget* parent)
    : QLineEdit(parent), minimum_(minimum), maximum_(std::max(minimum, maximum)), value_(minimum)
{
    setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    connect(this, &QLineEdit::textEdited, this, &NumberTextField::onTextEdited);
    // When focus leaves or Return is pressed, the text is reset to the stored value. In a 5...600
    // field, a lingering "3" becomes "5".
    connect(this, &QLineEdit::editingFinished, this, [this] {
        if (text() != displayForm(value_)) {
            setText(displayForm(value_));
        }
    });
}

void NumberTextField::showValue() { setText(displayForm(value_)); }

void NumberTextField::setNumber(double value)
{
    value_ = value;
    if (text() != displayForm(value_)) {
        setText(displayForm(value_));
    }
}

// Reads the text through the subclass parser; empty or unreadable text leaves the value and text
// alone, so partial input like "-" is tolerated.
void NumberTextField::onTextEdited(const QString& text)
{
    if (text.isEmpty()) {
        return;
    }
    // The text is parsed as UTF-8 bytes, so digits outside ASCII fail the parse.
    const QByteArray utf8 = text.toUtf8();
    const std::optional<double> typed = parse(std::string_view(utf8.constData(), size_t(utf8.size())));
    if (!typed) {
        return;
    }
    const double limited = std::clamp(*typed, minimum_, maximum_);
    // Typing "700" in a 5...600 field rewrites the text to "600" at once. Setting text from code
    // does not raise textEdited again.
    if (*typed > maximum_) {
        setText(displayForm(limited));
    }
    // No signal when clamping yields the stored value, e.g. typing "3" then "2" in a 5...600 field
    // emits only once.
    if (limited != value_) {
        value_ = limited;
        emit numberEdited(value_);
    }
}

IntTextField::IntTextField(int64_t minimum, int64_t maximum, QWidget* parent)
    : NumberTextField(static_cast<double>(minimum), static_cast<double>(maximum), parent)
{
    // Called here rather than in the base constructor, because during base construction the pure
    // virtual displayForm cannot be called.
    showValue();
}

std::optional<double> IntTextField::parse(std::string_view text) const
{
    auto value = parseIntegerText(text);
    return value ? std::optional<double>(static_cast<double>(*value)) : std::nullopt;
}

// The cast truncates toward zero before printing, so stored values print with no decimals.
QString IntTextField::displayForm(double value) const { return QString::number(static_cast<qint64>(value)); }

DoubleTextField::DoubleTextField(double minimum, double maximum, int fractionDigits, QWidget* parent)
    : NumberTextField(minimum, maximum, parent), fractionDigits_(std::max(0, fractionDigits))
{
    showValue();
}

std::optional<double> DoubleTextField::parse(std::string_view text) const { return parseRealText(text); }

QString DoubleTextField::displayForm(double value) const { return QString::number(value, 'f', fractionDigits_); }

StepperView::StepperView(double minimum, double maximum, double step, QWidget* parent)
    : QWidget(parent), minimum_(minimum), maximum_(std::max(minimum, maximum)), step_(step), value_(minimum)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    up_ = new QToolButton(this);
    up_->setArrowType(Qt::UpArrow);
    down_ = new QToolButton(this);
    down_->setArrowType(Qt::DownArrow);
    for (QToolButton* button : {up_, down_}) {
        button->setFixedSize(18, 12);
        // With auto-repeat, holding an arrow fires clicked repeatedly, and each click steps once.
        button->setAutoRepeat(true);
        column->addWidget(button);
    }
    connect(up_, &QToolButton::clicked, this, [this] { move(step_); });
    connect(down_, &QToolButton::clicked, this, [this] { move(-step_); });
    // Sets default names with an empty description until nameFor supplies the field's name.
    nameAfter(QString());
    refreshButtons();
}

void StepperView::nameAfter(const QString& field)
{
    up_->setAccessibleName(tr8("增加"));
    down_->setAccessibleName(tr8("減少"));
    for (QToolButton* button : {up_, down_}) {
        button->setAccessibleDescription(field);
    }
}

void StepperView::setValue(double value)
{
    value_ = value;
    refreshButtons();
}

// Clamps to the range; at an end, e.g. 10 in 0...10 stepping up, the value is unchanged and no
// signal is sent.
void StepperView::move(double delta)
{
    const double next = std::clamp(value_ + delta, minimum_, maximum_);
    if (next == value_) {
        return;
    }
    value_ = next;
    refreshButtons();
    emit stepped(value_);
}

void StepperView::refreshButtons()
{
    up_->setEnabled(value_ < maximum_);
    down_->setEnabled(value_ > minimum_);
}

}  // namespace orvane::app
