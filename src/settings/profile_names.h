#pragma once

// Profile names as the profile list, the settings controller and the automatic profile choice
// take them from the store. Pure functions.

#include <QString>
#include <QStringList>

// The names that are valid key segments, each once (exact comparison, the first kept), in order.
QStringList sanitizedProfileNames(const QStringList& names);

// The base name when no taken name equals it ignoring case; otherwise the first of "base (2)",
// "base (3)", ... that no taken name equals ignoring case.
QString uniqueNumberedName(const QString& base, const QStringList& taken);
