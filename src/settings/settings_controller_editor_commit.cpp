// The profile editor's value commits: values applied in the editor reach another stored profile
// after checks, or the active profile through its controls: the controls take the values first,
// each is read back, and only then is the profile saved; on any failure every control is put
// back exactly as it was (ranges, masks, decimals and combo selections included).

#include "settings/settings_controller.h"

#include "settings/store/combo_box_state.h"
#include "settings/store/exact_numbers.h"
#include "settings/store/key_paths.h"
#include "settings/store/line_edit_values.h"
#include "settings/store/settings_layout.h"
#include "settings/store/widget_settings_keys.h"
#include "settings/store/widget_value_properties.h"
#include "ui/eq_editor/eq_graph_view.h"
#include "ui/eq_editor/variant_numbers.h"
#include "ui/widgets/searchable_combo_box.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>
#include <QMetaProperty>
#include <QPersistentModelIndex>
#include <QScopeGuard>

#include <algorithm>
#include <utility>

namespace {

using CommitResult = SettingsTreeModel::CommitResult;
using ValueMap = QMap<QString, QVariant>;


// A control's value and the constraints that decide which values it takes, as they were before
// the commit touched anything.
struct RangeSnapshot
{
    // Guarded because handlers run by the commit may destroy the control; the rollback skips a
    // null one.
    QPointer<QWidget> control;
    QByteArray valueProperty;
    // The full settings key, as applyValueToWidget expects it, unlike valueProperty, which is the
    // bare property name.
    QString valueKey;
    QVariant value;
    // Holds only the properties that could be written when the snapshot was taken, since others
    // could not be put back.
    QList<std::pair<QByteArray, QVariant>> constraints;
};

// A combo box's selection: its index where its data would not lead back to the same row.
struct ComboSnapshot
{
    QPointer<QComboBox> box;
    QString widgetKey;
    // Set only for a SearchableComboBox; a plain combo box goes back through state.
    bool byIndex = false;
    // Persistent, so it follows its row if the model gains or loses rows during the commit.
    QPersistentModelIndex index;
    ComboState state;
};

// Drops kPropsPrefix where the key has it; any other remainder already is the property name.
// Latin-1, because QObject takes property names as plain char strings.
QByteArray propertyNameOf(const QString& remainder)
{
    return (remainder.startsWith(kPropsPrefix) ? remainder.mid(kPropsPrefix.size()) : remainder).toLatin1();
}

// The meta-object lists declared properties only, so a dynamic property counts as not writable.
bool canWriteProperty(const QObject* object, const QByteArray& name)
{
    const int index = object->metaObject()->indexOfProperty(name.constData());
    return index >= 0 && object->metaObject()->property(index).isWritable();
}

ComboSnapshot comboSnapshotOf(QComboBox* box)
{
    ComboSnapshot snapshot{box, widgetSettingsKey(box), false, {}, comboState(box)};
    if (auto* searchable = qobject_cast<SearchableComboBox*>(box)) {
        const QModelIndex current = searchable->currentSourceIndex();
        const int row = current.isValid() ? current.row() : -1;
        // Checks whether the row's own data leads back to it. If rows 0 and 2 hold equal data and
        // the lookup answers 0 while row 2 is selected, restoring by data would land on row 0, so
        // the index is kept instead.
        snapshot.byIndex =
            searchable->dataMode == 0 || comboIndexForValue(searchable, comboItemData(searchable, row)) != row;
        snapshot.index = current;
    }
    return snapshot;
}

// Whether the control shows the committed value.
bool controlTookValue(QWidget* control, const QString& remainder, const QVariant& value)
{
    if (auto* box = qobject_cast<QComboBox*>(control)) {
        if (remainder == QLatin1String("currentData")) {
            // Compares the rows that both values lead to, not the values themselves. The test for
            // row >= 0 matters: two values missing from the list would both give -1 and look like
            // a match.
            const int row = comboIndexForValue(box, value);
            return row >= 0 && row == comboIndexForValue(box, box->currentData(Qt::UserRole));
        }
        if (remainder == QLatin1String("currentIndex"))
            return box->currentIndex() == value.toInt();
        if (remainder == QLatin1String("currentText"))
            return box->currentText() == value.toString();
    }
    // The text must be acceptable to the edit and what it now holds must be storable, so an input
    // mask or validator can fail the commit here.
    if (auto* edit = qobject_cast<QLineEdit*>(control); edit != nullptr && remainder == QLatin1String("text"))
        return isAcceptableLineEditValue(edit, value) && isLineEditValueStorable(edit);
    const QVariant read = control->property(propertyNameOf(remainder).constData());
    if (!read.isValid())
        return false;
    // Converted to the type the control reports before comparing, so a committed "5" matches an
    // integer property reading 5. A value that can't be converted counts as not taken.
    QVariant converted = value;
    return converted.convert(read.metaType()) && converted == read;
}

} // namespace

