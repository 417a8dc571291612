#pragma once

#include "store/AppSettings.h"

#include <QFrame>

#include <functional>
#include <optional>
#include <string_view>

class QCheckBox;
class QLabel;

namespace orvane::app {

class DoubleTextField;
class IntTextField;

// The runtimes the user measured at two loads, to calibrate the remaining-
// runtime estimate with: a switch, two sentences of load and minutes, and
// why the pairs are refused when they are.
//
// Only pairs that can calibrate are written (both or none): switching on
// writes the pairs when they are usable, so does the end of editing a
// field (not each keystroke: typing "25" passes through a "2" that may be
// usable but was never measured), switching off writes none. Unusable
// pairs stay on screen with the reason, shown as they are typed, and are
// not written; the setting keeps what it held.
//
// UI thread only.
class RuntimeCalibrationCard : public QFrame {
    Q_OBJECT
public:
    using Write = std::function<void(std::optional<store::RuntimeCalibrationSetting>)>;
    // `stored`: the setting as loaded. `write` is called with every change
    // to store.
    RuntimeCalibrationCard(std::optional<store::RuntimeCalibrationSetting> stored, Write write,
                           QWidget* parent = nullptr);

    // Empty while nothing is refused.
    QLabel* problemLabel() const { return problem_; }

private:
    store::RuntimeCalibrationSetting typed() const;
    // Shows why the pairs as typed are refused, and returns it.
    std::optional<std::string_view> showProblem();
    void changed();

    Write write_;
    QCheckBox* enabled_ = nullptr;
    QWidget* pairs_ = nullptr;
    IntTextField* firstLoad_ = nullptr;
    DoubleTextField* firstMinutes_ = nullptr;
    IntTextField* secondLoad_ = nullptr;
    DoubleTextField* secondMinutes_ = nullptr;
    QLabel* problem_ = nullptr;
};

}  // namespace orvane::app
