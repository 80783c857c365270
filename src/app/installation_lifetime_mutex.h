#pragma once

// The named mutex that tells setup a copy of this installation is running. Every user may open
// it (a copy of another user runs the same installation); it is never closed, so it ends with the
// process.

#include "platform/named_mutex.h"

#include <QString>

// Creates the mutex or opens the existing one. On failure the handle is invalid and carries the
// error code of the failed call.
platform::NamedMutexHandle createInstallationLifetimeMutex(const QString& name);