// Checks that the target still describes what the editor shows and what the store holds. Any
// mismatch gives an invalid resolution; otherwise the result says whether the profile is the
// active one (0) or another (1).
SettingsController::EditTargetResolution
SettingsController::resolveEditTarget(const SettingsTreeModel::EditTarget& target) const
{
    if (profileSavingPaused_ || broker_ == nullptr || editor_.isNull() || activeProfile_.isEmpty())
        return {};
    if (!editor_->model()->isCurrentTarget(target))
        return {};
    QSettings* store = broker_->store();
    // The store must be the very object the target was made for, with no group open: QSettings
    // puts an open group in front of each key, and the values would land elsewhere.
    if (store == nullptr || store != target.settings.data() || !store->group().isEmpty())
        return {};
    const QString shown = editor_->shownProfile();
    if (target.rootGroup != broker_->profileGroup(shown))
        return {};
    const std::int32_t other = target.rootGroup == broker_->profileGroup(activeProfile_) ? 0 : 1;
    // A target made while its profile was inactive is refused once that profile has become active,
    // and the reverse, because the two take different routes through the commit.
    if (target.inactive != (other != 0))
        return {};
    // A profile deleted in the meantime must not come back through a save.
    if (other != 0 && !broker_->profileNames().contains(shown))
        return {};
    return {other, true};
}

SettingsController::EditTargetResolution
SettingsController::resolveEditTargetForCommit(const SettingsTreeModel::EditTarget& target) const
{
    const EditTargetResolution first = resolveEditTarget(target);
    // Without a hook nothing can have changed between two looks, so the first answer stands.
    if (!first.valid || !profileChangeReadinessHook_)
        return first;
    // The hook may flush the window's pending writes: the target is looked at again afterwards.
    if (profileChangeReadinessHook_(writeFailureNotice_, ProfileChangePreparation::AskOnly)
        != ProfileChangeReadiness::Proceed)
        return {};
    return resolveEditTarget(target);
}

// Turns the linked controls into settings keys, so that the link rules can be applied to stored
// maps without touching a control. Pairs with a destroyed control are left out.
std::vector<SettingsController::LinkedPairKeys> SettingsController::linkedPairKeys() const
{
    const auto valueKeyOf = [](QObject* control) {
        auto* widget = qobject_cast<QWidget*>(control);
        const QStringList names = persistedPropertyNames(control);
        if (widget == nullptr || names.isEmpty())
            return QString();
        // The first persisted property is taken as the one that carries the control's value.
        return widgetSettingsKey(widget) + QLatin1Char('/') + names.first();
    };
    std::vector<LinkedPairKeys> keys;
    for (const LinkedPair& pair : linkedPairs_) {
        if (!pair.linkBox.isNull() && !pair.first.isNull() && !pair.second.isNull())
            keys.push_back({valueKeyOf(pair.linkBox), valueKeyOf(pair.first), valueKeyOf(pair.second)});
    }
    return keys;
}

// Two numbers are compared by value, so an integer 2 and a double 2.0 agree; anything else uses
// the ordinary variant comparison.
bool SettingsController::sameLinkedValue(const QVariant& a, const QVariant& b)
{
    const bool numbers = metaTypeNumericClass(a.metaType()) != kNumericClassNone
        && metaTypeNumericClass(b.metaType()) != kNumericClassNone;
    return numbers ? variantsNumericallyEqual(a, b) : a == b;
}

// Where a link is on, overwrites the second value with the first: with link true, first 4 and
// second 7, second becomes 4. Pairs whose second key is not in the map are left alone, so no key
// is added.
void SettingsController::alignLinkedValues(ValueMap& values) const
{
    std::optional<ValueMap> factory;
    const auto effective = [&](const QString& key) {
        if (const auto it = values.constFind(key); it != values.cend())
            return *it;
        // Read at most once, and only when a key is missing from the given values.
        if (!factory)
            factory = broker_ != nullptr ? broker_->readGroupForWidgets(broker_->factoryGroup(), boundWidgets_, options_,
                                                                        QString())
                                         : ValueMap();
        return factory->value(key);
    };
    for (const LinkedPairKeys& pair : linkedPairKeys()) {
        if (!values.contains(pair.second))
            continue;
        const QVariant link = effective(pair.link);
        if (link.typeId() != QMetaType::Bool || !link.toBool())
            continue;
        QVariant shared;
        // If the first value doesn't fit the second control, the second keeps its own.
        if (valueFitsKey(pair.second, effective(pair.first), 1, &shared) && shared.isValid())
            values.insert(pair.second, shared);
    }
}

