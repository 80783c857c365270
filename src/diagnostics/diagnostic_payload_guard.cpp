#include "diagnostics/diagnostic_payload_guard.h"

#include <QJsonArray>
#include <QJsonObject>

namespace {

QString withoutNul(QString text)
{
    return text.replace(QChar(u'\0'), QChar(0xFFFD));
}

} // namespace

QJsonValue sanitizeDiagnosticJson(const QJsonValue& value)
{
    switch (value.type()) {
    case QJsonValue::String:
        return withoutNul(value.toString());
    case QJsonValue::Array: {
        QJsonArray result;
        for (const QJsonValue& item : value.toArray())
            result.append(sanitizeDiagnosticJson(item));
        return result;
    }
    case QJsonValue::Object: {
        const QJsonObject object = value.toObject();
        QJsonObject result;
        for (auto member = object.constBegin(); member != object.constEnd(); ++member)
            result.insert(withoutNul(member.key()), sanitizeDiagnosticJson(member.value()));
        return result;
    }
    default:
        return value;
    }
}
