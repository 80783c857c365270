/*
 * Sets up the controller and connects it in both directions: the broker gets reserved groups and a
 * discard handler, and the editor gets handlers that bring its commits and mutations back here.
 * The main window's setters fill the state that the edit, save and restore code works from.
 * setBoundWidgets has to run before setUiBindings, which copies the widget list into the editor.
 * Editor signals then drive the operation count behind profileChangeReadiness and are passed on as
 * settingsWriteResult.
 */
#include "settings/settings_controller.h"

#include "app/core/application_identity.h"
#include "app/core/sim_id.h"
#include "ui/eq_editor/eq_graph_view.h"
#include "ui/settings_editor/settings_editor_widget.h"

#include <QCheckBox>
#include <QSpinBox>
#include <QWidget>

#include <algorithm>
#include <utility>

namespace {

constexpr const char* kInstallationReportingGroup = "InstallationReporting";

} // namespace

SettingsExportRules profileRecordExportRules()
{
    SettingsExportRules rules;
    rules.insert(QStringLiteral("ProfileInfo/simId"), [](const QVariant& stored) -> std::optional<QVariant> {
        if (const std::optional<SimId> sim = simIdFromVariant(stored))
            return QVariant(static_cast<int>(*sim));
        return stored;
    });
    return rules;
}

SettingsController::SettingsController(SettingsBroker* broker, SettingsOptions options, QObject* parent,
                                       QList<QString> dataBaseDirs)
    : QObject(parent)
    , broker_(broker)
    , options_(std::move(options))
    , dataBaseDirs_(std::move(dataBaseDirs))
{
    // Without a broker the object still exists, but no handler or connection is set up, so code
    // that uses broker_ has to check it first.
    if (broker_ == nullptr)
        return;
    // Whole-store commits (a reset of everything) keep what other services store beside the
    // profiles, and hold the identity store's mutex so its own writes cannot interleave.
    broker_->setReservedGroups({QString::fromLatin1(kInstallationIdSettingsPath),
                                QString::fromLatin1(kInstallationReportingGroup)},
                               &installationIdentityMutex());
    // The discard handler and the backup notification are needed only when the options name
    // released groups.
    if (options_.releasedGroups.isEmpty())
        return;
    // The broker can outlive this object and keeps the handler, so the handler holds a guarded
    // pointer and refuses the discard once the controller is gone.
    QPointer<SettingsController> self(this);
    broker_->setProfileDiscardHandler([self](const QString& profileName, const QString& subPath) {
        if (self.isNull())
            return SettingsBroker::ProfileDiscard::Refuse;
        return self->decideProfileDiscard(profileName, subPath);
    });
    connect(broker_, &SettingsBroker::backedUpProfileChanged, this, &SettingsController::onBackedUpProfileChanged);
}

SettingsController::~SettingsController() = default;

void SettingsController::setBoundWidgets(const std::vector<QWidget*>& widgets)
{
    boundWidgets_ = widgets;
}

void SettingsController::setControlKeyIndex(const QHash<QObject*, QStringList>& index)
{
    controlKeyIndex_ = index;
}

void SettingsController::setControlRole(QObject* control, int role)
{
    if (control == nullptr)
        return;
    // Connect only for a control's first role, so that changing the role later does not stack up
    // connections. The map is keyed by address; without the removal, a new object at the same
    // address would inherit the old role.
    if (!controlRoles_.contains(control))
        connect(control, &QObject::destroyed, this, [this, control] { controlRoles_.remove(control); });
    controlRoles_.insert(control, role);
}

void SettingsController::setEqStateControls(QSpinBox* bandCount, EqGraphView* graph, QCheckBox* logSpacing,
                                            QCheckBox* cutMaximum)
{
    // A control that leaves or joins the four is watched afresh: the EQ-state logic, not the
    // change handler, saves the band count and the spacing.
    QSet<QObject*> affected;
    // The outgoing controls have to be collected before the array is overwritten, or they could no
    // longer be found and would keep their old connections.
    for (const QPointer<QObject>& control : eqStateControls_) {
        if (!control.isNull())
            affected.insert(control.data());
    }
    eqStateControls_ = {bandCount, graph, logSpacing, cutMaximum};
    for (const QPointer<QObject>& control : eqStateControls_) {
        if (!control.isNull())
            affected.insert(control.data());
    }
    // The set holds old and new controls once each: swapping just the band count box, with all
    // controls alive, gives five entries, namely three kept, one old and one new. Controls not yet
    // watched are left alone; watchBoundControls connects them later.
    for (QObject* control : std::as_const(affected)) {
        if (watchedControls_.contains(control)) {
            unwatchControl(control);
            watchControl(control);
        }
    }
}

