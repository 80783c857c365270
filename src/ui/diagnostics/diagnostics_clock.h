#pragma once

// "Now" for the diagnostics views: the steady clock that stamps the engine's records, and the
// local date and time in which their times of day are told. Tests replace both.

#include "platform/steady_time.h"

#include <QDateTime>

#include <cstdint>
#include <functional>

struct DiagnosticsClock
{
    std::function<int64_t()> steadyNs = [] { return platform::steadyNowNs(); };
    std::function<QDateTime()> localNow = [] { return QDateTime::currentDateTime(); };
};
