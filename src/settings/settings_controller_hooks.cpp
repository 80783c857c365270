// SettingsController: what the automatic profile choice asks of it beside the profile lifecycle.

#include "settings/settings_controller.h"

#include <QWidget>

void SettingsController::noteHeldBackEdit(QObject* control)
{
    // Edits for another profile than the one now active would be written into the wrong one.
    if (heldBackProfile_ != activeProfile_) {
        heldBackEdits_.clear();
        heldBackProfile_ = activeProfile_;
    }
    heldBackEdits_.insert(control);
}

void SettingsController::savePendingEdits()
{
    if (restoring_ || profileSavingPaused_ || broker_ == nullptr || activeProfile_.isEmpty())
        return;
    const QSet<QObject*> held = std::exchange(heldBackEdits_, {});
    if (held.isEmpty() || heldBackProfile_ != activeProfile_)
        return;
    // Only controls still bound: a held pointer may belong to a control destroyed since.
    QSet<QWidget*> requested;
    for (QWidget* widget : boundWidgets_) {
        if (held.contains(widget))
            requested.insert(widget);
    }
    if (requested.isEmpty())
        return;
    const SnapshotEqTreatment treatment =
        snapshotEqTreatmentProvider_ ? snapshotEqTreatmentProvider_() : SnapshotEqTreatment::IncludeEqState;
    saveProfileSnapshot(requested, SnapshotScope::RequestedWidgets, PendingCommitPolicy::OverwritePending,
                        std::nullopt, treatment);
}
