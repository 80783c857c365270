// Edit tracking and linked controls: which change of a bound control is a user edit, saving it
// into the active profile, and the linked pairs.

#include "settings/settings_controller.h"

#include "settings/store/line_edit_values.h"
#include "settings/store/widget_settings_keys.h"
#include "settings/store/widget_value_coercion.h"
#include "settings/store/widget_value_properties.h"
#include "ui/eq_editor/eq_graph_view.h"
#include "ui/settings_editor/settings_editor_widget.h"
#include "ui/widgets/searchable_combo_box.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QScopeGuard>
#include <QSpinBox>
#include <QTabWidget>
#include <QTimer>

#include <algorithm>
#include <utility>

namespace {

// A control with this role is announced when it changes but is not saved by handleControlChanged.
constexpr int kRoleAnnounceOnly = 1;
// Passed for a change of value, through dispatchControlChange.
constexpr int kTriggerValueChange = 0;
// Passed for a combo box's activated signal, which Qt also sends when the user picks the entry
// that was already current.
constexpr int kTriggerActivated = 1;

// The stored value of a key when it fits the widget's property; nothing otherwise.
std::optional<QVariant> acceptedStoredValue(SettingsBroker& broker, QWidget* widget, const QString& fullKey,
                                            const QString& name)
{
    const QVariant stored = broker.value(fullKey);
    if (!stored.isValid())
        return std::nullopt;
    // A stored value that cannot be coerced gives nothing, just like a missing one, so callers go
    // on to their next source in both cases.
    return coerceWidgetValue(widget, name, stored, CoercionMode::FromStorage);
}

} // namespace

// May be called again after more controls are bound: watchControl skips those it already watches,
// so no signal is connected twice.
void SettingsController::watchBoundControls()
{
    for (QWidget* widget : boundWidgets_)
        watchControl(widget);
}

// Chooses the signals by control type and keeps each connection under the control, so that
// unwatchControl can remove exactly these. A control of a type not handled here is still marked as
// watched, which applyProgrammaticEdit relies on when it decides whether to save.
void SettingsController::watchControl(QObject* control)
{
    if (control == nullptr || watchedControls_.contains(control))
        return;
    watchedControls_.insert(control);
    QList<QMetaObject::Connection>& connections = watchConnections_[control];
    // The pointer serves only as a key here. Without this removal, a new control created at the
    // same address would be taken for one already watched.
    connections.append(connect(control, &QObject::destroyed, this, [this, control] {
        watchedControls_.remove(control);
        watchConnections_.remove(control);
    }));

    const auto dispatch = [this, control] { dispatchControlChange(control); };
    if (auto* box = qobject_cast<QCheckBox*>(control)) {
        // This box and the spin box excluded below are EQ-state controls. They stay marked as
        // watched but, like the graph, have no value signal connected here.
        if (box != eqStateControls_[2].data())
            connections.append(connect(box, &QCheckBox::toggled, this, dispatch));
    } else if (auto* spin = qobject_cast<QSpinBox*>(control)) {
        if (spin != eqStateControls_[0].data())
            connections.append(connect(spin, &QSpinBox::valueChanged, this, dispatch));
    } else if (auto* doubleSpin = qobject_cast<QDoubleSpinBox*>(control)) {
        connections.append(connect(doubleSpin, &QDoubleSpinBox::valueChanged, this, dispatch));
    } else if (auto* combo = qobject_cast<QComboBox*>(control)) {
        // Index changes take their own route, so that onComboIndexChanged can note them before the
        // activated signal arrives.
        connections.append(
            connect(combo, &QComboBox::currentIndexChanged, this, [this, control] { onComboIndexChanged(control); }));
        // A searchable box's text is its search field, never its value.
        if (combo->isEditable() && qobject_cast<SearchableComboBox*>(combo) == nullptr)
            connections.append(connect(combo, &QComboBox::currentTextChanged, this, dispatch));
        connections.append(connect(combo, &QComboBox::activated, this,
                                   [this, control] { handleControlChanged(control, kTriggerActivated); }));
    } else if (qobject_cast<EqGraphView*>(control) != nullptr) {
        // Saved with the other EQ-state controls, on the main window's schedule.
    } else if (auto* edit = qobject_cast<QLineEdit*>(control)) {
        // Qt sends editingFinished on Return or when focus is lost, not on each keystroke. Text
        // that is not storable goes no further, so the profile keeps its last value.
        connections.append(connect(edit, &QLineEdit::editingFinished, this, [this, control] {
            if (isLineEditValueStorable(control))
                dispatchControlChange(control);
        }));
    } else if (auto* tabs = qobject_cast<QTabWidget*>(control)) {
        connections.append(connect(tabs, &QTabWidget::currentChanged, this, dispatch));
    }
}

