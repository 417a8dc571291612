#pragma once

#include <functional>

namespace orvane::app {

class AppViewModel;

// Runs a job away from the UI thread. The job touches no widget; it hands
// its result back with runOnUiThread.
using BackgroundRunner = std::function<void(std::function<void()> job)>;

// The pages' history queries run on one pool owned by the view model:
// destroying the view model (before the controller and its logger) waits for
// the jobs under way, while leaving a page never waits for them.
BackgroundRunner historyQueryRunner(AppViewModel& viewModel);

}  // namespace orvane::app