// Only the second of a pair qualifies, matching the direction in which alignLinkedValues copies.
bool SettingsController::takesLinkedValue(const QString& key) const
{
    const std::vector<LinkedPairKeys> pairs = linkedPairKeys();
    return std::any_of(pairs.cbegin(), pairs.cend(), [&key](const LinkedPairKeys& pair) { return pair.second == key; });
}

// Makes a commit respect linked pairs, or returns false to refuse it. It may add partner values to
// both converted and projected, so later steps must use the maps as they are after this call.
bool SettingsController::validateLinkedPairs(ValueMap& converted, const ValueMap& stored, const ValueMap& factory,
                                             ValueMap& projected) const
{
    for (const LinkedPairKeys& pair : linkedPairKeys()) {
        const bool firstCommitted = converted.contains(pair.first);
        const bool secondCommitted = converted.contains(pair.second);
        const bool linkCommitted = converted.contains(pair.link);
        if (!firstCommitted && !secondCommitted && !linkCommitted)
            continue;
        const QVariant link = lookUpOverBase(factory, projected, pair.link).value_or(QVariant());
        // A link that can't be read as a boolean refuses the commit, whereas alignLinkedValues
        // merely skips such a pair.
        if (link.typeId() != QMetaType::Bool)
            return false;
        if (!link.toBool())
            continue;
        // With both values given there is nothing to derive: they must agree.
        if (firstCommitted && secondCommitted) {
            if (!sameLinkedValue(converted.value(pair.first), converted.value(pair.second)))
                return false;
            continue;
        }
        const QVariant linkBefore = stored.value(pair.link);
        // A link that was missing or not a boolean counts as off before. Committing true over a
        // link already on changes nothing and leaves the pair as it is.
        const bool switchedOn = linkCommitted && !(linkBefore.typeId() == QMetaType::Bool && linkBefore.toBool());
        if (!firstCommitted && !secondCommitted && !switchedOn)
            continue;
        // The committed side leads. If only the link was switched on, the first leads: with first
        // 3 and second 8, second becomes 3.
        const QString& sharedKey = secondCommitted ? pair.second : pair.first;
        const QString& partnerKey = secondCommitted ? pair.first : pair.second;
        const QVariant shared = lookUpOverBase(factory, projected, sharedKey).value_or(QVariant());
        QVariant partnerValue;
        if (!shared.isValid() || !valueFitsKey(sharedKey, shared, 1, nullptr)
            || !valueFitsKey(partnerKey, shared, 1, &partnerValue))
            return false;
        // A linked pair moves together, as it does in the window: the partner takes the value too.
        converted.insert(partnerKey, partnerValue);
        // Both maps need the value: converted is what gets saved, projected is what the EQ and
        // range checks read afterwards.
        projected.insert(partnerKey, partnerValue);
    }
    return true;
}