// Taking the list out also drops the destroyed connection, and clearing the mark lets watchControl
// connect the control again later.
void SettingsController::unwatchControl(QObject* control)
{
    for (const QMetaObject::Connection& connection : watchConnections_.take(control))
        disconnect(connection);
    watchedControls_.remove(control);
}

void SettingsController::dispatchControlChange(QObject* control)
{
    // A link box's toggle reaches the profile through applyLinkToggle.
    if (qobject_cast<QCheckBox*>(control) != nullptr && !controlsLinkedBy(control).isEmpty())
        return;
    handleControlChanged(control, kTriggerValueChange);
}

void SettingsController::onComboIndexChanged(QObject* combo)
{
    // While a search is active the index moves without a choice being made, so nothing is
    // remembered or saved.
    if (auto* searchable = qobject_cast<SearchableComboBox*>(combo); searchable != nullptr && searchable->searchActive)
        return;
    // Remembered for the rest of this pass of the event loop, so that the activated signal that
    // follows the same choice saves nothing more.
    comboIndexChanged_.insert(combo);
    // A zero timer fires once control is back in the event loop, after the handlers of the current
    // choice have run. The pointer is only removed from the set, not followed, so the box may be
    // gone by then.
    QTimer::singleShot(0, this, [this, combo] { comboIndexChanged_.remove(combo); });
    dispatchControlChange(combo);
}

// Passes the change through a series of gates whose order matters: record it, stop during a
// restore, stop for a linked control, stop for an announce-only role, then save or note it as held
// back, and finally announce it.
void SettingsController::handleControlChanged(QObject* control, int trigger)
{
    // Recording comes before the restore check, so changes made by code inside a restore are
    // caught as well. Each control is listed once, in the order of its first change.
    if (changeRecorder_ != nullptr && control != nullptr
        && std::find(changeRecorder_->cbegin(), changeRecorder_->cend(), control) == changeRecorder_->cend())
        changeRecorder_->push_back(control);
    // Values set by code reach this point through the same signals as user edits; without this
    // return, applying a profile would write it straight back.
    if (restoring_)
        return;
    // While the link is on, a change to either control of the pair belongs to applyLinkedChange,
    // which can save both together with the box.
    if (QAbstractButton* linkBox = linkBoxOf(control); linkBox != nullptr && linkBox->isChecked())
        return;
    // Without a control there is no key to save or announce, but the crash context may still have
    // changed.
    if (control == nullptr) {
        emit crashContextNeedsRefresh();
        return;
    }
    if (controlRoles_.value(control, 0) == kRoleAnnounceOnly) {
        announceChangedWidgets({control});
        return;
    }

    if (broker_ != nullptr && !activeProfile_.isEmpty() && !profileSavingPaused_) {
        const QString group = broker_->profileGroup(activeProfile_);
        QAbstractButton* uncheckedLinkBox = linkBoxOf(control);
        if (uncheckedLinkBox != nullptr && uncheckedLinkBox->isChecked())
            uncheckedLinkBox = nullptr;
        QWidget* extraLinkBox = nullptr;
        QStringList pendingKeys;
        // Pending editor values concern this change only while the editor shows the active
        // profile's group; for another group they are left alone.
        if (editorShowsGroup(group)) {
            const QMap<QString, QVariant> pending = editor_->model()->pendingValues();
            for (auto it = pending.cbegin(); it != pending.cend(); ++it) {
                const auto [owner, property] = widgetForKey(it.key());
                if (owner == control)
                    pendingKeys.append(it.key());
                // Unchecking the box in the editor is what this change completes: both go together.
                if (uncheckedLinkBox != nullptr && owner == uncheckedLinkBox && property == QLatin1String("checked")) {
                    const std::optional<QVariant> checked =
                        coerceWidgetValue(owner, property, it.value(), CoercionMode::FromStorage);
                    // Only a pending uncheck is taken along. A pending value that reads as
                    // checked, or cannot be read, stays in the editor.
                    if (checked && !checked->toBool()) {
                        pendingKeys.append(it.key());
                        extraLinkBox = owner;
                    }
                }
            }
        }
        auto* combo = qobject_cast<QComboBox*>(control);
        // Picking the current entry again saves only for boxes that ask for it through this
        // property, and only if the index did not change in the same pass.
        const bool reactivated = trigger == kTriggerActivated && combo != nullptr
            && combo->property("saveOnReactivation").toBool() && !comboIndexChanged_.contains(control);
        // A combo box with pending editor edits is saved on activated, not on the index change.
        const bool save = !pendingKeys.isEmpty() ? !(combo != nullptr && trigger != kTriggerActivated)
                                                 : (trigger == kTriggerValueChange || reactivated);
        if (save) {
            // Taken before the save, so that what is dropped afterwards is what was pending at
            // this moment.
            const QHash<QString, qint64> superseded =
                editor_.isNull() ? QHash<QString, qint64>() : editor_->pendingKeysAmong(pendingKeys);
            std::vector<QWidget*> controls;
            if (auto* widget = qobject_cast<QWidget*>(control))
                controls.push_back(widget);
            if (extraLinkBox != nullptr)
                controls.push_back(extraLinkBox);
            bool ok = false;
            if (broker_ != nullptr && !controls.empty()) {
                // Has to be asked before saving, since a successful save may be what creates the
                // profile. Only a newly stored name is queued.
                const bool existed = profileNameStored(activeProfile_);
                ok = broker_->saveProfile(activeProfile_, boundWidgets_, options_, {}, {}, std::nullopt, controls);
                if (ok && !existed)
                    queueSimRecord(activeProfile_);
            }
            const QStringList keys = settingsKeysOf(group, controls);
            // A refused save is reported too, with the same keys, so listeners learn that the
            // change did not reach the profile.
            if (!keys.isEmpty())
                emit settingsWriteResult(keys, ok ? SettingsTreeModel::CommitResult::Committed
                                                  : SettingsTreeModel::CommitResult::Refused);
            // Pending edits go only once their replacement is stored. The group is tested again
            // because slots connected to the signal above may have switched the editor; a
            // non-empty set also means the editor existed when it was taken.
            if (ok && !superseded.isEmpty() && editorShowsGroup(group))
                editor_->dropPendingKeys(superseded);
        }
    } else if (broker_ != nullptr && !activeProfile_.isEmpty()) {
        // Reached while saving is paused: the change is noted instead of written.
        noteHeldBackEdit(control);
    }
    announceChangedWidgets({control});
}

