/*
 * Turns documentation anchors into links for rich-text labels and turns clicked links back into an
 * opened web page. An anchor leaves documentationLink as a query item, is read back by openLink,
 * and ends as the fragment of the page URL that openDocumentation hands to the desktop. The anchor
 * is normalised on both ways, so callers may pass it with or without "#".
 */
#include "ui/catalog/docs_links.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QUrlQuery>

namespace {

const QString kScheme = QStringLiteral("vantorel-doc");
const QString kHost = QStringLiteral("online");
const QString kAnchorItem = QStringLiteral("anchor");

QString normalizeAnchor(const QString& anchor)
{
    // Trimming comes first so that a "#" behind leading blanks is still found: "  ##ffb" gives
    // "ffb".
    QString normalized = anchor.trimmed();
    while (normalized.startsWith(QLatin1Char('#')))
        normalized.remove(0, 1);
    return normalized;
}

QUrl documentationPageAt(const QString& anchor)
{
    QUrl page(QString::fromLatin1(kDocumentationPageUrl));
    const QString fragment = normalizeAnchor(anchor);
    if (!fragment.isEmpty())
        page.setFragment(fragment);
    return page;
}

} // namespace

QUrl DocsLinks::documentationLink(const QString& anchor)
{
    QUrl link;
    link.setScheme(kScheme);
    link.setHost(kHost);
    const QString normalized = normalizeAnchor(anchor);
    if (!normalized.isEmpty()) {
        QUrlQuery query;
        query.addQueryItem(kAnchorItem, normalized);
        link.setQuery(query);
    }
    return link;
}

bool DocsLinks::openLink(const QString& link)
{
    const QUrl url(link, QUrl::TolerantMode);
    // QUrl lower-cases scheme and host, so the constants must stay lower case to match.
    if (!url.isValid() || url.scheme() != kScheme || url.host(QUrl::FullyDecoded) != kHost)
        return false;
    // A link without the anchor item yields an empty value here, which opens the whole page.
    return openDocumentation(QUrlQuery(url).queryItemValue(kAnchorItem, QUrl::FullyDecoded));
}

bool DocsLinks::openDocumentation(const QString& anchor)
{
    return QDesktopServices::openUrl(documentationPageAt(anchor));
}

QString DocsLinks::diagnosticsPayloadsHelpText()
{
    return QCoreApplication::translate("DocsLinks",
                                       "Diagnostics payload summary. See the <a href=\"%1\">help</a> for a full "
                                       "breakdown.")
        .arg(documentationLink(QStringLiteral("diagnostics-payloads")).toString());
}

QUrl DocsLinks::donationPageUrl()
{
    return QUrl(QString::fromLatin1(kDonationPageUrl));
}
