// The profiles-updated notice: profiles of the released 0.1.0 layout were carried to the current
// format at start-up and backed up; the user is told once, at a calm moment (canShowPendingNotice).

#include "ui/vantorel_main_window.h"

#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

// Holds the result of the start-up carry-over until it can be shown, then tells the user in a
// window-modal dialog. onReleasedProfilesCarried only stores the count and folder;
// showPendingNotice does nothing until canShowPendingNotice agrees, then uses up the stored
// folder.
void VantorelMainWindow::onReleasedProfilesCarried(int count, const QString& backupFolder)
{
    carriedProfileCount = count;
    pendingNoticeFolder = backupFolder;
}

void VantorelMainWindow::showPendingNotice()
{
    if (!canShowPendingNotice())
        return;
    // Copied because the button's handler needs it after pendingNoticeFolder is reset. The
    // dereference relies on canShowPendingNotice being true only while a folder is set.
    const QString folder = *pendingNoticeFolder;
    auto* dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("profilesUpdatedNotice"));
    dialog->setWindowTitle(tr("Profiles updated"));
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(dialog);
    const auto addLabel = [dialog, layout](const QString& text) {
        auto* label = new QLabel(text, dialog);
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        layout->addWidget(label);
        return label;
    };
    addLabel(carriedProfileCount == 1
                 ? tr("Your profile was updated to the new settings format.")
                 : tr("Your %1 profiles were updated to the new settings format.").arg(carriedProfileCount));
    addLabel(tr("A backup of each 0.1.0 profile was saved in:"));
    // Native separators are for display; the button builds its URL from the unconverted path.
    addLabel(QDir::toNativeSeparators(folder))->setTextInteractionFlags(Qt::TextSelectableByMouse);
    addLabel(tr("You can import a backup from the Profile Editor at any time."));

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, dialog);
    QPushButton* open = buttons->addButton(tr("Open folder"), QDialogButtonBox::ActionRole);
    open->setObjectName(QStringLiteral("openProfilesBackupFolder"));
    // Otherwise Enter would press this button whenever it has the focus.
    open->setAutoDefault(false);
    // Opening the folder keeps the notice up; the action role does not close the box.
    connect(open, &QPushButton::clicked, dialog,
            [folder] { QDesktopServices::openUrl(QUrl::fromLocalFile(folder)); });
    connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    layout->addWidget(buttons);
    // The finished signal covers OK and Escape alike, so the pointer is cleared however the dialog
    // ends.
    connect(dialog, &QDialog::finished, this, [this] { profilesNoticeDialog.clear(); });

    profilesNoticeDialog = dialog;
    pendingNoticeFolder.reset();
    // Unlike exec, open returns at once, so the state above is settled before the user answers.
    dialog->open();
}
