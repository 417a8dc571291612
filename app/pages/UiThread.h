#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

#include <utility>

namespace orvane::app {

// Runs `work(*target)` on the UI thread, or nothing when `target` is gone by
// then. Callable from any thread: the pointer is only copied here and only
// read on the UI thread, where the target is destroyed. This is how a
// controller result, delivered on the controller's context, reaches a page.
template <typename Target, typename Work>
void runOnUiThread(const QPointer<Target>& target, Work work)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr) {
        return;
    }
    QMetaObject::invokeMethod(
        app,
        [target, work = std::move(work)]() mutable {
            if (Target* page = target.data()) {
                work(*page);
            }
        },
        Qt::QueuedConnection);
}

}  // namespace orvane::app
