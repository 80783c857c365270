/*
 * Turns a QVariant into readable text and prints it with its key and type name. Lists recurse:
 * describeSettingsValue passes them to describeList, which calls it back for each element, so a
 * list inside a list gives nested brackets.
 */
#include "settings_value_text.h"

#include <QJsonDocument>
#include <QStringList>

#include <fmt/format.h>

namespace {

QString describeList(const QVariantList& values)
{
    QStringList parts;
    for (const QVariant& value : values)
        parts.append(describeSettingsValue(value));
    return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
}

} // namespace

QString describeSettingsValue(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::QStringList:
    case QMetaType::QVariantList:
        return describeList(value.toList());
    case QMetaType::QVariantMap:
        // Values inside a map follow Qt's JSON conversion, not this switch.
        return QString::fromUtf8(QJsonDocument::fromVariant(value).toJson(QJsonDocument::Compact));
    case QMetaType::QByteArray:
        return QStringLiteral("0x") + QString::fromLatin1(value.toByteArray().toHex());
    default:
        return value.canConvert<QString>() ? value.toString() : QStringLiteral("<%1>").arg(QLatin1String(value.typeName()));
    }
}

void printSettingsValue(const QString& key, const QVariant& value)
{
    // An invalid QVariant has a null type name, which fmt cannot format.
    fmt::print("{} = {}  ({})\n", key.toStdString(), describeSettingsValue(value).toStdString(),
               value.typeName() != nullptr ? value.typeName() : "invalid");
}
