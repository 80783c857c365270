#include "settings/profile_names.h"

#include "settings/store/key_paths.h"

#include <QSet>

QStringList sanitizedProfileNames(const QStringList& names)
{
    QStringList valid;
    valid.reserve(names.size());
    for (const QString& name : names) {
        if (isValidKeySegment(name) && !valid.contains(name))
            valid.append(name);
    }
    return valid;
}

QString uniqueNumberedName(const QString& base, const QStringList& taken)
{
    // Folded once, so that a long run of numbered names stays linear per candidate.
    QSet<QString> folded;
    for (const QString& name : taken)
        folded.insert(name.toCaseFolded());
    if (!folded.contains(base.toCaseFolded()))
        return base;
    for (qint64 number = 2;; ++number) {
        const QString candidate = base + QStringLiteral(" (%1)").arg(number);
        if (!folded.contains(candidate.toCaseFolded()))
            return candidate;
    }
}
