#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QObject>
#include <QStringList>

#include <cstdio>
#include <deque>

class QSocketNotifier;
class QTimer;
class QWidget;

namespace orvane::app {

// Drives the application's widgets from commands read line by line on a
// file descriptor, as a user would with mouse and keyboard: how the demo is
// scripted for screencasts and for the end-to-end test. Only the demo turns
// it on.
//
// Widgets are named by their object name; the first visible one of that
// name in any top-level window is used. Commands:
//   click NAME         press and release the left button on the widget
//   type NAME TEXT     select the widget's text, type TEXT key by key, Return
//   choose NAME ITEM   pick the menu item labelled ITEM of the button NAME,
//                      or the tab labelled ITEM of the tab bar NAME
//   show NAME          report the widget's text (and a switch's state)
//   texts NAME         report the texts of the visible labels inside NAME
//   capture NAME FILE  save a picture of the widget as FILE (PNG); when a
//                      page inside it scrolls, the page whole beside it
//                      (FILE's name with "-whole" before the extension)
// Commands run one after another. A command whose widget is not there yet
// (a page still loading) is retried for up to 10 seconds. Each command
// answers exactly one line on `out`:
//   done COMMAND | shown NAME: TEXT | texts NAME: A | B | ... |
//   failed COMMAND: REASON
// Texts are quoted as shown, with line breaks replaced by blanks. A
// capture that cannot be written fails with the reason.
//
// UI thread only.
class CommandDriver : public QObject {
    Q_OBJECT
public:
    CommandDriver(int inputFd, std::FILE* out, QObject* parent = nullptr);

private:
    void readInput();
    void runNext();
    // True when the command finished (either way); false to retry later.
    bool attempt(const QString& line);
    void answer(const QString& text);

    int fd_;
    std::FILE* out_;
    QSocketNotifier* notifier_ = nullptr;
    QTimer* retry_ = nullptr;
    QByteArray pending_;
    std::deque<QString> commands_;
    QDeadlineTimer deadline_;
    QString lastReason_;
};

}  // namespace orvane::app
