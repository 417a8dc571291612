#pragma once

#include "l10n/AppLanguage.h"
#include "shell/MonitorPort.h"
#include "protocol/UpsConnectionState.h"
#include "protocol/UpsStatus.h"

#include <QColor>
#include <QString>

#include <optional>

namespace orvane::app {

// What the hero card of the header shows.
struct HeroState {
    QColor background;
    QColor badgeColor;
    QString icon;  // one character
    QString title;
    QString subtitle;
    // The battery charge ("85%") and its caption, while a status is known
    // and the charge can be estimated; empty otherwise.
    QString charge;
    QString chargeCaption;
    // The estimated runtime, and its shorter form without the range, for
    // a card too narrow for the whole; empty until the controller knows it.
    QString runtime;
    QString runtimeShort;
    // The active threshold warnings, by name; empty when none.
    QString warning;

    bool operator==(const HeroState&) const = default;
};

// What the card adds to the state when it is known.
struct HeroExtras {
    std::optional<double> batteryPercent;  // the device-scaled estimate
    ThresholdWarnings warnings;
    std::optional<battery::RuntimeEstimate> runtime;
};

// The card for a connection state and the last status; the first matching
// case wins (powered off, fault, battery low, on battery, self-test, utility
// power, regulating, connecting, not connected). The charge and the
// threshold warnings, and the runtime while on battery, are added while a status is shown; warnings never
// change the case. Texts are in `language`; `danger` is the edition's danger
// colour.
HeroState heroState(protocol::UpsConnectionState state, const std::optional<protocol::UpsStatus>& status,
                    l10n::AppLanguage language, const QColor& danger, const HeroExtras& extras = {});

}  // namespace orvane::app
