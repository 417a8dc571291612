/*
 * Drives the widgets from text commands read line by line from a file descriptor and answers each
 * on an output stream. readInput collects whole lines into a queue; runNext works through it in
 * order, and attempt carries out one command on a visible widget found by object name, sending
 * mouse and key events as a user would. A command that cannot run yet (no such visible widget, a
 * disabled one, no matching tab or menu item) is retried every 50 ms until ten seconds after it
 * reached the front of the queue, then answered as failed. Every answer begins with done, shown,
 * texts or failed.
 */
#include "shell/CommandDriver.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QCheckBox>
#include <QDateTimeEdit>
#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSocketNotifier>
#include <QTabBar>
#include <QTimer>
#include <QToolButton>

#include <cerrno>
#include <unistd.h>

namespace orvane::app {

namespace {

// The retry interval for a command whose widget is not ready, and how long one command may keep
// retrying before it fails.
constexpr int kRetryMs = 50;
constexpr int kPatienceMs = 10000;

// Visible top-level windows are searched in the toolkit's order and the first visible match by
// object name wins, a window itself before its children; a hidden child with the name is passed
// over.
QWidget* visibleWidget(const QString& name)
{
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (!top->isVisible()) {
            continue;
        }
        if (top->objectName() == name) {
            return top;
        }
        for (QWidget* widget : top->findChildren<QWidget*>(name)) {
            if (widget->isVisible()) {
                return widget;
            }
        }
    }
    return nullptr;
}

// Keeps each answer on a single output line.
QString oneLine(QString text) { return text.replace('\n', ' '); }

// Press and release are sent synchronously to the widget itself, bypassing focus; text carries the
// character the widget inserts.
void sendKey(QWidget* target, int key, const QString& text)
{
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QApplication::sendEvent(target, &release);
}

// Qt's key code of a printable character: its upper-case code point for
// Latin-1, as a keyboard reports it.
int keyFor(QChar c)
{
    // E.g. 'a' gives 0x41, Qt::Key_A; a character beyond Latin-1 gets Key_unknown but still
    // arrives through the event's text.
    const char16_t upper = c.toUpper().unicode();
    return upper < 0x100 ? int(upper) : int(Qt::Key_unknown);
}

// Where a user presses: a check box's indicator (the box may be wider than
// what it draws), any other widget's middle.
QPoint pressPoint(QWidget* widget)
{
    if (qobject_cast<QCheckBox*>(widget) != nullptr) {
        // Seven pixels in, or the middle when the box is narrower than 14, so the press lands on
        // the indicator.
        return QPoint(qMin(widget->width() / 2, 7), widget->height() / 2);
    }
    return widget->rect().center();
}

void click(QWidget* widget)
{
    const QPoint local = pressPoint(widget);
    // Press and release land at the same point, so the widget sees a complete click.
    const QPointF global = widget->mapToGlobal(QPointF(local));
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(local), global, Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(widget, &press);
    // The release holds no buttons, as after a real release.
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(local), global, Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(widget, &release);
}

QString shownText(QWidget* widget)
{
    // Checked from the most specific kind; a widget of none of these kinds shows as empty.
    if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
        return edit->text();
    }
    if (auto* spin = qobject_cast<QAbstractSpinBox*>(widget)) {
        return spin->text();
    }
    if (auto* label = qobject_cast<QLabel*>(widget)) {
        return oneLine(label->text());
    }
    if (auto* text = qobject_cast<QPlainTextEdit*>(widget)) {
        return oneLine(text->toPlainText());
    }
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
        QString text = oneLine(button->text());
        // A checkable button appends its state, e.g. "Auto [off]".
        if (button->isCheckable()) {
            text += button->isChecked() ? " [on]" : " [off]";
        }
        return text;
    }
    return QString();
}

// The scrolled page inside `widget` that shows only part of itself: of
// several (a sidebar beside the page), the one with the widest view.
QWidget* scrolledPage(QWidget* widget)
{
    QWidget* page = nullptr;
    int widest = 0;
    // Only areas whose content is taller than the viewport count, so a page that fits adds no
    // second picture.
    for (QScrollArea* area : widget->findChildren<QScrollArea*>()) {
        QWidget* content = area->widget();
        if (area->isVisible() && content != nullptr && content->height() > area->viewport()->height() &&
            area->viewport()->width() > widest) {
            page = content;
            widest = area->viewport()->width();
        }
    }
    return page;
}