// The keys come from controlKeyIndex_, and a control without an entry adds none. The crash context
// is refreshed even when there are no keys to report.
void SettingsController::announceChangedWidgets(const QSet<QObject*>& controls)
{
    QStringList keys;
    for (QObject* control : controls)
        keys.append(controlKeyIndex_.value(control));
    if (!keys.isEmpty())
        emit widgetKeysShouldRefresh(keys);
    emit crashContextNeedsRefresh();
}

// Runs the change with restoring_ set, so the signals it causes save nothing one by one, then
// saves the given controls in a single snapshot. Saved is also the result when no save was due,
// such as inside a restore or for an origin that is not watched.
SettingsController::SaveResult SettingsController::applyProgrammaticEdit(const QSet<QObject*>& controls,
                                                                         QObject* origin,
                                                                         const std::function<void()>& change)
{
    if (origin == nullptr || !change)
        return SaveResult::NotSaved;
    // Must be read before the flag is raised below; afterwards it would always come out false.
    const bool saveAfterwards = !restoring_ && watchedControls_.contains(origin);
    {
        // The inner block ends before the snapshot, so the flag is back at its earlier value by
        // then. Keeping the old value rather than clearing it lets an edit nested in a restore
        // leave that restore in force.
        const bool wasRestoring = std::exchange(restoring_, true);
        const auto restore = qScopeGuard([this, wasRestoring] { restoring_ = wasRestoring; });
        change();
    }
    SaveResult result = SaveResult::Saved;
    if (saveAfterwards) {
        QSet<QWidget*> widgets;
        for (QObject* control : controls) {
            if (auto* widget = qobject_cast<QWidget*>(control))
                widgets.insert(widget);
        }
        result = saveProfileSnapshot(widgets, SnapshotScope::RequestedWidgets, PendingCommitPolicy::OverwritePending,
                                     std::nullopt, SnapshotEqTreatment::IncludeEqState);
    }
    announceChangedWidgets(controls);
    return result;
}

// The guards unwind in reverse order: restoreScopeEnd is emitted while restoring_ is still set,
// and only then does the flag return to its earlier value. Listeners that change controls on that
// signal therefore still save nothing. Nested scopes each emit their own pair of signals.
void SettingsController::runInRestoreScope(RestoreKind kind, const std::function<void()>& action)
{
    if (!action)
        return;
    const bool wasRestoring = std::exchange(restoring_, true);
    const auto restore = qScopeGuard([this, wasRestoring] { restoring_ = wasRestoring; });
    emit restoreScopeBegin(false, kind);
    const auto end = qScopeGuard([this] { emit restoreScopeEnd(false); });
    action();
}

