#pragma once

#include "l10n/AppLanguage.h"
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

    bool operator==(const HeroState&) const = default;
};

// The card for a connection state and the last status; the first matching
// case wins (powered off, fault, battery low, on battery, self-test, utility
// power, regulating, connecting, not connected). Texts are in `language`;
// `danger` is the edition's danger colour.
HeroState heroState(protocol::UpsConnectionState state, const std::optional<protocol::UpsStatus>& status,
                    l10n::AppLanguage language, const QColor& danger);

}  // namespace orvane::app
