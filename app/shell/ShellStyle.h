#pragma once

#include <QFont>
#include <QString>

#include <string_view>

namespace orvane::app {

// Sizes in this interface are given in points of the window (logical
// pixels); a font of `size` is that many logical pixels high.
QFont shellFont(double size, QFont::Weight weight = QFont::Normal);
QFont shellMonospaceFont(double size);

QString qs(std::string_view text);
// `t` of a Chinese key, as a QString.
QString tr8(std::string_view key);

// Registers the shell's icons (a static library's resources are not
// registered by themselves). Safe to call more than once.
void initShellResources();

}  // namespace orvane::app
