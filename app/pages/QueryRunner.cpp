/*
 * Gives out a runner that starts jobs on a two-thread pool kept as a named direct child of the
 * view model. The first call creates the pool, and later calls find it again by name, so all
 * runners share it.
 */
#include "pages/QueryRunner.h"

#include "shell/AppViewModel.h"

#include <QPointer>
#include <QThreadPool>

namespace orvane::app {

BackgroundRunner historyQueryRunner(AppViewModel& viewModel)
{
    static const char* const poolName = "historyQueryPool";
    auto* pool = viewModel.findChild<QThreadPool*>(poolName, Qt::FindDirectChildrenOnly);
    if (!pool) {
        pool = new QThreadPool(&viewModel);
        pool->setObjectName(poolName);
        pool->setMaxThreadCount(2);
    }
    // A guarded pointer: once the view model has destroyed the pool, later jobs are dropped
    // instead of started.
    return [pool = QPointer<QThreadPool>(pool)](std::function<void()> job) {
        if (pool) {
            pool->start(std::move(job));
        }
    };
}

}  // namespace orvane::app