// Saves the pictures; the reason when one could not be written.
QString capture(QWidget* widget, const QString& file)
{
    // The first picture is the widget as on screen; a second, named after the file with -whole,
    // holds the full scrolled page, e.g. out/main.png also writes out/main-whole.png.
    if (!widget->grab().save(file, "PNG")) {
        return "cannot write " + file;
    }
    if (QWidget* page = scrolledPage(widget)) {
        const QFileInfo info(file);
        const QString whole = info.dir().filePath(info.completeBaseName() + "-whole.png");
        if (!page->grab().save(whole, "PNG")) {
            return "cannot write " + whole;
        }
    }
    return QString();
}

}  // namespace

CommandDriver::CommandDriver(int inputFd, std::FILE* out, QObject* parent)
    : QObject(parent), fd_(inputFd), out_(out)
{
    // The notifier wakes readInput whenever the descriptor has data; the single-shot timer spaces
    // the retries of runNext.
    notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &CommandDriver::readInput);
    retry_ = new QTimer(this);
    retry_->setSingleShot(true);
    connect(retry_, &QTimer::timeout, this, &CommandDriver::runNext);
}

void CommandDriver::readInput()
{
    // One read per notice: it does not block, as the descriptor is readable
    // (and the descriptor, maybe a terminal shared with a shell, stays in
    // blocking mode).
    char buffer[4096];
    // Only a queue that was empty before this read starts runNext; otherwise a run or a scheduled
    // retry is already working through it.
    const bool wasIdle = commands_.empty();
    const ssize_t n = ::read(fd_, buffer, sizeof buffer);
    // A read interrupted by a signal keeps listening; end of input or any other error stops the
    // notifier, though lines already received still run.
    if (n > 0) {
        // Bytes stay raw until a newline, so a UTF-8 character split across reads decodes whole.
        pending_.append(buffer, n);
    } else if (n == 0 || errno != EINTR) {
        // The other end is closed: nothing more will come.
        notifier_->setEnabled(false);
    }
    qsizetype end = 0;
    while ((end = pending_.indexOf('\n')) >= 0) {
        // Surrounding spaces are trimmed and blank lines skipped.
        const QString line = QString::fromUtf8(pending_.left(end)).trimmed();
        pending_.remove(0, end + 1);
        if (!line.isEmpty()) {
            commands_.push_back(line);
        }
    }
    if (wasIdle && !commands_.empty()) {
        // Each command gets its own ten seconds, counted from when it reaches the front of the
        // queue.
        deadline_ = QDeadlineTimer(kPatienceMs);
        runNext();
    }
}

void CommandDriver::runNext()
{
    while (!commands_.empty()) {
        const QString line = commands_.front();
        // A failed attempt with time left schedules a retry and leaves the command at the front,
        // so later commands wait behind it.
        if (!attempt(line)) {
            if (!deadline_.hasExpired()) {
                retry_->start(kRetryMs);
                return;
            }
            // Past the deadline the command is reported with the reason of its last try and
            // dropped, and the next one starts with a fresh deadline.
            answer("failed " + line + ": " + lastReason_);
        }
        commands_.pop_front();
        deadline_ = QDeadlineTimer(kPatienceMs);
    }
}

