// The EQ state as one unit: band count, graph layout and spacing only make sense together. Which
// values form a consistent state, how an editor commit is made consistent before it is written,
// and saving, reloading and noting edits of the EQ-state controls.

#include "settings/settings_controller.h"

#include "settings/store/settings_layout.h"
#include "settings/store/widget_settings_keys.h"
#include "settings/store/widget_value_coercion.h"
#include "settings/store/widget_value_properties.h"
#include "ui/eq_editor/eq_graph_view.h"
#include "ui/settings_editor/settings_editor_widget.h"

#include <QCheckBox>
#include <QMetaProperty>
#include <QSpinBox>

#include <algorithm>

namespace {

// Keeps band count, graph layout and spacing consistent while they are edited, saved and reloaded.
// Values are read from a profile's own map laid over a factory map. reconcileEqStateEdit completes
// an edited map with the values that must follow from the edit, then lets eqStateValuesApplicable
// judge the result; both get controls and key names from liveEqStateTrio. Edit tracking runs
// beside this: noteEqStateEdited fills eqEditGroup_, eqEditedKeys_ and eqEditSerials_, which
// describe one profile group at a time and are emptied together.
const QString kGainsProperty = QStringLiteral("eqGainsDb");


// Tests the stored type itself, so a QStringList is refused although QVariant could convert it.
// Callers can then use toList() without a hidden conversion.
bool isList(const QVariant& value)
{
    return value.typeId() == QMetaType::QVariantList;
}

} // namespace

// Overrides win over the base, and nullopt means that neither map has the key. A base count of 8
// under an override of 10 gives 10.
std::optional<QVariant> SettingsController::lookUpOverBase(const QMap<QString, QVariant>& base,
                                                           const QMap<QString, QVariant>& overrides,
                                                           const QString& key)
{
    if (const auto it = overrides.constFind(key); it != overrides.cend())
        return *it;
    if (const auto it = base.constFind(key); it != base.cend())
        return *it;
    return std::nullopt;
}

// The slots of eqStateControls_ have a fixed order: band count, graph, spacing. A destroyed
// control or one of another class casts to null, and then there is no trio at all. A returned trio
// can still carry unusable keys, so callers test keys.valid as well.
std::optional<SettingsController::EqStateTrio> SettingsController::liveEqStateTrio() const
{
    EqStateTrio trio{qobject_cast<QSpinBox*>(eqStateControls_[0].data()),
                     qobject_cast<EqGraphView*>(eqStateControls_[1].data()),
                     qobject_cast<QCheckBox*>(eqStateControls_[2].data()), EqStateKeys{}};
    if (trio.bandCount == nullptr || trio.graph == nullptr || trio.spacing == nullptr)
        return std::nullopt;
    trio.keys = eqStateKeys(trio.bandCount, trio.graph, trio.spacing);
    return trio;
}

SettingsController::EqStateKeys SettingsController::eqStateKeys(QSpinBox* bandCount, EqGraphView* graph,
                                                                QCheckBox* spacing) const
{
    EqStateKeys keys;
    if (bandCount == nullptr || graph == nullptr || spacing == nullptr)
        return keys;
    const QStringList bandCountNames = persistedPropertyNames(bandCount);
    const QStringList spacingNames = persistedPropertyNames(spacing);
    keys.graphPropertyNames = persistedPropertyNames(graph);
    const QMetaObject& meta = EqGraphView::staticMetaObject;
    // The topology property is found by its enum type, not by name. Starting at propertyOffset()
    // leaves out properties inherited from the base classes.
    for (int i = meta.propertyOffset(); i < meta.propertyCount(); ++i) {
        if (meta.property(i).metaType() == QMetaType::fromType<EqGraphView::TopologyMode>()) {
            keys.topologyProperty = QLatin1String(meta.property(i).name());
            break;
        }
    }
    if (bandCountNames.isEmpty() || spacingNames.isEmpty() || keys.graphPropertyNames.isEmpty()
        || keys.topologyProperty.isEmpty())
        return keys;
    // The first persisted name of each control is taken as its main value, so the order given by
    // persistedPropertyNames matters: for the graph, the first name must be the centres.
    keys.bandCountProperty = bandCountNames.first();
    keys.bandCountKey = widgetSettingsKey(bandCount) + QLatin1Char('/') + keys.bandCountProperty;
    keys.spacingKey = widgetSettingsKey(spacing) + QLatin1Char('/') + spacingNames.first();
    keys.graphPrefix = widgetSettingsKey(graph) + QLatin1Char('/');
    keys.centersKey = keys.graphPrefix + keys.graphPropertyNames.first();
    // Set last, once every name has been found; the early returns above leave before this point.
    keys.valid = true;
    return keys;
}