void SettingsController::setUiBindings(QWidget* root, const QHash<QString, QWidget*>& keyToWidget,
                                       const QList<QString>& keys, const QHash<QString, int>& order,
                                       const QString& activeProfileName, SettingsTreeModel::ControlDisplay display)
{
    // A null root or one of another type changes nothing, and earlier bindings stay in force.
    auto* editor = qobject_cast<SettingsEditorWidget*>(root);
    if (editor == nullptr)
        return;
    keyToWidget_ = keyToWidget;
    editor_ = editor;
    editor->setSettingsBroker(broker_);
    editor->setBoundWidgets(keyToWidget);
    editor->setStrictKeyFilter(true);
    editor->setKeyPatterns(keys);
    // This is a copy of the current list; a later setBoundWidgets call does not update the editor
    // by itself.
    editor->setBindingOptions(QList<QWidget*>(boundWidgets_.cbegin(), boundWidgets_.cend()), options_);
    editor->setExportRules(profileRecordExportRules());
    editor->setKeyOrder(order);
    editor->setControlDisplay(std::move(display));
    editor->setActiveProfile(activeProfileName);

    // The editor never writes a bound profile itself; both handlers refuse once the controller is gone.
    QPointer<SettingsController> self(this);
    editor->setCommitHandler(
        [self](const SettingsTreeModel::EditTarget& target, const QMap<QString, QVariant>& values) {
            if (self.isNull())
                return SettingsTreeModel::CommitResult::Refused;
            return self->commitEditorValues(target, values);
        });
    editor->setMutationHandler([self](const SettingsTreeModel::Mutation& mutation) {
        return !self.isNull() && self->commitEditorMutation(mutation);
    });
    SettingsTreeModel::InForceHandler inForce;
    // Once the controller is gone, align leaves the values as they are and hangsOnOtherKeys
    // answers false, so the editor sees no linked values.
    inForce.align = [self](const QString&, QMap<QString, QVariant>& values) {
        if (!self.isNull())
            self->alignLinkedValues(values);
    };
    inForce.hangsOnOtherKeys = [self](const QString& key) { return !self.isNull() && self->takesLinkedValue(key); };
    editor->setInForceHandler(std::move(inForce));
    connectEditorSignals(editor);
}

void SettingsController::setProfileChangeReadinessHook(ProfileChangeReadinessHook hook)
{
    profileChangeReadinessHook_ = std::move(hook);
}

void SettingsController::setSnapshotEqTreatmentProvider(SnapshotEqTreatmentProvider provider)
{
    snapshotEqTreatmentProvider_ = std::move(provider);
}

void SettingsController::setProfileSavingPaused(bool paused)
{
    if (paused == profileSavingPaused_)
        return;
    // The flag changes before the signal goes out, so a directly connected slot that asks
    // isProfileSavingPaused gets the new state. Setting the same state again emits nothing.
    profileSavingPaused_ = paused;
    emit profileSavingChanged(paused ? ProfileSaving::Paused : ProfileSaving::Running);
}

SettingsController::ProfileChangeReadiness
SettingsController::profileChangeReadiness(ProfileChangePreparation preparation) const
{
    // A running operation answers Wait before the hook is asked, because the hook may flush
    // pending writes when the preparation calls for it.
    if (profileOperations_ > 0)
        return ProfileChangeReadiness::Wait;
    return askProfileChangeReadinessHook(preparation);
}

