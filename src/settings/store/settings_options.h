#pragma once

// The options of a capture, restore, read or commit of widget state. A default-constructed
// record holds the options the broker's own value-only operations use.

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

// A control group of the released layout: where it was stored then and which control holds it now.
struct ReleasedControlGroup
{
    QString releasedPrefix;
    QString settingsKey; // the explicit key of the control
};

struct SettingsOptions
{
    // Other writable properties are persisted under "props/".
    bool persistExtraProperties = true;
    // A widget without persisted property names is persisted through its user property.
    bool useUserProperty = true;
    // The saveState() blob is stored under "state".
    bool persistState = true;
    // Only widgets whose "settings.include" is true take part.
    bool requireInclude = false;
    // Property names never persisted.
    QStringList excludedProperties{QStringLiteral("styleSheet"), QStringLiteral("palette")};
    // When not empty, the only property names persisted.
    QStringList includedProperties;
    // Controls kept once for all profiles: their keys do not belong in a profile.
    QStringList globalKeyPrefixes;
    // Where several groups name one control, the first listed is its newest older layout and wins.
    QList<ReleasedControlGroup> releasedGroups;
    // Explicit key to the label a settings JSON export writes beside it.
    QHash<QString, QString> exportLabels;
    // 1: reads made under these options switch QSettings fallbacks off.
    int fallbackMode = 0;
    bool blockSignalsOnRestore = true;
    bool clampOnRestore = true;
    // An editable combo box may take a text that is not among its items.
    bool acceptUnknownComboText = true;
};

// The fallbackMode that makes reads see only the user's own file.
inline constexpr int kFallbacksOff = 1;
