/*
 * Prepares the entries and the labels for preset lists, working only on the lists passed in.
 * Merging protects kept entries from a listing with problems, and relabelling repeats until a pass
 * changes nothing.
 */
#include "ui/preset_lists.h"

#include <QCoreApplication>
#include <QHash>

#include <algorithm>
#include <vector>

using vantorel::presets::PresetEntry;

QList<PresetEntry> mergeListedPresets(const vantorel::presets::PresetListing& listing, const QList<PresetEntry>& kept)
{
    QList<PresetEntry> merged = listing.entries;
    // A clean listing is taken as complete, so a kept entry it lacks is dropped.
    if (listing.issues.isEmpty())
        return merged;
    for (const PresetEntry& entry : kept) {
        // Searches the growing result, so a duplicate within kept is added once.
        const bool listed = std::any_of(merged.cbegin(), merged.cend(),
                                        [&](const PresetEntry& other) { return other.identity == entry.identity; });
        if (!listed)
            merged.append(entry);
    }
    std::stable_sort(merged.begin(), merged.end(),
                     [](const PresetEntry& a, const PresetEntry& b) { return a.identity < b.identity; });
    return merged;
}

void makeUniquePresetLabels(QList<PresetListItem>& items, const QStringList& reserved)
{
    // One relabelling per item bounds the loop, even where clashes remain.
    std::vector<bool> relabelled(static_cast<std::size_t>(items.size()), false);
    for (bool changed = true; changed;) {
        changed = false;
        QHash<QString, int> counts;
        for (const QString& label : reserved)
            ++counts[label.toCaseFolded()];
        for (const PresetListItem& item : items)
            ++counts[item.label.toCaseFolded()];
        for (qsizetype i = 0; i < items.size(); ++i) {
            // Two items "Road" with data a and b both count 2 and become "Road (a)" and "Road
            // (b)"; the next pass checks the new labels.
            if (relabelled[i] || counts.value(items[i].label.toCaseFolded()) < 2)
                continue;
            items[i].label = QCoreApplication::translate("VantorelMainWindow", "%1 (%2)").arg(items[i].label,
                                                                                             items[i].data);
            relabelled[i] = true;
            changed = true;
        }
    }
}