void SettingsController::addLinkedPair(QAbstractButton* linkBox, QWidget* first, QWidget* second)
{
    if (linkBox == nullptr || first == nullptr || second == nullptr)
        return;
    // A control added again moves to the newer box, since insert replaces the entry. The older
    // pair stays in the list, and controlsLinkedBy filters it.
    linkBoxes_.insert(first, linkBox);
    linkBoxes_.insert(second, linkBox);
    linkedPairs_.push_back(LinkedPair{linkBox, first, second});
}

QAbstractButton* SettingsController::linkBoxOf(QObject* control) const
{
    QObject* linkBox = linkBoxes_.value(control);
    if (linkBox == nullptr)
        return nullptr;
    // linkBoxes holds plain pointers; the pairs' guarded ones say whether the box still lives.
    for (const LinkedPair& pair : linkedPairs_) {
        // Only addresses are compared until a live pair matches. A destroyed box leaves its guard
        // null, so the stale pointer is never cast.
        if (pair.linkBox.data() == linkBox)
            return qobject_cast<QAbstractButton*>(linkBox);
    }
    return nullptr;
}

// An empty result is how callers tell an ordinary box from a link box.
QSet<QObject*> SettingsController::controlsLinkedBy(QObject* linkBox) const
{
    QSet<QObject*> controls;
    if (linkBox == nullptr)
        return controls;
    for (const LinkedPair& pair : linkedPairs_) {
        if (pair.linkBox.data() != linkBox)
            continue;
        for (QObject* control : {pair.first.data(), pair.second.data()}) {
            // A control a later pair took over belongs to that pair's box.
            if (control != nullptr && linkBoxes_.value(control) == linkBox)
                controls.insert(control);
        }
    }
    return controls;
}

// Expects the box to be in its new state already, as isChecked is read as the outcome of the
// toggle. When it returns early with NotSaved, the change has not been run.
SettingsController::SaveResult SettingsController::applyLinkToggle(QAbstractButton* linkBox,
                                                                   const std::function<void()>& change)
{
    if (linkBox == nullptr || !change)
        return SaveResult::NotSaved;
    QSet<QObject*> controls = controlsLinkedBy(linkBox);
    if (controls.isEmpty())
        return SaveResult::NotSaved;
    // A profile of the released layout held the pair only as unchecked under the released key;
    // unlinking it now must not store values the profile never differed in.
    if (!linkBox->isChecked() && !restoring_ && !profileSavingPaused_ && watchedControls_.contains(linkBox)
        && linkStateOnlyUnderReleasedKey(linkBox, activeProfile_))
        removeUnchangedLinkedControls(controls, broker_->profileGroup(activeProfile_), broker_->factoryGroup());
    // Added after the pruning, so the box's new state is saved even when both controls have
    // dropped out of the set.
    controls.insert(linkBox);
    return applyProgrammaticEdit(controls, linkBox, change);
}

SettingsController::SaveResult SettingsController::applyLinkedChange(QObject* changed, QObject* partner,
                                                                     const std::function<void()>& change)
{
    QAbstractButton* linkBox = linkBoxOf(changed);
    // Both controls must hang on the same checked box. Otherwise the change is not run at all, and
    // the caller has to handle the controls separately.
    if (linkBox == nullptr || !linkBox->isChecked() || linkBoxOf(partner) != linkBox)
        return SaveResult::NotSaved;
    // Here the profile's only record of the link is an unchecked state under the older key, so the
    // save covers just the changed control and leaves out the box and its partner.
    if (!restoring_ && !profileSavingPaused_ && watchedControls_.contains(changed)
        && linkStateOnlyUnderReleasedKey(linkBox, activeProfile_))
        return applyProgrammaticEdit({changed}, changed, change);
    return applyProgrammaticEdit({linkBox, changed, partner}, changed, change);
}

