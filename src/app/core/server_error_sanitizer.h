#pragma once

// Reduces an error answer of the maker's service to the members whose values have a tightly
// limited shape, so it can be logged or stored without free text, personal data or secrets.
// Pure; any thread.

#include <QJsonObject>
#include <QString>

// A machine-readable error code: an upper-case ASCII letter, then at most 63 upper-case
// letters, digits or underscores.
bool isServerErrorCode(const QString& text);

// A request id of the service: 1 to 128 printable ASCII characters without a space.
bool isServerRequestId(const QString& text);

// At most "code", "issues" (each with exactly "path" and "code") and "requestId".
QJsonObject sanitizeServerErrorBody(const QJsonObject& body);
