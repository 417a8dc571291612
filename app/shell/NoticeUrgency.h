#pragma once

namespace orvane::app {

// How much a desktop notice matters. A critical one (the power failing, the
// battery low, contact lost on battery, a shutdown warning) stays on the
// desktop until the user closes it; a normal one goes when the desktop
// decides.
enum class NoticeUrgency { normal, critical };

}  // namespace orvane::app
