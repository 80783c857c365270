/*
 * Carries one rate change through its phases in a single window by swapping the title, the text
 * and the visible buttons. The show functions go through setState, which also records the state
 * that later decides what a click or a close request does. Confirming, or cancelling before the
 * change is applied, only emits a signal and leaves the window open, so the owner must follow with
 * the next show call or hide it. Once the change is done, the user may start the game through a
 * Steam link or just close.
 */
#include "ui/game_files/plugin_mask_change_dialog.h"

#include "lmu/lmu_installation.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

PluginMaskChangeDialog::PluginMaskChangeDialog(OpenUrl openUrl, QWidget* parent)
    : QDialog(parent)
    , openUrl(std::move(openUrl))
{
    setObjectName(QStringLiteral("lmuRateChangeDialog"));
    setAccessibleName(tr("LMU FFB rate"));
    setWindowModality(Qt::WindowModal);

    message = new QLabel(this);
    message->setObjectName(QStringLiteral("lmuRateChangeMessage"));
    // Plain text keeps a folder path or failure text that contains markup characters from being
    // rendered as rich text.
    message->setTextFormat(Qt::PlainText);
    message->setWordWrap(true);

    auto* buttons = new QDialogButtonBox(this);
    confirmButton = buttons->addButton(tr("Change rate"), QDialogButtonBox::AcceptRole);
    confirmButton->setObjectName(QStringLiteral("lmuRateConfirmButton"));
    cancelButton = buttons->addButton(QDialogButtonBox::Cancel);
    cancelButton->setObjectName(QStringLiteral("lmuRateCancelButton"));
    closeButton = buttons->addButton(QDialogButtonBox::Close);
    closeButton->setObjectName(QStringLiteral("lmuRateCloseButton"));
    startButton = buttons->addButton(tr("Start LMU"), QDialogButtonBox::ActionRole);
    startButton->setObjectName(QStringLiteral("lmuRateStartButton"));
    startButton->setToolTip(tr("Start LMU through Steam."));

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(message);
    layout->addWidget(buttons);

    // The button box's accepted signal is left unconnected, so confirming does not close the
    // dialog. The state check drops a click that arrives once another phase has begun.
    connect(confirmButton, &QPushButton::clicked, this, [this] {
        if (state_ == Confirm)
            emit changeConfirmed();
    });
    // Cancel and Close have the reject role.
    connect(buttons, &QDialogButtonBox::rejected, this, &PluginMaskChangeDialog::reject);
    connect(startButton, &QPushButton::clicked, this, &PluginMaskChangeDialog::startLmu);
}

void PluginMaskChangeDialog::setState(int32_t state, const QString& title, const QString& text,
                                      std::initializer_list<QPushButton*> visible, QPushButton* defaultButton)
{
    state_ = state;
    setWindowTitle(title);
    message->setText(text);
    // Push buttons in a dialog are auto-default unless told otherwise and would take over Enter
    // when focused. Clearing both flags on all four leaves Enter to the one chosen below.
    for (QPushButton* button : {confirmButton, cancelButton, startButton, closeButton}) {
        button->setDefault(false);
        button->setAutoDefault(false);
        button->setVisible(std::find(visible.begin(), visible.end(), button) != visible.end());
    }
    if (defaultButton != nullptr) {
        defaultButton->setDefault(true);
        defaultButton->setFocus();
    }
    // The done text is longer than the others: grow with it rather than cut it.
    adjustSize();
}

void PluginMaskChangeDialog::showConfirmation(const QString& text)
{
    // Cancel is the default, so pressing Enter by reflex does not change the rate.
    setState(Confirm, tr("Change LMU FFB rate?"), text, {confirmButton, cancelButton}, cancelButton);
}

void PluginMaskChangeDialog::showSubmitting(int hz)
{
    setState(Submitting, tr("Change LMU FFB rate"), tr("Set LMU to %1 Hz on its next start.").arg(hz),
             {cancelButton}, cancelButton);
}

void PluginMaskChangeDialog::showWaiting(int hz)
{
    setState(Waiting, tr("Waiting for LMU to close"), tr("Close LMU to apply %1 Hz.").arg(hz), {cancelButton},
             cancelButton);
}

void PluginMaskChangeDialog::showApplying()
{
    // With no button visible and reject() ignoring this state, the user can only wait for the
    // owner's next show call.
    setState(Applying, tr("Applying FFB rate..."), tr("Applying FFB rate..."), {}, nullptr);
}

void PluginMaskChangeDialog::showDone(int hz, const QString& folder, bool warnSteam)
{
    // Kept as a member because startLmu() rebuilds its failure text from it. The folder is filled
    // in last, so a "%1" inside the path is not taken for a placeholder.
    doneMessage = tr("LMU is configured for %1 Hz in the folder below.\n\n%2\n\nApplies on its next start.")
                      .arg(hz)
                      .arg(QDir::toNativeSeparators(folder));
    // startLmu() checks this flag too, so hiding the button is not the only guard.
    startButton->setEnabled(!warnSteam);
    if (warnSteam) {
        doneMessage += QStringLiteral("\n\n") + tr("Check that Steam's installed folder matches before starting LMU.");
        setState(Done, tr("LMU FFB rate"), doneMessage, {closeButton}, closeButton);
    } else {
        setState(Done, tr("LMU FFB rate"), doneMessage, {startButton, closeButton}, closeButton);
    }
}

void PluginMaskChangeDialog::showFailure(const QString& text)
{
    setState(Failed, tr("LMU FFB rate"), tr("Could not change LMU FFB rate.") + QStringLiteral("\n\n") + text,
             {closeButton}, closeButton);
}

void PluginMaskChangeDialog::reject()
{
    switch (state_) {
    case Applying:
        return;
    case Done:
    case Failed:
        QDialog::reject();
        return;
    default:
        // The owner cannot close the dialog with reject() or close() in these states; both end
        // here and emit again.
        emit cancellationRequested();
        return;
    }
}

void PluginMaskChangeDialog::startLmu()
{
    if (state_ != Done || !startButton->isEnabled())
        return;
    const QUrl url(QStringLiteral("steam://rungameid/%1").arg(vantorel::kLmuSteamAppId));
    const bool opened = openUrl ? openUrl(url) : QDesktopServices::openUrl(url);
    if (opened) {
        accept();
        return;
    }
    // Starting from doneMessage instead of the label's current text means that a second failed try
    // does not append the notice twice.
    message->setText(doneMessage + QStringLiteral("\n\n")
                     + QCoreApplication::translate("LmuSteamLaunch",
                                                   "Could not start LMU through Steam. You can start it from Steam yourself."));
    adjustSize();
}
