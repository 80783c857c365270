#pragma once

// What diagnostics payloads must satisfy before they leave the machine. Free and re-entrant.
//
// Least form of the payload guard: only the NUL sanitiser exists so far; the limits, the event
// table and the size trimming come with the upload worker.

#include <QJsonValue>

// A copy with every U+0000 in keys and strings replaced by U+FFFD, at any depth.
QJsonValue sanitizeDiagnosticJson(const QJsonValue& value);
