/*
 * Joins a fixed sentence with the confirmation time, if there is one, on a second line.
 */
#include "ui/diagnostics/heartbeat_tool_tip.h"

#include "ui/diagnostics/diagnostics_details_presenter.h"

#include <QCoreApplication>

QString heartbeatToolTip(const QDateTime& lastConfirmed)
{
    const QString text = QCoreApplication::translate(
        "DiagnosticsDetails", "The last diagnostics heartbeat that the Vantorel service confirmed.");
    if (!lastConfirmed.isValid())
        return text;
    // Both places are filled in one pass, so a percent sign in text stays as it is.
    return QCoreApplication::translate("DiagnosticsDetails", "%1\nConfirmed at %2.")
        .arg(text, localDateTimeText(lastConfirmed));
}