// Nothing is written until the target, the fit of each value, the linked pairs, the EQ state and
// the controls' own limits have passed. Another profile is then saved directly; the active one
// goes through its controls, with a rollback. UnknownTarget means the target no longer matches,
// Refused that a value was not accepted or the save failed.
SettingsTreeModel::CommitResult SettingsController::commitEditorValues(const SettingsTreeModel::EditTarget& target,
                                                                       const ValueMap& values)
{
    const EditTargetResolution resolution = resolveEditTargetForCommit(target);
    if (!resolution.valid)
        return CommitResult::UnknownTarget;
    const KeyOwnerScope owners(*this);
    const bool other = resolution.isOtherProfile != 0;
    const int fitMode = other ? 1 : 0;

    ValueMap commit;
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        QVariant converted;
        // One unfit value refuses the whole commit, so a group is not left half changed. The
        // converted form is what goes on from here.
        if (!valueFitsKey(it.key(), it.value(), fitMode, &converted))
            return CommitResult::Refused;
        commit.insert(it.key(), converted);
    }

    const ValueMap stored = broker_->readGroupForWidgets(target.rootGroup, boundWidgets_, options_, QString());
    // The profile as it would look after the save. The checks below judge this whole state,
    // because a value may be valid only together with its neighbours.
    ValueMap projected = stored;
    for (auto it = commit.cbegin(); it != commit.cend(); ++it)
        projected.insert(it.key(), it.value());
    const ValueMap factory = broker_->readGroupForWidgets(broker_->factoryGroup(), boundWidgets_, options_, QString());
    // Must come before commitKeys is taken, so that partner values added here count as edited in
    // the EQ step.
    if (other && !validateLinkedPairs(commit, stored, factory, projected))
        return CommitResult::Refused;

    const QStringList commitKeys = commit.keys();
    ValueMap derived;
    if (!reconcileEqStateEdit(projected, stored, factory, QSet<QString>(commitKeys.cbegin(), commitKeys.cend()),
                              RestoreMode::Replace, resolution.isOtherProfile, derived))
        return CommitResult::Refused;
    // Derived values join the commit before the control checks, so they are tested, applied and
    // rolled back like the edited ones.
    for (auto it = derived.cbegin(); it != derived.cend(); ++it)
        commit.insert(it.key(), it.value());

    // Every control the commit reaches must take its values exactly.
    std::vector<QWidget*> ranged;
    std::vector<EqGraphView*> graphs;
    for (auto it = commit.cbegin(); it != commit.cend(); ++it) {
        const auto [control, remainder] = widgetForKey(it.key());
        // No control shows this key, so there are no limits to test; the value is still saved.
        if (control == nullptr)
            continue;
        // Several keys can belong to one control, which needs a single check against the projected
        // state.
        if (rangeKeysFor(control) && std::find(ranged.cbegin(), ranged.cend(), control) == ranged.cend())
            ranged.push_back(control);
        auto* graph = qobject_cast<EqGraphView*>(control);
        if (graph != nullptr && isPersistedProperty(graph, remainder)
            && std::find(graphs.cbegin(), graphs.cend(), graph) == graphs.cend())
            graphs.push_back(graph);
    }
    for (QWidget* control : ranged) {
        if (!controlAcceptsValues(control, options_, factory, projected, fitMode))
            return CommitResult::Refused;
    }
    for (EqGraphView* graph : graphs) {
        if (graph != eqStateControls_[1].data() && !eqGraphAcceptsValues(graph, factory, projected, other))
            return CommitResult::Refused;
    }

    // No control shows this profile's values, so there is nothing to apply or roll back.
    if (other) {
        return broker_->saveGroup(target.rootGroup, commit, {}, options_, {}, {}, std::nullopt, boundWidgets_,
                                  WidgetWriteIntent::WidgetSnapshot)
            ? CommitResult::Committed
            : CommitResult::Refused;
    }

    // The active profile: snapshots of everything the controls could lose.
    std::vector<QWidget*> targets;
    // Keeps each control once. The list grows again after the values are applied, and the save
    // receives it.
    const auto addTarget = [&targets](QWidget* control) {
        if (control != nullptr && std::find(targets.cbegin(), targets.cend(), control) == targets.cend())
            targets.push_back(control);
    };
    for (const QString& key : commit.keys())
        addTarget(widgetForKey(key).first);

    std::vector<RangeSnapshot> ranges;
    QSet<QObject*> snapshotTaken;
    // Keys that the range snapshots will put back. recordPrevious skips them, so the general
    // restore doesn't write a value before its limits are back.
    QSet<QString> covered;
    const auto takeRangeSnapshot = [&](QWidget* control) {
        if (control == nullptr || snapshotTaken.contains(control))
            return;
        // Marked before the test for a range record, so a control without one isn't looked up
        // again by the later loops.
        snapshotTaken.insert(control);
        const std::optional<RangeKeys> record = rangeKeysFor(control);
        if (!record)
            return;
        const QString widgetKey = widgetSettingsKey(control);
        const QByteArray valueProperty = record->valueProperty.toLatin1();
        RangeSnapshot snapshot{control, valueProperty, widgetKey + QLatin1Char('/') + record->valueProperty,
                               control->property(valueProperty.constData()), {}};
        covered.insert(snapshot.valueKey);
        for (const QString& name : record->related) {
            const QByteArray latin = name.toLatin1();
            // A property that can't be written stays out of covered too, so it isn't counted as
            // handled by this snapshot.
            if (!canWriteProperty(control, latin))
                continue;
            snapshot.constraints.append({latin, control->property(latin.constData())});
            covered.insert(widgetKey + QStringLiteral("/props/") + name);
        }
        ranges.push_back(std::move(snapshot));
    };
    for (QWidget* control : targets)
        takeRangeSnapshot(control);
    // Goes beyond the targets because applying one value can run handlers that change other
    // controls, and those have to be restored as well.
    for (auto it = controlKeyIndex_.cbegin(); it != controlKeyIndex_.cend(); ++it)
        takeRangeSnapshot(qobject_cast<QWidget*>(it.key()));
    for (QWidget* control : boundWidgets_)
        takeRangeSnapshot(control);

    std::vector<ComboSnapshot> combos;
    QSet<QObject*> comboTaken;
    const auto takeComboSnapshot = [&](QComboBox* box) {
        if (box != nullptr && !comboTaken.contains(box)) {
            comboTaken.insert(box);
            combos.push_back(comboSnapshotOf(box));
        }
    };
    // The combo boxes the commit writes, whatever keys the binding table lists for them: their
    // selection is only ever put back from a snapshot.
    for (QWidget* control : targets)
        takeComboSnapshot(qobject_cast<QComboBox*>(control));
    ValueMap previous;
    const auto recordPrevious = [&](QWidget* control, const QString& key, const QString& remainder) {
        // Must run before the values are applied; the first reading of a key is kept.
        if (!covered.contains(key) && !previous.contains(key))
            previous.insert(key, control->property(propertyNameOf(remainder).constData()));
    };
    for (auto it = controlKeyIndex_.cbegin(); it != controlKeyIndex_.cend(); ++it) {
        for (const QString& key : it.value()) {
            const auto [control, remainder] = widgetForKey(key);
            // Skips a key that now resolves to a different control, whose value would be recorded
            // under the wrong owner, and a key that names no property.
            if (control == nullptr || control != it.key() || remainder.isEmpty())
                continue;
            if (auto* box = qobject_cast<QComboBox*>(control)) {
                takeComboSnapshot(box);
            } else {
                recordPrevious(control, key, remainder);
            }
        }
    }
    for (const QString& key : commit.keys()) {
        const auto [control, remainder] = widgetForKey(key);
        if (control == nullptr || remainder.isEmpty())
            continue;
        // A combo box's selection has its own snapshot; only its further properties are recorded
        // here.
        if (qobject_cast<QComboBox*>(control) == nullptr || remainder.startsWith(kPropsPrefix))
            recordPrevious(control, key, remainder);
    }

    CommitResult result = CommitResult::Refused;
    bool saved = false;
    {
        const bool wasRestoring = std::exchange(restoring_, true);
        emit restoreScopeBegin(false, RestoreKind::ActiveProfileChange);
        std::vector<QObject*> sideEffects;
        // Collects the controls that change while the values are applied. The guard below is
        // declared after the vector and so runs before it is destroyed, which keeps
        // changeRecorder_ from pointing at a dead local.
        std::vector<QObject*>* earlierRecorder = std::exchange(changeRecorder_, &sideEffects);
        const auto endScope = qScopeGuard([this, earlierRecorder, wasRestoring] {
            changeRecorder_ = earlierRecorder;
            emit restoreScopeEnd(false);
            restoring_ = wasRestoring;
        });

        applyValuesToWidgets(commit);
        // Controls changed along the way join the targets, so the save is told about them too.
        for (QObject* changed : sideEffects)
            addTarget(qobject_cast<QWidget*>(changed));

        const bool allTaken = std::all_of(commit.keyValueBegin(), commit.keyValueEnd(), [this](const auto& entry) {
            const auto [control, remainder] = widgetForKey(entry.first);
            return control == nullptr || controlTookValue(control, remainder, entry.second);
        });
        if (allTaken) {
            // Handlers run by the new values may have switched the profile or the editor's view,
            // so the target is checked once more before the write. The readiness hook is not asked
            // again.
            const EditTargetResolution again = resolveEditTarget(target);
            if (!again.valid || again.isOtherProfile != 0) {
                result = CommitResult::UnknownTarget;
            } else {
                saved = broker_->saveGroup(target.rootGroup, commit, targets, options_, {}, {}, std::nullopt,
                                           boundWidgets_, WidgetWriteIntent::WidgetSnapshot);
                result = saved ? CommitResult::Committed : CommitResult::Refused;
            }
        }

        // Covers a value not taken, a lost target and a failed save alike, and runs while
        // restoring_ is still set. The order is combo selections, then plain properties, then
        // limits, then the values under those limits.
        if (!saved) {
            for (const ComboSnapshot& combo : combos) {
                if (combo.box.isNull() || qobject_cast<SearchableComboBox*>(combo.box.data()) != nullptr)
                    continue;
                applyValueToWidget(combo.widgetKey + QLatin1Char('/') + combo.state.key, combo.state.value);
                // A value that isn't in the list can't select a row, so the box goes back to
                // having no selection.
                if (combo.state.key == QLatin1String("currentData")
                    && comboIndexForValue(combo.box, combo.state.value) < 0)
                    combo.box->setCurrentIndex(-1);
            }
            // A second pass, so searchable boxes are set only after the plain ones are back and
            // any handlers those ran have finished.
            for (const ComboSnapshot& combo : combos) {
                auto* searchable = qobject_cast<SearchableComboBox*>(combo.box.data());
                if (searchable == nullptr)
                    continue;
                if (combo.byIndex) {
                    searchable->setCurrentSourceIndex(combo.index);
                    // Setting an invalid variant removes a dynamic property, so no pending
                    // selection is left to replace the restored row.
                    searchable->setProperty(kSettingsPendingCurrentDataProperty, QVariant());
                } else {
                    applyValueToWidget(combo.widgetKey + QLatin1Char('/') + combo.state.key, combo.state.value);
                }
            }
            applyValuesToWidgets(previous);
            for (const RangeSnapshot& snapshot : ranges) {
                if (snapshot.control.isNull())
                    continue;
                // Limits go back before values. If the range was 0 to 100 with value 80 and the
                // commit cut the maximum to 50, writing 80 first would be clamped to 50.
                for (const auto& [name, value] : snapshot.constraints) {
                    if (snapshot.control->property(name.constData()) != value)
                        snapshot.control->setProperty(name.constData(), value);
                }
            }
            // A separate loop, so the limits of all controls are back before any value is written.
            // Values that already match are not written again.
            for (const RangeSnapshot& snapshot : ranges) {
                if (!snapshot.control.isNull()
                    && snapshot.control->property(snapshot.valueProperty.constData()) != snapshot.value)
                    applyValueToWidget(snapshot.valueKey, snapshot.value);
            }
        }
    }

    // Saved keys stop counting as edited, so onEditorValuesEdited may write them to the controls
    // again. After a failed save they keep their mark.
    if (saved && target.rootGroup == eqEditGroup_ && !eqStateControls_[1].isNull()) {
        for (const QString& key : commit.keys())
            eqEditedKeys_.remove(key);
    }
    return result;
}