// Requires all four values, from either map, and changes nothing. Missing controls count as a
// pass, whereas controls with unusable keys count as a failure. reconcileEqStateEdit ends with
// this check, so values it has derived are tested too.
bool SettingsController::eqStateValuesApplicable(const QMap<QString, QVariant>& base,
                                                 const QMap<QString, QVariant>& overrides, int mode) const
{
    const std::optional<EqStateTrio> trio = liveEqStateTrio();
    if (!trio)
        return true; // nothing to check
    const auto& [bandCount, graph, spacing, keys] = *trio;
    if (!keys.valid)
        return false;
    const std::optional<QVariant> count = lookUpOverBase(base, overrides, keys.bandCountKey);
    const std::optional<QVariant> centers = lookUpOverBase(base, overrides, keys.centersKey);
    const std::optional<QVariant> topology = lookUpOverBase(base, overrides, keys.graphPrefix + keys.topologyProperty);
    const std::optional<QVariant> spaced = lookUpOverBase(base, overrides, keys.spacingKey);
    if (!count || !centers || !topology || !spaced)
        return false;
    // No conversion is tried for these two: a spacing stored as 1 or as text fails here.
    if (!isList(*centers) || spaced->typeId() != QMetaType::Bool)
        return false;
    const std::optional<QVariant> countValue =
        coerceWidgetValue(bandCount, keys.bandCountProperty, *count, CoercionMode::Exact);
    const std::optional<QVariant> topologyValue =
        coerceWidgetValue(graph, keys.topologyProperty, *topology, CoercionMode::Exact);
    if (!countValue || !topologyValue)
        return false;
    const int bands = countValue->toInt();
    const QVariantList centerList = centers->toList();
    // One centre per band: a count of 10 with 8 centres is refused, even if the spin box allows
    // both numbers.
    if (bands < bandCount->minimum() || bands > bandCount->maximum() || centerList.size() != bands)
        return false;
    // Automatic centres must equal the default layout for this count and spacing exactly. A match
    // that would still need its centres adjusted is refused, because this method cannot write the
    // adjusted list back.
    if (topologyValue->toInt() == static_cast<int>(EqGraphView::TopologyMode::Auto)) {
        const std::optional<QVariantList> layout = graph->defaultCentersIfMatching(centerList, bands, !spaced->toBool());
        if (!layout || *layout != centerList)
            return false;
    }
    return eqGraphAcceptsValues(graph, base, overrides, mode == 1);
}

// Records which stored keys a user's edit touched and the serials of the matching pending editor
// entries. Edits made during a restore, on other controls, or while the editor shows another group
// are ignored.
void SettingsController::noteEqStateEdited(QObject* control, const QStringList& changed)
{
    if (restoring_ || editor_.isNull() || broker_ == nullptr || broker_->store() == nullptr)
        return;
    if (control == nullptr || std::find(eqStateControls_.cbegin(), eqStateControls_.cend(), control)
                                  == eqStateControls_.cend())
        return;
    const QString group = broker_->profileGroup(activeProfile_);
    if (!editorShowsGroup(group))
        return;
    // Keys and serials belong to one group, so the first edit under another group drops the old
    // ones before anything is added.
    if (eqEditGroup_ != group) {
        eqEditGroup_ = group;
        eqEditSerials_.clear();
        eqEditedKeys_.clear();
    }
    auto* graph = qobject_cast<EqGraphView*>(control);
    const bool isGraph = graph != nullptr && control == eqStateControls_[1].data();
    QStringList edited;
    if (isGraph) {
        // An empty list from the graph stands for a change of gains alone. It also skips the
        // topology step below, since gains do not alter the layout.
        edited = changed.isEmpty() ? QStringList{kGainsProperty} : changed;
        const std::optional<EqStateTrio> trio = liveEqStateTrio();
        // In the automatic layout an edit also changes the layout's stored form.
        if (!changed.isEmpty() && graph->eqTopologyMode() != EqGraphView::TopologyMode::Custom && trio
            && trio->keys.valid && !edited.contains(trio->keys.topologyProperty))
            edited.append(trio->keys.topologyProperty);
        const QString prefix = widgetSettingsKey(graph) + QLatin1Char('/');
        for (const QString& name : edited)
            eqEditedKeys_.insert(prefix + name);
    }

    QStringList keys;
    const QMap<QString, QVariant> pending = editor_->model()->pendingValues();
    for (auto it = pending.cbegin(); it != pending.cend(); ++it) {
        const auto [owner, rest] = widgetForKey(it.key());
        if (owner != control)
            continue;
        const QString stripped = rest.startsWith(kPropsPrefix) ? rest.mid(kPropsPrefix.size()) : rest;
        // The graph owns several keys, so only pending entries for the properties just edited are
        // taken. For the spin box and check box, each pending key they own counts.
        if (isGraph && !edited.contains(stripped))
            continue;
        keys.append(it.key());
    }
    // The serials identify the pending entries as they are at this edit; a later edit of the same
    // key replaces its serial.
    const QHash<QString, qint64> serials = editor_->pendingKeysAmong(keys);
    for (auto it = serials.cbegin(); it != serials.cend(); ++it)
        eqEditSerials_.insert(it.key(), it.value());
}

