#pragma once

// The result of restoring stored values into widgets: how many widgets took something and what
// could not be written. widgetCount always equals restoredCount + notRestoredCount.

#include <QMetaType>
#include <QString>
#include <QStringList>

#include <cstdint>

struct LoadReport
{
    QString key; // the profile name, "__FACTORY__", or empty for a plain group restore
    int32_t widgetCount = 0;
    int32_t restoredCount = 0;
    int32_t notRestoredCount = 0;
    int32_t adjustedCount = 0; // values clamped into range, or combo texts that matched no item
    QStringList messages;
};

Q_DECLARE_METATYPE(LoadReport)
