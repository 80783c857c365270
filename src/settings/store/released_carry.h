#pragma once

// Values of the released (0.1.0) layout in a profile: which released and global prefixes a
// profile's keys touch, and the plan that maps its released values onto today's controls. The
// released keys themselves stay where they are; the plan says what the carry writes under the
// controls' current keys and what the profile looks like in its released form, for the backup.
// GUI thread only.

#include "settings/store/settings_options.h"

#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>
#include <QWidget>

#include <optional>
#include <utility>
#include <vector>

// First the released prefixes, then the global prefixes of the options under which a key lies
// (ignoring case), both in option order and spelled as the options spell them.
using PrefixPresence = std::pair<QStringList, QStringList>;

PrefixPresence prefixesInKeyList(const QStringList& keys, const SettingsOptions& options);

// The search behind prefixesInKeyList, for callers that decide per key whether it counts (a
// stored value that stands for nothing does not).
class PrefixPresenceSearch
{
public:
    explicit PrefixPresenceSearch(const SettingsOptions& options);

    // Every prefix has been found: no further key can change the result.
    bool complete() const { return wanted_.isEmpty(); }
    // The prefixes not found yet that the key lies under, case-folded.
    QStringList pendingPrefixesOf(const QString& key) const;
    void markFound(const QStringList& foldedPrefixes);
    PrefixPresence result() const;

private:
    const SettingsOptions& options_;
    QSet<QString> wanted_;
    QSet<QString> found_;
};

struct ReleasedCarryPlan
{
    // The profile in its released form: released keys (respelled, values checked against today's
    // controls) and the other values that neither a current control nor the orphan rules claim.
    QVariantMap exportValues;
    // A control's current key to the keys under it (relative to the profile) and the released
    // values to write there; only for controls without a valid current value.
    QMap<QString, QVariantMap> groupWrites;
};

// Nothing when a released value's control is not among the widgets or two released keys of one
// group land on one current key. Where a control has values under several groups, only those of
// the first listed group are carried. A released value that does not fit its control is logged
// and left out.
std::optional<ReleasedCarryPlan> planReleasedCarry(const QString& profileName, const QVariantMap& values,
                                                   const std::vector<QWidget*>& widgets,
                                                   const SettingsOptions& options);

// The stored value in the exact form of the widget's property that key (relative to the widget's
// key) names: "props/{name}" an extra or user property, "state" as it is, anything else a
// persisted property. Nothing when it does not fit.
std::optional<QVariant> coerceWidgetKeyValue(QWidget* widget, const QString& key, const QVariant& stored,
                                             const SettingsOptions& options);
