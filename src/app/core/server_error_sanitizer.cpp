/*
 * Builds a fresh error object from a server's reply, copying only fields whose text matches a
 * strict ASCII pattern. Anything else in the body, free-form messages included, is left out. The
 * two public checks double as the sanitizer's own filters.
 */
#include "app/core/server_error_sanitizer.h"

#include <QJsonArray>
#include <QRegularExpression>

namespace {

bool matchesWhole(const QRegularExpression& pattern, const QString& text)
{
    // Finds a match anywhere in the text, so each pattern must bring its own \A and \z.
    return pattern.match(text).hasMatch();
}

} // namespace

bool isServerErrorCode(const QString& text)
{
    // Unlike $, \z refuses a trailing newline.
    static const QRegularExpression pattern(QStringLiteral("\\A[A-Z][A-Z0-9_]{0,63}\\z"));
    return matchesWhole(pattern, text);
}

bool isServerRequestId(const QString& text)
{
    static const QRegularExpression pattern(QStringLiteral("\\A[!-~]{1,128}\\z"));
    return matchesWhole(pattern, text);
}

QJsonObject sanitizeServerErrorBody(const QJsonObject& body)
{
    // Either a lone "$" or a letter-led path: "items[0].id" passes, "$.items" does not.
    static const QRegularExpression issuePath(QStringLiteral("\\A(?:\\$|[A-Za-z][A-Za-z0-9_.\\[\\]]{0,127})\\z"));

    QJsonObject result;
    const QString code = body.value(QLatin1String("code")).toString();
    if (isServerErrorCode(code))
        result.insert(QLatin1String("code"), code);

    QJsonArray issues;
    // A missing or mistyped level converts to an empty object or array, leaving nothing to loop
    // over.
    const QJsonArray received =
        body.value(QLatin1String("details")).toObject().value(QLatin1String("issues")).toArray();
    for (const QJsonValue& element : received) {
        const QJsonObject issue = element.toObject();
        const QString path = issue.value(QLatin1String("path")).toString();
        const QString issueCode = issue.value(QLatin1String("code")).toString();
        if (matchesWhole(issuePath, path) && isServerErrorCode(issueCode))
            issues.append(QJsonObject{{QLatin1String("path"), path}, {QLatin1String("code"), issueCode}});
    }
    if (!issues.isEmpty())
        result.insert(QLatin1String("issues"), issues);

    const QString id = body.value(QLatin1String("requestId")).toString();
    if (isServerRequestId(id))
        result.insert(QLatin1String("requestId"), id);
    return result;
}
