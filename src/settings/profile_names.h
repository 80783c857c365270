#pragma once

// Which stored profile names the program may offer and choose: a name that is not a valid key
// segment (a "/" in it, an empty name) cannot be addressed as one group, so it is left out. And
// the name a new profile gets beside the taken ones.

#include <QString>
#include <QStringList>

// The names that are valid key segments, each once (the first occurrence, exact comparison), in
// their order.
QStringList sanitizedProfileNames(const QStringList& names);

// The base name when no taken name equals it ignoring case; otherwise the first of "base (2)",
// "base (3)", ... that no taken name equals ignoring case.
QString uniqueNumberedName(const QString& base, const QStringList& taken);
