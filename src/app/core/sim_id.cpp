/*
 * Maps the two known simulator ids to their display names and accepts a stored value only when it
 * is exactly one of them.
 */
#include "app/core/sim_id.h"

#include "app/core/variant_integers.h"

QString simIdName(SimId id)
{
    switch (id) {
    case kSimIdLmu:
        return QStringLiteral("LMU");
    case kSimIdIRacing:
        return QStringLiteral("iRacing");
    default:
        return QString();
    }
}

std::optional<SimId> simIdFromVariant(const QVariant& value)
{
    const std::optional<qint64> number = exactIntegerFromVariant(value);
    if (!number || (*number != kSimIdLmu && *number != kSimIdIRacing))
        return std::nullopt;
    // Only 1 or 2 gets here, so narrowing to 16 bits loses nothing.
    return static_cast<SimId>(*number);
}
