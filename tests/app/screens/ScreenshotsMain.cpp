// Renders every screen of the application in Chinese, English and Spanish
// into PNG files, OUTPUT/<language>/<screen>.png (and <screen>-whole.png for
// a page taller than the window), with the sample values of the screen tour;
// reports any text that does not fit on standard error.
//
//   orvane-screenshots OUTPUT [SCREEN...]
//
// Run offscreen (QT_QPA_PLATFORM=offscreen) or under Xvfb; scripts/screenshots.sh does both the build and the run.

#include "l10n/AppLanguage.h"
#include "app/screens/FitCheck.h"
#include "app/screens/ScreenTour.h"

#include <QApplication>
#include <QDir>

#include <cstdio>
#include <filesystem>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QStringList args = QApplication::arguments().mid(1);
    if (args.isEmpty()) {
        std::fprintf(stderr, "usage: orvane-screenshots OUTPUT [SCREEN...]\n");
        return 2;
    }
    const QDir out(args.front());
    const QStringList screens = args.size() > 1 ? args.mid(1) : orvane::test::ScreenTour::screenIds();

    const std::filesystem::path data = std::filesystem::temp_directory_path() / "orvane-screenshots";
    std::filesystem::remove_all(data);
    int problems = 0;
    {
        orvane::test::ScreenTour tour(data);
        for (orvane::l10n::AppLanguage language : orvane::l10n::allLanguages()) {
            const QString code = QString::fromLatin1(orvane::l10n::rawValue(language).data());
            out.mkpath(code);
            for (const QString& id : screens) {
                QWidget* shown = tour.show(id, language);
                for (const QString& problem : orvane::test::fitProblems(shown)) {
                    std::fprintf(stderr, "%s [%s]: %s\n", qPrintable(id), qPrintable(code), qPrintable(problem));
                    ++problems;
                }
                const QString file = out.filePath(code + "/" + id + ".png");
                if (!tour.picture().save(file, "PNG")) {
                    std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
                    return 1;
                }
                std::printf("%s\n", qPrintable(file));
                // A page that scrolls, once more from top to bottom.
                if (const QImage whole = tour.wholePage(); !whole.isNull()) {
                    const QString wholeFile = out.filePath(code + "/" + id + "-whole.png");
                    if (!whole.save(wholeFile, "PNG")) {
                        std::fprintf(stderr, "cannot write %s\n", qPrintable(wholeFile));
                        return 1;
                    }
                    std::printf("%s\n", qPrintable(wholeFile));
                }
            }
        }
    }
    std::filesystem::remove_all(data);
    return problems == 0 ? 0 : 3;
}
