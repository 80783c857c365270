/*
 * Turns a refused launch into one translated sentence chosen by the refusal reason, and puts the
 * same sentence in the log and in a warning box. How the box is shown is left to the caller's
 * presenter.
 */
#include "app/instance_startup_refusal.h"

#include "app/core/logger.h"

#include <QMessageBox>
#include <QObject>

using vantorel::utils::SingleInstance;

QString instanceStartupRefusalText(const SingleInstance::AcquireResult& result)
{
    switch (result.reason) {
    case SingleInstance::RefusalReason::PrimaryBusy:
        return QObject::tr("Vantorel is closing, for example to install an update.");
    case SingleInstance::RefusalReason::OtherSession:
        return QObject::tr("Vantorel is already running in another Windows session of this user. Use it there, or "
                           "close it there before starting Vantorel here.");
    case SingleInstance::RefusalReason::NoAnswer:
        return QObject::tr("Vantorel is still running or closing. Try again in a moment.");
    // Both leave the switch for the lock text below, so a result with the reason None gets that
    // sentence too.
    case SingleInstance::RefusalReason::LockUnavailable:
    case SingleInstance::RefusalReason::None:
        break;
    }
    // The path is filled in after translation, so the lookup uses one fixed source text.
    return QObject::tr("Vantorel could not open its instance lock in %1. Check that this folder exists and is writable.")
        .arg(result.path);
}

void showInstanceStartupRefusal(const SingleInstance::AcquireResult& result, const MessageBoxPresenter& present)
{
    const QString text = instanceStartupRefusalText(result);
    logWarning("Startup refused: {}", text);
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Vantorel"), text, QMessageBox::Ok);
    // Lets the user copy the text, such as the folder in the lock message.
    box.setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // The box lives in this stack frame, so the presenter must be done with it when it returns.
    present(box);
}
