#include "ui/catalog/docs_links.h"

#include <QCoreApplication>
#include <QUrlQuery>

namespace {

QString normalizeAnchor(const QString& anchor)
{
    QString normalized = anchor.trimmed();
    while (normalized.startsWith(QLatin1Char('#')))
        normalized.remove(0, 1);
    return normalized;
}

} // namespace

QUrl DocsLinks::documentationLink(const QString& anchor)
{
    QUrl link;
    link.setScheme(QStringLiteral("vantorel-doc"));
    link.setHost(QStringLiteral("online"));
    const QString normalized = normalizeAnchor(anchor);
    if (!normalized.isEmpty()) {
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("anchor"), normalized);
        link.setQuery(query);
    }
    return link;
}

bool DocsLinks::openLink(const QString& link)
{
    Q_UNUSED(link);
    return false;
}

QString DocsLinks::diagnosticsPayloadsHelpText()
{
    return QCoreApplication::translate("DocsLinks",
                                       "Diagnostics payload summary. See the <a href=\"%1\">help</a> for a full "
                                       "breakdown.")
        .arg(documentationLink(QStringLiteral("diagnostics-payloads")).toString());
}
