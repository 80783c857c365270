// Having a profile in use: bringing the profile store up at start, applying a profile's values
// over the factory values, making a profile the active one and remembering it.

#include "settings/settings_controller.h"

#include "app/core/logger.h"
#include "settings/profile_names.h"
#include "settings/store/settings_fallback_guard.h"
#include "settings/store/stored_profile_name.h"
#include "settings/store/widget_settings_keys.h"
#include "settings/store/widget_value_properties.h"
#include "ui/settings_editor/settings_editor_widget.h"

#include <QScopeGuard>
#include <QSignalBlocker>
#include <QTabWidget>

#include <algorithm>
#include <iterator>
#include <utility>

namespace {

// Gets a profile into use at start and moves between profiles afterwards. initializeProfiles picks
// a name through chooseStartProfile and then either applies that profile or saves a new one from
// the bound controls. activateProfile and reloadActiveProfile load stored values through
// applyProfile, which lays the profile's values over the factory layer. The reload and telemetry
// entry points turn back while restoring_ is set, so a handler reacting to one restore can't start
// another through them. rememberLastProfile writes the name that chooseStartProfile looks up first
// at the next start.
const QString kRuntimeGroup = QStringLiteral("Runtime");
const QString kLastProfileKey = QStringLiteral("LastProfile");

} // namespace

QString SettingsController::initializeProfiles(const QString& preferred)
{
    using CommitResult = SettingsTreeModel::CommitResult;
    // The locals unwind in reverse: the batch ends first, then restoreScopeEnd goes out, and
    // restoring_ returns to its earlier value last. Putting back the earlier value instead of
    // false keeps an enclosing restore marked as running.
    const bool wasRestoring = std::exchange(restoring_, true);
    const auto restore = qScopeGuard([this, wasRestoring] { restoring_ = wasRestoring; });
    emit restoreScopeBegin(true, RestoreKind::Replacement);
    const auto end = qScopeGuard([this] { emit restoreScopeEnd(true); });
    SimRecordBatch batch(*this);

    preferredProfile_ = preferred.trimmed();
    // Without a broker nothing can be read or saved, so the name is taken as given and
    // profileActivated is not emitted.
    if (broker_ == nullptr) {
        activeProfile_ = preferred;
        return activeProfile_;
    }

    if (!boundWidgets_.empty()) {
        const bool captured = broker_->captureFactoryFromSelected(boundWidgets_, options_);
        // Emptied whether or not the capture worked. Entries are present only after a refused
        // capture, and applyProfile falls back on them for controls whose factory layer can't be
        // used.
        inMemoryFactoryValues_.clear();
        if (!captured) {
            const QVariantMap values = SettingsBroker::captureWidgets(boundWidgets_, options_);
            for (auto it = values.cbegin(); it != values.cend(); ++it)
                inMemoryFactoryValues_.insert(it.key(), it.value());
        }
        emit settingsWriteResult({broker_->factoryGroup()}, captured ? CommitResult::Committed : CommitResult::Refused);
        carryReleasedProfiles();
    }
    // Comes before the names are read, so that any profile the import stores is in the list below.
    runInstalledProfileImport();

    const QStringList names = sanitizedProfileNames(broker_->profileNames());
    for (const QString& name : names)
        queueSimRecord(name);

    // An empty store gives no choice, so preferred is used. With no names and preferred "Default",
    // name becomes "Default", isn't in the list, and is saved below from what the controls show.
    const QString chosen = chooseStartProfile(names, preferred);
    const QString name = chosen.isEmpty() ? preferred : chosen;
    if (names.contains(name)) {
        applyProfile(name, boundWidgets_, options_);
    } else if (!boundWidgets_.empty()) {
        // Asked before the save, which would change the answer. A name can be stored and still be
        // absent from the sanitized list; such a profile gets no new sim record here.
        const bool existed = profileNameStored(name);
        // A new profile takes its sim record in the same commit (the record made at the end of the
        // batch then finds it made): each commit rewrites and syncs the whole store file.
        const std::optional<SettingsBroker::SubtreeReplacement> record =
            existed ? std::nullopt : simRecordUpdate(name);
        const bool ok = broker_->saveProfile(name, boundWidgets_, options_, {}, {}, record, boundWidgets_);
        if (ok && !existed)
            queueSimRecord(name);
        const QStringList keys = settingsKeysOf(broker_->profileGroup(name), boundWidgets_);
        if (!keys.isEmpty())
            emit settingsWriteResult(keys, ok ? CommitResult::Committed : CommitResult::Refused);
        if (!ok)
            logWarning("Failed to save profile {} during initialization", name);
    }

    // The name becomes active even if the save above was refused; that failure is only reported
    // and logged.
    activeProfile_ = name;
    rememberLastProfile();
    if (activeProfile_.isEmpty())
        activeProfile_ = preferred;
    queueSimRecord(activeProfile_);
    emit profileActivated(activeProfile_);
    return activeProfile_;
}

