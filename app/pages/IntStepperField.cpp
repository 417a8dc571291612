#include "pages/IntStepperField.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <limits>

namespace orvane::app {

std::optional<long long> parseWholeNumber(const QString& text)
{
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    if (i == text.size()) {
        return std::nullopt;
    }
    // Accumulated as a negative number so that the most negative value fits.
    long long n = 0;
    constexpr long long lowest = std::numeric_limits<long long>::min();
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9') {
            return std::nullopt;
        }
        const int digit = c - u'0';
        if (n < (lowest + digit) / 10) {
            return std::nullopt;
        }
        n = n * 10 - digit;
    }
    if (!negative) {
        if (n == lowest) {
            return std::nullopt;
        }
        n = -n;
    }
    return n;
}

IntStepperField::IntStepperField(int minimum, int maximum, int value, QWidget* parent)
    : QWidget(parent), minimum_(minimum), maximum_(maximum), value_(std::clamp(value, minimum, maximum))
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);

    edit_ = new QLineEdit(QString::number(value_), this);
    edit_->setFixedWidth(40);
    edit_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    edit_->setStyleSheet("QLineEdit { border: 1px solid rgb(200,200,204); border-radius: 5px; padding: 1px 4px;"
                         " background: white; }");
    row->addWidget(edit_);

    auto* stepper = new QVBoxLayout();
    stepper->setContentsMargins(0, 0, 0, 0);
    stepper->setSpacing(0);
    up_ = new QToolButton(this);
    up_->setArrowType(Qt::UpArrow);
    down_ = new QToolButton(this);
    down_->setArrowType(Qt::DownArrow);
    for (QToolButton* b : {up_, down_}) {
        b->setFixedSize(18, 11);
        b->setAutoRepeat(true);
        b->setFocusPolicy(Qt::NoFocus);
        stepper->addWidget(b);
    }
    row->addLayout(stepper);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);

    connect(edit_, &QLineEdit::textEdited, this, &IntStepperField::textEdited);
    connect(up_, &QToolButton::clicked, this, [this] { setValue(value_ + 1); });
    connect(down_, &QToolButton::clicked, this, [this] { setValue(value_ - 1); });
    refreshStepper();
}

void IntStepperField::setValue(int value)
{
    const int limited = std::clamp(value, minimum_, maximum_);
    if (limited == value_) {
        // The typed text stays as it is until the next edit, as in the
        // other number fields.
        return;
    }
    value_ = limited;
    const QString shown = QString::number(value_);
    if (edit_->text() != shown) {
        edit_->setText(shown);
    }
    refreshStepper();
    emit valueChanged(value_);
}

void IntStepperField::textEdited(const QString& text)
{
    if (text.isEmpty()) {
        return;
    }
    const std::optional<long long> number = parseWholeNumber(text);
    if (!number) {
        return;
    }
    setValue(int(std::clamp<long long>(*number, minimum_, maximum_)));
}

void IntStepperField::refreshStepper()
{
    up_->setEnabled(value_ < maximum_);
    down_->setEnabled(value_ > minimum_);
}

}  // namespace orvane::app