SettingsController::ProfileChangeReadiness
SettingsController::askProfileChangeReadinessHook(ProfileChangePreparation preparation) const
{
    // This path ignores the operation count, so callers inside an operation can still ask the
    // window. With no hook set, nothing objects and the answer is Proceed.
    if (!profileChangeReadinessHook_)
        return ProfileChangeReadiness::Proceed;
    return profileChangeReadinessHook_(writeFailureNotice_, preparation);
}

void SettingsController::enterProfileOperation()
{
    // A count rather than a flag lets operations overlap: after two enters and one leave it is 1,
    // and profileChangeReadiness still answers Wait.
    ++profileOperations_;
}

void SettingsController::leaveProfileOperation()
{
    // An unmatched leave must not go below zero. From -1, the next enter would only reach 0, and a
    // running operation would no longer hold back profile changes.
    if (profileOperations_ > 0)
        --profileOperations_;
}

void SettingsController::connectEditorSignals(SettingsEditorWidget* editor)
{
    if (editor == nullptr)
        return;
    connect(editor, &SettingsEditorWidget::profileOperationStarted, this, &SettingsController::enterProfileOperation);
    connect(editor, &SettingsEditorWidget::profileOperationFinished, this, &SettingsController::leaveProfileOperation);
    connect(editor, &SettingsEditorWidget::destroyAllSettingsRequested, this,
            &SettingsController::onDestroyAllSettingsRequested);
    connect(editor, &SettingsEditorWidget::writeResult, this, &SettingsController::relayEditorWriteResult);
    // The handler needs to know which editor sent the values; the guarded pointer gives it null
    // instead of a dangling address if that editor is gone. Using this as the context object ends
    // the connection with the controller.
    QPointer<SettingsEditorWidget> source(editor);
    connect(editor, &SettingsEditorWidget::valuesEdited, this,
            [this, source](const QString& rootGroup, const QVariantMap& values, SettingsTreeModel::ChangeKind kind) {
                onEditorValuesEdited(source.data(), rootGroup, values, kind);
            });
}

void SettingsController::relayEditorWriteResult(const QString& rootGroup, const QStringList& keys,
                                                SettingsTreeModel::CommitResult result)
{
    // The editor's 4 marks a result that is not for the rest of the program.
    if (static_cast<int>(result) == 4)
        return;
    QStringList written;
    written.reserve(keys.size());
    // Keys arrive relative to rootGroup and go out as full paths: "Range/max" under "G" becomes
    // "G/Range/max".
    for (const QString& key : keys)
        written.append(rootGroup + QLatin1Char('/') + key);
    // After a commit, the owning widgets' own keys are announced too, so that a listener that
    // knows only the widget key also hears of a change to one of its subkeys. Two keys with the
    // same owner add that widget once, and keys without an owner add nothing. A failed result
    // names just the keys that were tried.
    if (result == SettingsTreeModel::CommitResult::Committed) {
        std::vector<QWidget*> owners;
        for (const QString& key : keys) {
            QWidget* owner = widgetForKey(key).first;
            if (owner != nullptr && std::find(owners.cbegin(), owners.cend(), owner) == owners.cend())
                owners.push_back(owner);
        }
        written.append(settingsKeysOf(rootGroup, owners));
    }
    // An empty key list produces no announcement, whatever the result.
    if (!written.isEmpty())
        emit settingsWriteResult(written, result);
}

void SettingsController::onBackedUpProfileChanged(const QString& key)
{
    if (broker_ == nullptr)
        return;
    // The profile's group is announced as a whole, and only when the broker's lookup returns an
    // empty first part; otherwise this stays silent.
    if (broker_->profilePrefixesWithValues(key, options_, QString()).first.isEmpty())
        emit settingsWriteResult({broker_->profileGroup(key)}, SettingsTreeModel::CommitResult::Committed);
}

QSet<QWidget*> SettingsController::eqStateWidgets() const
{
    QSet<QWidget*> widgets;
    // A control that was never set or has been destroyed is a null pointer here and is skipped, so
    // the result holds between zero and four widgets.
    for (const QPointer<QObject>& control : eqStateControls_) {
        if (auto* widget = qobject_cast<QWidget*>(control.data()))
            widgets.insert(widget);
    }
    return widgets;
}
