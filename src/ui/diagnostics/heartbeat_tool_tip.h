#pragma once

// The tooltip of the Support page's "Last heartbeat" caption. GUI thread only.

#include <QDateTime>
#include <QString>

// An invalid time (no heartbeat confirmed yet) gives the text without a confirmation time.
QString heartbeatToolTip(const QDateTime& lastConfirmed);
