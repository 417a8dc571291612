/*
 * Builds the top-level window with a MainWindowView filling it edge to edge. It registers itself
 * with the delegate once built, and lets the delegate decide whether each close request goes
 * through.
 */
#include "shell/MainWindow.h"

#include "brand/AppBrand.h"
#include "shell/AppDelegate.h"
#include "shell/EditionArt.h"
#include "shell/MainWindowView.h"
#include "shell/ShellStyle.h"

#include <QCloseEvent>
#include <QVBoxLayout>

namespace orvane::app {

MainWindow::MainWindow(MonitorPort& controller, AppDelegate& delegate)
    : QWidget(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint
                           | Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint),
      delegate_(delegate)
{
    setObjectName("mainWindow");
    setWindowTitle(qs(brand::AppBrand::current().displayName()));
    setWindowIcon(editionIcon());
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    view_ = new MainWindowView(controller, delegate, this);
    layout->addWidget(view_);
    setFixedSize(960, 640);
    delegate_.registerMainWindow(this);
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    // An ignored event leaves the window open, and accepting lets Qt close it, so the delegate's
    // answer alone decides.
    if (delegate_.windowShouldClose(this)) {
        event->accept();
    } else {
        event->ignore();
    }
}

}  // namespace orvane::app