bool SettingsController::hasPendingEqEdits() const
{
    const QSet<QWidget*> pending = widgetsWithPendingEdits();
    const QSet<QWidget*> controls = eqStateWidgets();
    // One pending control is enough, since the three are treated as a unit.
    return std::any_of(controls.cbegin(), controls.cend(),
                       [&pending](QWidget* control) { return pending.contains(control); });
}

bool SettingsController::reloadWidgetsFromProfile(const QSet<QWidget*>& widgets)
{
    if (broker_ == nullptr || broker_->store() == nullptr || activeProfile_.isEmpty())
        return false;
    std::vector<QWidget*> list;
    for (QWidget* widget : boundWidgets_) {
        if (widgets.contains(widget))
            list.push_back(widget);
    }
    // Fewer matches than requests means that some widget is not bound. Nothing is reloaded then,
    // as a partial reload could leave the group mixed.
    if (list.size() < static_cast<std::size_t>(widgets.size()))
        return false;
    // Starts as false, so success is reported only if applyProfile ran and returned true.
    bool applied = false;
    runInRestoreScope(RestoreKind::ActiveProfileChange,
                      [&] { applied = applyProfile(activeProfile_, list, options_); });
    return applied;
}

SettingsController::SaveResult SettingsController::saveEqState()
{
    // A restore is writing to the controls, so there is no user edit to store and the call counts
    // as done.
    if (restoring_)
        return SaveResult::Saved;
    // Without all three controls the state could only be saved in part, so nothing is written.
    if (std::any_of(eqStateControls_.cbegin(), eqStateControls_.cend(),
                    [](const QPointer<QObject>& control) { return control.isNull(); }))
        return SaveResult::NotSaved;
    const QSet<QWidget*> controls = eqStateWidgets();
    const SaveResult result = saveProfileSnapshot(controls, SnapshotScope::RequestedWidgets,
                                                  PendingCommitPolicy::PreservePending, std::nullopt,
                                                  SnapshotEqTreatment::IncludeEqState);
    // QSet does not convert between pointer types, hence the copy. The announcement follows
    // whatever the save returned.
    QSet<QObject*> announced;
    for (QWidget* control : controls)
        announced.insert(control);
    announceChangedWidgets(announced);
    return result;
}

void SettingsController::clearEqEditTracking()
{
    eqEditGroup_.clear();
    eqEditedKeys_.clear();
    eqEditSerials_.clear();
}