// Tries the remembered name, then preferred, then the first in the list. With names A and B,
// preferred B and a remembered C that is gone, the answer is B. An empty list gives an empty
// string, which the caller replaces.
QString SettingsController::chooseStartProfile(const QStringList& names, const QString& preferred) const
{
    if (names.isEmpty())
        return {};
    QSettings* store = broker_ != nullptr ? broker_->store() : nullptr;
    if (store == nullptr)
        return names.contains(preferred) ? preferred : names.first();
    QString last;
    {
        const SettingsFallbackGuard fallbacks(store, options_.fallbackMode);
        // preferred doubles as the default, so a store without a remembered name goes straight to
        // it.
        last = store->value(kRuntimeGroup + QLatin1Char('/') + kLastProfileKey, preferred).toString();
    }
    if (names.contains(last))
        return last;
    if (names.contains(preferred))
        return preferred;
    return names.first();
}

// Sorts the controls into those that may take profile values and those that may take factory
// values, then loads the factory list before the profile list so that profile values win. The
// result tells only whether the EQ state was usable: on false the other controls have still been
// loaded.
bool SettingsController::applyProfile(const QString& name, const std::vector<QWidget*>& widgets,
                                      const SettingsOptions& options)
{
    const QSet<QWidget*> eqControls = eqStateWidgets();
    bool eqValid = true;
    if (std::any_of(widgets.cbegin(), widgets.cend(),
                    [&eqControls](QWidget* widget) { return eqControls.contains(widget); })) {
        // The check reads only the EQ controls' keys: the groups are read for those controls alone,
        // not worked out for every bound control a second time before the restore reads them, and
        // the other controls' keys are dropped before they are worked out at all.
        std::vector<QWidget*> eqBound;
        // Drawn from boundWidgets_ and not from the widgets passed in, so the check sees the whole
        // EQ state even when only some controls are being applied.
        std::copy_if(boundWidgets_.cbegin(), boundWidgets_.cend(), std::back_inserter(eqBound),
                     [&eqControls](QWidget* widget) { return eqControls.contains(widget); });
        QStringList eqKeys;
        for (QWidget* widget : eqControls)
            eqKeys.append(widgetSettingsKey(widget));
        const QVariantMap profile = broker_->readGroupUnderKeys(broker_->profileGroup(name), eqKeys, eqBound, options_);
        const QVariantMap factory = broker_->readGroupUnderKeys(broker_->factoryGroup(), eqKeys, eqBound, options_);
        eqValid = eqStateValuesApplicable(factory, profile, 0);
    }

    QHash<QObject*, bool> cache;
    const QString profileGroup = broker_->profileGroup(name);
    const QString factoryGroup = broker_->factoryGroup();
    std::vector<QWidget*> fromProfile;
    std::vector<QWidget*> fromFactory;
    for (QWidget* widget : widgets) {
        // The two tests are independent, and a control usable in both layers goes into both lists.
        // If the EQ state is invalid, all EQ controls are kept out of the profile list together,
        // so they don't end up with a mix of profile and factory values.
        if (linkedControlRestorable(widget, profileGroup, name, cache) && (eqValid || !eqControls.contains(widget)))
            fromProfile.push_back(widget);
        if (linkedControlRestorable(widget, factoryGroup, name, cache)) {
            fromFactory.push_back(widget);
            continue;
        }
        // The factory layer is not the reference for this control: take the values kept in memory.
        const QSignalBlocker blocker(widget);
        const QString prefix = widgetSettingsKey(widget) + QLatin1Char('/');
        for (const QString& property : persistedPropertyNames(widget)) {
            // Properties without a remembered value keep what the control shows now.
            if (const auto it = inMemoryFactoryValues_.constFind(prefix + property); it != inMemoryFactoryValues_.cend())
                widget->setProperty(property.toLatin1().constData(), *it);
        }
    }

    // Factory values are only the layer underneath, so their signals are blocked whatever the
    // caller's options say. Otherwise handlers would react to a value that the profile replaces a
    // moment later.
    SettingsOptions factoryOptions = options;
    factoryOptions.blockSignalsOnRestore = true;
    const LoadReport factoryReport = broker_->loadFactoryProfile(fromFactory, factoryOptions);
    const LoadReport profileReport = broker_->loadProfile(name, fromProfile, options);
    // An empty control list restores nothing by nature and is not worth a warning.
    if (!widgets.empty() && factoryReport.restoredCount == 0 && profileReport.restoredCount == 0)
        logWarning("Failed to apply any settings for profile {}", name);
    if (!eqValid)
        logWarning("Skipped invalid EQ state while loading profile {}", name);
    return eqValid;
}

