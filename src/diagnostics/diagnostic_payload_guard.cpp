#include "diagnostics/diagnostic_payload_guard.h"

#include "app/core/nul_characters.h"

QJsonValue sanitizeDiagnosticJson(const QJsonValue& value)
{
    return replaceNulCharactersInJson(value);
}