// Used when only the spacing changes. Starts from the default layout for the given count, then
// puts the stored value back for each graph property other than centres and topology. Returns
// nullopt if one of those has no stored value.
std::optional<QVariantMap> SettingsController::defaultTopologyKeepingStored(EqGraphView* graph,
                                                                            const EqStateKeys& keys, int bandCount,
                                                                            bool logSpacing,
                                                                            const QMap<QString, QVariant>& factory,
                                                                            const QMap<QString, QVariant>& values) const
{
    std::optional<QVariantMap> layout = graph->defaultTopologyProperties(bandCount, !logSpacing);
    // A layout of unexpected size goes back as it is; reconcileEqStateEdit applies the same size
    // test and refuses it.
    if (!layout || layout->size() != keys.graphPropertyNames.size())
        return layout;
    // Only the centres and the topology follow the new spacing; the band shapes stay as stored.
    for (const QString& name : keys.graphPropertyNames.mid(1)) {
        if (name == keys.topologyProperty)
            continue;
        const std::optional<QVariant> stored = lookUpOverBase(factory, values, keys.graphPrefix + name);
        if (!stored)
            return std::nullopt;
        layout->insert(name, *stored);
    }
    return layout;
}

// Returns false when the edit cannot be made consistent. By then projected and derived may already
// hold new entries, so a caller must discard both on failure. With otherProfile 1 the live
// controls say nothing about the profile, and their values are not used to fill gaps.
bool SettingsController::reconcileEqStateEdit(QMap<QString, QVariant>& projected,
                                              const QMap<QString, QVariant>& previous,
                                              const QMap<QString, QVariant>& factory, const QSet<QString>& changed,
                                              RestoreMode mode, int otherProfile,
                                              QMap<QString, QVariant>& derived) const
{
    const std::optional<EqStateTrio> trio = liveEqStateTrio();
    if (!trio)
        return true; // nothing to reconcile
    // Plain names rather than a structured binding: the lambdas below capture them, which
    // clang 14 does not allow for bindings.
    QSpinBox* const bandCount = trio->bandCount;
    EqGraphView* const graph = trio->graph;
    QCheckBox* const spacing = trio->spacing;
    const EqStateKeys& keys = trio->keys;
    if (!keys.valid)
        return false;
    const bool other = otherProfile == 1;

    // A key counts as changed if it was committed, even with the same value, or if its effective
    // value differs, for example because an override was removed and the factory value shows
    // through.
    const auto keyChanged = [&](const QString& key) {
        if (changed.contains(key))
            return true;
        const std::optional<QVariant> now = lookUpOverBase(factory, projected, key);
        const std::optional<QVariant> before = lookUpOverBase(factory, previous, key);
        return now.has_value() != before.has_value() || (now && *now != *before);
    };
    QStringList graphKeys;
    for (const QString& name : keys.graphPropertyNames)
        graphKeys.append(keys.graphPrefix + name);

    // An edit of another profile that leaves the EQ state alone must not fail because that
    // profile's state is incomplete.
    if (other && !keyChanged(keys.bandCountKey) && !keyChanged(keys.spacingKey)
        && std::none_of(graphKeys.cbegin(), graphKeys.cend(), keyChanged))
        return true;

    const auto effectiveBandCount = [&](const QMap<QString, QVariant>& values) -> std::optional<int> {
        // A stored count that does not convert exactly gives nullopt. The spin box is asked only
        // when no count is stored and the profile is the active one.
        if (const std::optional<QVariant> stored = lookUpOverBase(factory, values, keys.bandCountKey)) {
            const std::optional<QVariant> converted =
                coerceWidgetValue(bandCount, keys.bandCountProperty, *stored, CoercionMode::Exact);
            if (!converted)
                return std::nullopt;
            return converted->toInt();
        }
        if (!other)
            return bandCount->value();
        return std::nullopt;
    };
    const auto effectiveTopologyMode = [&](const QMap<QString, QVariant>& values) -> std::optional<int> {
        const std::optional<QVariant> stored =
            lookUpOverBase(factory, values, keys.graphPrefix + keys.topologyProperty);
        if (!stored)
            return std::nullopt;
        const std::optional<QVariant> converted =
            coerceWidgetValue(graph, keys.topologyProperty, *stored, CoercionMode::Exact);
        if (!converted)
            return std::nullopt;
        return converted->toInt();
    };
    // Written to both maps: later steps read projected, while derived tells the caller what was
    // added to the edit.
    const auto derive = [&projected, &derived](const QString& key, const QVariant& value) {
        projected.insert(key, value);
        derived.insert(key, value);
    };

    const std::optional<int> previousCount = effectiveBandCount(previous);
    std::optional<int> newCount = effectiveBandCount(projected);
    if (!other && (!previousCount || !newCount))
        return false;

    const bool touched = std::any_of(graphKeys.cbegin(), graphKeys.cend(),
                                     [&changed](const QString& key) { return changed.contains(key); });
    const bool fullyCommitted = std::all_of(graphKeys.cbegin(), graphKeys.cend(),
                                            [&changed](const QString& key) { return changed.contains(key); });
    // Without a count, only a complete set of graph values can go on, because its centres can
    // supply the number.
    if (!newCount && !fullyCommitted)
        return false;

    std::optional<QVariant> previousSpacing = lookUpOverBase(factory, previous, keys.spacingKey);
    std::optional<QVariant> newSpacing = lookUpOverBase(factory, projected, keys.spacingKey);
    for (std::optional<QVariant>* value : {&previousSpacing, &newSpacing}) {
        if (*value && (*value)->typeId() != QMetaType::Bool)
            return false;
        // The check box fills the gap for the active profile only.
        if (!*value && !other)
            *value = QVariant(spacing->isChecked());
    }
    if (!newSpacing)
        return false;
    // An unknown earlier spacing counts as changed.
    const bool spacingChanged = !previousSpacing || previousSpacing->toBool() != newSpacing->toBool();
    const bool linear = !newSpacing->toBool();
    const auto countsEqual = [&] { return previousCount == newCount; };

    bool regenerate = true; // whether the step that lays out a fresh topology may run
    if (!touched) {
        if (countsEqual() && spacingChanged) {
            const std::optional<int> topology = effectiveTopologyMode(projected);
            if (!topology)
                return false;
            // Custom centres do not depend on the spacing, so flipping it leaves them untouched.
            if (*topology == static_cast<int>(EqGraphView::TopologyMode::Custom))
                return other ? eqStateValuesApplicable(factory, projected, 1) : true;
        } else if (countsEqual()) {
            if (!other)
                return true;
        }
    }

    if (fullyCommitted && !changed.contains(keys.bandCountKey)) {
        // The graph came without a band count: the centres say how many bands there are.
        const std::optional<QVariant> centers = lookUpOverBase(factory, projected, keys.centersKey);
        if (!centers || !isList(*centers))
            return false;
        const int n = static_cast<int>(centers->toList().size());
        if (n < bandCount->minimum() || n > bandCount->maximum())
            return false;
        // Merge may not overwrite a count the profile already holds. With ten centres and a count
        // of 8 the edit is refused; in other cases the count is derived as 10.
        if (mode == RestoreMode::Merge && previous.contains(keys.bandCountKey)) {
            if (!newCount || *newCount != n)
                return false;
        } else if (newCount != n) {
            derive(keys.bandCountKey, n);
            newCount = n;
        }
        regenerate = false;
    }

    // Runs only if no graph key was committed and the count or spacing changed. Going from 8 to 10
    // bands replaces the whole layout, shapes included; flipping the spacing at 8 bands keeps the
    // stored shapes. Merge refuses both.
    if (regenerate && !((countsEqual() && !spacingChanged) || touched)) {
        if (mode == RestoreMode::Merge || !newCount)
            return false;
        const std::optional<QVariantMap> layout =
            countsEqual()
                ? defaultTopologyKeepingStored(graph, keys, *newCount, newSpacing->toBool(), factory, previous)
                : graph->defaultTopologyProperties(*newCount, linear);
        if (!layout || layout->size() != keys.graphPropertyNames.size())
            return false;
        for (const QString& name : keys.graphPropertyNames) {
            const QVariant value = layout->value(name);
            if (!value.isValid())
                return false;
            derive(keys.graphPrefix + name, value);
        }
    }

    const std::optional<QVariant> centers = lookUpOverBase(factory, projected, keys.centersKey);
    const std::optional<int> topology = effectiveTopologyMode(projected);
    if (!centers || !isList(*centers) || !topology)
        return false;
    std::optional<QVariantList> validated;
    if (*topology == static_cast<int>(EqGraphView::TopologyMode::Auto)) {
        if (!newCount)
            return false;
        validated = graph->defaultCentersIfMatching(centers->toList(), *newCount, linear);
    } else {
        validated = graph->validatedCentersHz(centers->toList());
    }
    if (!validated)
        return false;
    // Validation may return an adjusted list. Storing it matters in the automatic layout, where
    // the final check demands exact equality.
    if (*validated != centers->toList())
        derive(keys.centersKey, *validated);
    return eqStateValuesApplicable(factory, projected, other ? 1 : 0);
}
