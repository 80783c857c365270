#pragma once

// Which stored profile names the program may offer and choose: a name that is not a valid key
// segment (a "/" in it, an empty name) cannot be addressed as one group, so it is left out.

#include <QStringList>

// The names that are valid key segments, each once (the first occurrence, exact comparison), in
// their order.
QStringList sanitizedProfileNames(const QStringList& names);