bool CommandDriver::attempt(const QString& line)
{
    // What is already on its way to the screen (widgets shown a turn
    // later, queued updates) is there before a user could act on it.
    QCoreApplication::sendPostedEvents();
    // The first word is the verb, the second the object name, and the rest, spaces included, the
    // argument; e.g. "type field 220 V" gives type, field and "220 V".
    const QString verb = line.section(' ', 0, 0);
    const QString name = line.section(' ', 1, 1);
    const QString argument = line.section(' ', 2);
    static const QStringList verbs{"click", "type", "choose", "show", "texts", "capture"};
    // A malformed command is answered at once and returned as handled, so it is never retried.
    if (!verbs.contains(verb) || name.isEmpty()) {
        answer("failed " + line + ": not a command");
        return true;
    }
    QWidget* widget = visibleWidget(name);
    if (widget == nullptr) {
        lastReason_ = "no visible widget named " + name;
        return false;
    }
    // show, texts and capture only read the widget and work on disabled ones too; only the acting
    // verbs below need it enabled.
    if (verb == "show") {
        answer("shown " + name + ": " + shownText(widget));
        return true;
    }
    if (verb == "texts") {
        QStringList texts;
        // Every visible, non-empty label beneath the widget, in findChildren's order, joined by "
        // | ".
        for (QLabel* label : widget->findChildren<QLabel*>()) {
            if (label->isVisible() && !label->text().isEmpty()) {
                texts << oneLine(label->text());
            }
        }
        answer("texts " + name + ": " + texts.join(" | "));
        return true;
    }
    if (verb == "capture") {
        // A capture always counts as handled: a missing file name or an unwritable file fails at
        // once instead of retrying.
        if (argument.isEmpty()) {
            answer("failed " + line + ": no file named");
        } else if (const QString failure = capture(widget, argument); !failure.isEmpty()) {
            answer("failed " + line + ": " + failure);
        } else {
            answer("done " + line);
        }
        return true;
    }
    if (!widget->isEnabled()) {
        lastReason_ = name + " is disabled";
        return false;
    }
    if (verb == "click") {
        click(widget);
    } else if (verb == "type") {
        // A compound field takes its typing where its focus goes.
        while (widget->focusProxy() != nullptr) {
            widget = widget->focusProxy();
        }
        widget->setFocus(Qt::OtherFocusReason);
        if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
            // Selecting the existing text first makes the typed argument replace it rather than
            // add to it.
            edit->selectAll();
        } else if (auto* time = qobject_cast<QDateTimeEdit*>(widget)) {
            // Typing goes into one section at a time, from the first.
            time->setSelectedSection(time->sectionAt(0));
        } else if (auto* spin = qobject_cast<QAbstractSpinBox*>(widget)) {
            spin->selectAll();
        }
        // One press and release per character, then Return to commit the entry as a user would.
        for (QChar c : argument) {
            sendKey(widget, keyFor(c), QString(c));
        }
        sendKey(widget, Qt::Key_Return, "\r");
    } else if (auto* tabs = qobject_cast<QTabBar*>(widget)) {  // choose a tab
        // choose on a tab bar picks by label; mnemonic ampersands are ignored on both sides.
        const QString label = QString(argument).remove('&');
        int index = tabs->count() - 1;
        // Searches from the last tab down, so among enabled tabs of the same label the last wins;
        // disabled tabs never match.
        while (index >= 0 && !(tabs->isTabEnabled(index) && tabs->tabText(index).remove('&') == label)) {
            --index;
        }
        if (index < 0) {
            lastReason_ = "no tab " + argument + " on " + name;
            return false;
        }
        tabs->setCurrentIndex(index);
    } else {  // choose
        // Any other widget is taken as a button with a menu; without one the item list is empty
        // and the command retries until it fails.
        QMenu* menu = nullptr;
        if (auto* tool = qobject_cast<QToolButton*>(widget)) {
            menu = tool->menu();
        } else if (auto* push = qobject_cast<QPushButton*>(widget)) {
            menu = push->menu();
        }
        QAction* chosen = nullptr;
        for (QAction* action : menu != nullptr ? menu->actions() : QList<QAction*>()) {
            // Ampersands are stripped from the item's text only; among equal enabled items the
            // last one is triggered.
            if (action->isEnabled() && action->text().remove('&') == argument) {
                chosen = action;
            }
        }
        if (chosen == nullptr) {
            lastReason_ = "no menu item " + argument + " on " + name;
            return false;
        }
        // Triggers the action directly, without opening the menu.
        chosen->trigger();
    }
    answer("done " + line);
    return true;
}

void CommandDriver::answer(const QString& text)
{
    // Flushes after each answer so a reader on a pipe sees it at once.
    std::fprintf(out_, "%s\n", text.toUtf8().constData());
    std::fflush(out_);
}

}  // namespace orvane::app
