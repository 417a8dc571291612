#pragma once

#include "drawing/Theme.h"

namespace orvane::app {

// The header band's colours, kept with the others in the theme.
namespace HeaderColors = Theme::header;

}  // namespace orvane::app