// Handles two events: reverted edits only update the EQ bookkeeping, while other changes are
// carried to the controls. Signals from an editor that is not the current one are ignored.
void SettingsController::onEditorValuesEdited(SettingsEditorWidget* editor, const QString& rootGroup,
                                              const QVariantMap& values, SettingsTreeModel::ChangeKind kind)
{
    if (editor == nullptr || editor != editor_.data())
        return;
    if (kind == SettingsTreeModel::ChangeKind::Reverted) {
        // Edits no longer pending stop counting as EQ edits of the profile.
        if (rootGroup != eqEditGroup_)
            return;
        const auto pending = editor->model()->pendingEditsSnapshot().groups.value(rootGroup);
        for (auto it = values.cbegin(); it != values.cend(); ++it) {
            // A key may be reverted and yet still have a pending edit; it then keeps its serial.
            if (!pending.contains(it.key()))
                eqEditSerials_.remove(it.key());
        }
        return;
    }
    // Committed values reach the controls that show them.
    if (!editorShowsGroup(rootGroup))
        return;
    // Only Closing stops the update. Other answers let it go on, unlike a commit, which needs
    // Proceed.
    if (askProfileChangeReadinessHook(ProfileChangePreparation::AskOnly) == ProfileChangeReadiness::Closing)
        return;
    // For the EQ edit group, keys marked as edited are passed over, so the editor's values don't
    // replace an edit still held in the controls.
    const bool skipEqEdited = rootGroup == eqEditGroup_;
    const KeyOwnerScope owners(*this);
    runInRestoreScope(RestoreKind::ActiveProfileChange, [&] {
        for (auto it = values.cbegin(); it != values.cend(); ++it) {
            if (!(skipEqEdited && eqEditedKeys_.contains(it.key())))
                applyValueToWidget(it.key(), it.value());
        }
    });
}
