/*
 * Rebuilds a JSON value by recursion, leaving the input untouched. The optional callback sees
 * strings after the replacement, and what it returns is inserted without another pass.
 */
#include "app/core/nul_characters.h"

#include <QJsonArray>
#include <QJsonObject>

QString replaceNulCharacters(const QString& text)
{
    QString result = text;
    result.replace(QChar(u'\0'), QChar::ReplacementCharacter);
    return result;
}

QJsonValue replaceNulCharactersInJson(const QJsonValue& value,
                                      const std::function<QJsonValue(const QString&)>& stringValue)
{
    switch (value.type()) {
    case QJsonValue::String: {
        const QString text = replaceNulCharacters(value.toString());
        return stringValue ? stringValue(text) : QJsonValue(text);
    }
    case QJsonValue::Array: {
        QJsonArray result;
        for (const QJsonValue& item : value.toArray())
            result.append(replaceNulCharactersInJson(item, stringValue));
        return result;
    }
    case QJsonValue::Object: {
        const QJsonObject object = value.toObject();
        QJsonObject result;
        // Member names do not go through stringValue. Two names that become equal by the
        // replacement collapse into one member, and the later one wins.
        for (auto member = object.constBegin(); member != object.constEnd(); ++member)
            result.insert(replaceNulCharacters(member.key()), replaceNulCharactersInJson(member.value(), stringValue));
        return result;
    }
    default:
        // Numbers, booleans and null hold no text.
        return value;
    }
}
