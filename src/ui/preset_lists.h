#pragma once

// What the EQ and vehicle preset combo boxes list: the library's entries merged with the ones a
// caller must keep, and labels that a person can tell apart.

#include "presets/preset_records.h"

#include <QList>
#include <QString>
#include <QStringList>

// The listing as it stands when it is clean. After a listing with problems the kept entries it
// lacks (by identity) are added, and the whole list is ordered by identity.
QList<vantorel::presets::PresetEntry> mergeListedPresets(const vantorel::presets::PresetListing& listing,
                                                         const QList<vantorel::presets::PresetEntry>& kept);

struct PresetListItem
{
    QString label;
    QString data; // the entry's identity
};

// Labels that clash, ignoring case, with each other or with a reserved label become
// "<label> (<data>)", each at most once, until no clash is left that can be resolved.
void makeUniquePresetLabels(QList<PresetListItem>& items, const QStringList& reserved);
