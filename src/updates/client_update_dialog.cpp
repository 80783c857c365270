#include "updates/client_update_dialog.h"

#include "updates/client_update_controller.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace vantorel::updates {

UpdateStatusTexts updateStatusTexts(const ClientUpdateController::State& state)
{
    using Check = ClientUpdateController::PolicyCheckState;
    const auto same = [](const QString& text) { return UpdateStatusTexts{text, text}; };
    switch (state.installerStatus) {
    case InstallerPhase::Downloading: return same(ClientUpdateDialog::tr("Downloading update"));
    case InstallerPhase::Verifying: return same(ClientUpdateDialog::tr("Verifying update"));
    case InstallerPhase::ReadyToInstall: return same(ClientUpdateDialog::tr("Ready to install"));
    case InstallerPhase::Preparing: return same(ClientUpdateDialog::tr("Preparing to install"));
    case InstallerPhase::AwaitingDecision: return same(ClientUpdateDialog::tr("Update waiting for your decision"));
    case InstallerPhase::StartingSetup: return same(ClientUpdateDialog::tr("Starting setup"));
    case InstallerPhase::DownloadFailed: return same(ClientUpdateDialog::tr("Update download failed"));
    case InstallerPhase::HandedOver: return same(ClientUpdateDialog::tr("Opening setup"));
    default: break;
    }
    if (state.policy) {
        QString text;
        switch (state.evaluation.status) {
        case UpdateAvailability::Unavailable: text = ClientUpdateDialog::tr("Update status unavailable"); break;
        case UpdateAvailability::UpToDate: text = ClientUpdateDialog::tr("Up to date"); break;
        case UpdateAvailability::NewerThanPublished: text = ClientUpdateDialog::tr("Newer than published version"); break;
        case UpdateAvailability::UpdateAvailable: text = ClientUpdateDialog::tr("Update available"); break;
        case UpdateAvailability::BelowMinimum: text = ClientUpdateDialog::tr("Version below supported minimum"); break;
        }
        if (state.policyStale)
            text += ClientUpdateDialog::tr(" (stale)");
        const bool newer = state.evaluation.status == UpdateAvailability::NewerThanPublished;
        return {newer ? state.installedVersion : text, text};
    }
    if (state.policyState == Check::Checking)
        return same(ClientUpdateDialog::tr("Checking for updates"));
    if (state.policyState == Check::CheckFailed)
        return same(ClientUpdateDialog::tr("Update status unavailable"));
    return same(ClientUpdateDialog::tr("Updates not checked"));
}

ClientUpdateDialog::ClientUpdateDialog(ClientUpdateController* controller, QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("clientUpdateDialog"));
    setWindowTitle(tr("Vantorel updates"));
    auto* layout = new QVBoxLayout(this);
    auto* status = new QLabel(controller != nullptr ? updateStatusTexts(controller->state()).fullText : QString(), this);
    status->setObjectName(QStringLiteral("updateStatusLabel"));
    layout->addWidget(status);
    auto* notice = new QLabel(tr("Version details and release notes are not available in this version."), this);
    notice->setWordWrap(true);
    layout->addWidget(notice);
    automaticChecksBox_ = new QCheckBox(tr("Check for updates automatically"), this);
    automaticChecksBox_->setObjectName(QStringLiteral("automaticUpdatesCheckBox"));
    layout->addWidget(automaticChecksBox_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::hide);
    connect(automaticChecksBox_, &QCheckBox::toggled, this,
            [this](bool checked) { emit automaticChecksRequested(checked ? 1 : 0); });
    if (controller != nullptr) {
        setAutomaticChecksPreference(controller->automaticChecks() ? 1 : 0);
        connect(controller, &ClientUpdateController::stateChanged, status,
                [status, controller] { status->setText(updateStatusTexts(controller->state()).fullText); });
    }
}

void ClientUpdateDialog::setAutomaticChecksPreference(int preference)
{
    const QSignalBlocker blocker(automaticChecksBox_);
    automaticChecksBox_->setChecked(preference == 1);
}

} // namespace vantorel::updates
