/*
 * Builds the shell's fonts with sizes given in logical pixels, converts UTF-8 string views to
 * QString, looks up translations as QString, and registers the shell's Qt resources once per
 * process.
 */
#include "shell/ShellStyle.h"

#include "l10n/Loc.h"

#include <QFontDatabase>

// Q_INIT_RESOURCE is used from the global namespace, which is why this wrapper sits outside
// orvane::app.
static void initShellQrc() { Q_INIT_RESOURCE(shell); }

namespace orvane::app {

namespace {
// Qt maps one typographic point to 96/72 logical pixels on Linux desktops.
constexpr double kPointsPerPixel = 72.0 / 96.0;
}  // namespace

QFont shellFont(double size, QFont::Weight weight)
{
    QFont f;
    // Logical pixels become points; for example, size 16 gives 12 points.
    f.setPointSizeF(size * kPointsPerPixel);
    f.setWeight(weight);
    return f;
}

QFont shellMonospaceFont(double size)
{
    QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    f.setPointSizeF(size * kPointsPerPixel);
    return f;
}

QString qs(std::string_view text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

QString tr8(std::string_view key) { return qs(l10n::t(key)); }

void initShellResources()
{
    // A function-local static is initialized once, so later calls skip the registration.
    static const bool done = [] {
        initShellQrc();
        return true;
    }();
    (void)done;
}

}  // namespace orvane::app
