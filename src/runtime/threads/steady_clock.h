#pragma once

#include "platform/steady_time.h"

namespace fp {

// The time base of every runtime time stamp.
using platform::steadyNowNs;

} // namespace fp
