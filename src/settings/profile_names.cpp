/*
 * Keeps a name only if it is a valid key segment not yet in the result.
 */
#include "settings/profile_names.h"

#include "settings/store/key_paths.h"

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
