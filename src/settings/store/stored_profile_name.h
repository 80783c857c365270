#pragma once

// Profile names are matched ignoring case, as the Windows registry does, while the store keeps the
// spelling it was given: this finds that spelling.

#include <QString>
#include <QStringList>

#include <optional>

// The first of the stored names that equals name ignoring case.
std::optional<QString> storedProfileName(const QStringList& names, const QString& name);
