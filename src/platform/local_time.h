#pragma once

#include <ctime>

namespace platform {

// The broken-down local time of a calendar time, safe to call from any thread.
std::tm localTime(std::time_t time);

} // namespace platform
