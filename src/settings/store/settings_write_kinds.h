#pragma once

// How values reach a target group: shared by the broker's writes, imports and the settings
// editor's mutations.

#include <QMetaType>

// How a clone, a reset to factory or an import writes into its target group.
enum class RestoreMode : int
{
    Merge = 0,   // only keys that hold no valid, non-null value yet
    Replace = 1, // the target group is emptied first, then every value is written
};

// What a save or an import writes.
enum class WidgetWriteIntent : int
{
    WidgetSnapshot = 0, // a snapshot of the full set of bound widgets into exactly one profile
    PlainValues = 1,    // plain values; no widget set comes along
};

Q_DECLARE_METATYPE(RestoreMode)