// The active name is set before the values are applied, so handlers run by the load already see
// the new profile. The editor is told before profileActivated goes out, and all of it happens
// inside one restore scope.
void SettingsController::activateProfile(const QString& name, SettingsEditorWidget* editor, bool skipTabWidgets,
                                         bool keepLastProfile)
{
    runInRestoreScope(RestoreKind::Replacement, [&] {
        activeProfile_ = name;
        std::vector<QWidget*> widgets;
        widgets.reserve(boundWidgets_.size());
        // With skipTabWidgets the tab controls are left out, so the open page stays where the user
        // has it.
        for (QWidget* widget : boundWidgets_) {
            if (!skipTabWidgets || qobject_cast<QTabWidget*>(widget) == nullptr)
                widgets.push_back(widget);
        }
        applyProfile(name, widgets, options_);
        // With keepLastProfile the stored name is untouched, and the next start goes back to the
        // earlier profile.
        if (!keepLastProfile)
            rememberLastProfile();
        if (editor != nullptr)
            editor->setActiveProfile(name);
        queueSimRecord(name);
        emit profileActivated(name);
    });
}

// True means the reload ran, not that all values were usable: the EQ result of applyProfile is
// ignored here.
bool SettingsController::reloadActiveProfile()
{
    if (restoring_ || broker_ == nullptr || activeProfile_.isEmpty())
        return false;
    // Pending changes get their chance to be written first, because the reload puts stored values
    // over what the controls show.
    if (profileChangeReadiness(ProfileChangePreparation::Flush) != ProfileChangeReadiness::Proceed)
        return false;
    runInRestoreScope(RestoreKind::Replacement, [&] {
        if (!boundWidgets_.empty())
            applyProfile(activeProfile_, boundWidgets_, options_);
        announceActiveProfile();
    });
    return true;
}

// Sets restoring_ itself and so works outside a restore scope too: a listener that asks for a
// reload or a telemetry switch is turned away.
void SettingsController::announceActiveProfile()
{
    queueSimRecord(activeProfile_);
    const bool wasRestoring = std::exchange(restoring_, true);
    const auto restore = qScopeGuard([this, wasRestoring] { restoring_ = wasRestoring; });
    emit profileActivated(activeProfile_);
}

void SettingsController::rememberLastProfile()
{
    if (broker_ == nullptr || activeProfile_.isEmpty())
        return;
    const QString key = kRuntimeGroup + QLatin1Char('/') + kLastProfileKey;
    // Most starts name the profile the last one did: the store already holds it.
    const QVariant stored = broker_->value(key);
    // The type is checked as well as the text, so a stored value that merely converts to the same
    // string is written again as a string. A skipped write is reported as Committed, since the
    // store holds the name.
    const bool ok = (stored.typeId() == QMetaType::QString && stored.toString() == activeProfile_)
                    || broker_->saveGroup(kRuntimeGroup, {{kLastProfileKey, activeProfile_}}, {}, SettingsOptions{},
                                          {}, {}, std::nullopt, {}, WidgetWriteIntent::WidgetSnapshot);
    emit settingsWriteResult({key},
                             ok ? SettingsTreeModel::CommitResult::Committed : SettingsTreeModel::CommitResult::Refused);
}

// Returns the name active afterwards, so a refusal at any step hands back the unchanged one.
QString SettingsController::activateProfileForTelemetry(const QString& target, QObject* editor, const QString& source,
                                                        bool skipTabWidgets)
{
    QString name = target.trimmed();
    if (restoring_ || broker_ == nullptr || activeProfile_.isEmpty() || name.isEmpty())
        return activeProfile_;
    const QStringList names = sanitizedProfileNames(broker_->profileNames());
    // The stored spelling replaces the requested one before the comparison with the active name,
    // so a match is not mistaken for a different profile.
    const std::optional<QString> stored = storedProfileName(names, name);
    const bool found = stored.has_value();
    if (found)
        name = *stored;
    if (name == activeProfile_)
        return activeProfile_;
    // Asked only once a switch is really due; a request for the active profile flushes nothing.
    if (profileChangeReadiness(ProfileChangePreparation::Flush) != ProfileChangeReadiness::Proceed)
        return activeProfile_;

    SimRecordBatch batch(*this);
    if (!found) {
        // A missing profile starts as a copy. With target "GT3", an empty source and "Default"
        // active, "GT3" is copied from "Default".
        const QString from = source.isEmpty() ? activeProfile_ : source;
        const bool ok = broker_->copyProfile(from, name, boundWidgets_, options_, false);
        if (ok)
            queueSimRecord(name);
        emit settingsWriteResult({broker_->profileGroup(name)},
                                 ok ? SettingsTreeModel::CommitResult::Committed
                                    : SettingsTreeModel::CommitResult::Refused);
        // Without its own stored values the new name must not become active, so the current
        // profile stays.
        if (!ok) {
            logWarning("Skipping telemetry profile activation because copy failed (from='{}', to='{}').", from, name);
            return activeProfile_;
        }
    }
    // An editor that is null or of another type becomes null in the cast, and activateProfile then
    // skips it.
    activateProfile(name, qobject_cast<SettingsEditorWidget*>(editor), skipTabWidgets, false);
    return activeProfile_;
}
