/*
 * A linear scan in list order; an empty list or no match gives nullopt.
 */
#include "settings/store/stored_profile_name.h"

std::optional<QString> storedProfileName(const QStringList& names, const QString& name)
{
    for (const QString& stored : names) {
        if (stored.compare(name, Qt::CaseInsensitive) == 0)
            return stored;
    }
    return std::nullopt;
}
