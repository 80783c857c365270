#include "updates/client_update_dialog.h"

#include "updates/client_update_controller.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace vantorel::updates {

ClientUpdateDialog::ClientUpdateDialog(ClientUpdateController* controller, QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("clientUpdateDialog"));
    setWindowTitle(tr("Vantorel updates"));
    auto* layout = new QVBoxLayout(this);
    auto* status = new QLabel(controller != nullptr ? controller->statusText() : QString(), this);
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
        setAutomaticChecksPreference(controller->automaticChecks());
        connect(controller, &ClientUpdateController::stateChanged, status,
                [status, controller] { status->setText(controller->statusText()); });
    }
}

void ClientUpdateDialog::setAutomaticChecksPreference(int preference)
{
    const QSignalBlocker blocker(automaticChecksBox_);
    automaticChecksBox_->setChecked(preference == 1);
}

} // namespace vantorel::updates