// Erases from the set the controls whose present values match their reference and returns how many
// went. One differing property is enough to keep a control; an object that is not a widget is
// erased.
qint64 SettingsController::removeUnchangedLinkedControls(QSet<QObject*>& controls, const QString& profileGroup,
                                                         const QString& factoryGroup)
{
    qint64 removed = 0;
    for (auto it = controls.begin(); it != controls.end();) {
        auto* widget = qobject_cast<QWidget*>(*it);
        const QStringList names = persistedPropertyNames(widget);
        bool differs = false;
        if (widget != nullptr && broker_ != nullptr) {
            const QString prefix = widgetSettingsKey(widget) + QLatin1Char('/');
            for (const QString& name : names) {
                const QString key = prefix + name;
                // The reference is looked for in the profile, then in the factory group, then
                // among the factory values in memory. A stored value that does not fit counts as
                // missing and lets the next source answer.
                std::optional<QVariant> reference =
                    acceptedStoredValue(*broker_, widget, profileGroup + QLatin1Char('/') + key, name);
                if (!reference)
                    reference = acceptedStoredValue(*broker_, widget, factoryGroup + QLatin1Char('/') + key, name);
                if (!reference)
                    reference = inMemoryFactoryValues_.value(key);
                const QVariant present = widget->property(name.toUtf8().constData());
                // With no reference anywhere there is nothing to differ from, so the property does
                // not keep the control.
                if (!reference->isValid() || *reference == present)
                    continue;
                if (auto* box = qobject_cast<QDoubleSpinBox*>(widget)) {
                    // A difference the box cannot show is no difference.
                    QDoubleSpinBox scratch;
                    // Decimals and range must be set before the value, because setValue rounds and
                    // clamps by them. With two decimals, a stored 0.123 becomes 0.12 and equals a
                    // box showing 0.12; with the default range, a stored 150 would be cut to
                    // 99.99.
                    scratch.setDecimals(box->decimals());
                    scratch.setRange(box->minimum(), box->maximum());
                    scratch.setValue(resolveStoredZero(box, reference->toDouble()));
                    if (scratch.value() == box->value())
                        continue;
                }
                differs = true;
                break;
            }
        }
        if (differs) {
            ++it;
        } else {
            // erase returns the next element, so the iterator must not be advanced again.
            it = controls.erase(it);
            ++removed;
        }
    }
    return removed;
}

// True only when the current key holds no usable state and the first older key that does says
// unchecked. A checked state under the older key gives false.
bool SettingsController::linkStateOnlyUnderReleasedKey(QObject* linkBox, const QString& profileName) const
{
    auto* box = qobject_cast<QWidget*>(linkBox);
    if (broker_ == nullptr || profileName.isEmpty() || box == nullptr)
        return false;
    const QString settingsKey = box->property("settings.key").toString();
    const QString group = broker_->profileGroup(profileName) + QLatin1Char('/');
    const QString checked = QStringLiteral("checked");
    const QString key = widgetSettingsKey(box) + QLatin1Char('/') + checked;
    if (acceptedStoredValue(*broker_, box, group + key, checked))
        return false;
    // The newest older key that holds a valid state decides.
    for (const ReleasedControlGroup& entry : options_.releasedGroups) {
        if (entry.settingsKey != settingsKey)
            continue;
        // Swaps the front of the key and keeps its tail: with settings key "a/b" and released
        // prefix "old/b", "a/b/checked" becomes "old/b/checked".
        const QString releasedKey = entry.releasedPrefix + key.mid(settingsKey.size());
        if (const std::optional<QVariant> released = acceptedStoredValue(*broker_, box, group + releasedKey, checked))
            return !released->toBool();
    }
    return false;
}

bool SettingsController::linkedControlRestorable(QObject* control, const QString& group, const QString& profileName,
                                                 QHash<QObject*, bool>& cache) const
{
    QAbstractButton* linkBox = linkBoxOf(control);
    if (linkBox == nullptr)
        return true;
    // The answer is kept per link box, so both controls of a pair share one lookup. The cache does
    // not record the profile name and must not be reused for another profile.
    auto cached = cache.find(linkBox);
    if (cached == cache.end())
        cached = cache.insert(linkBox, linkStateOnlyUnderReleasedKey(linkBox, profileName));
    if (!*cached)
        return true;
    // The pair was unlinked only under the released key: a control is restored from this group
    // only when the group holds every one of its values.
    auto* widget = qobject_cast<QWidget*>(control);
    if (widget == nullptr || broker_ == nullptr)
        return false;
    const QString prefix = group + QLatin1Char('/') + widgetSettingsKey(widget) + QLatin1Char('/');
    const QStringList names = persistedPropertyNames(widget);
    // One missing or unfit value is enough to refuse the control, which prevents a half-restored
    // state. A control with no persisted properties passes.
    return std::all_of(names.cbegin(), names.cend(), [this, widget, &prefix](const QString& name) {
        return acceptedStoredValue(*broker_, widget, prefix + name, name).has_value();
    });
}
