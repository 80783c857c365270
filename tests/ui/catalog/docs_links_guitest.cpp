/*
 * Covers the private link scheme for the documentation: building such a link from an anchor, and
 * opening it. The opening test puts a catcher in place of the desktop's URL handling, calls
 * DocsLinks and compares the addresses that arrive, in order, so no browser starts.
 */
#include "ui/catalog/docs_links.h"

#include "app/core/product_website.h"

#include <QDesktopServices>
#include <QList>
#include <QObject>
#include <QUrl>

#include <gtest/gtest.h>

namespace {

// Stands in for the desktop's browser, which on Linux would be started through xdg-open.
class UrlCatcher : public QObject
{
    Q_OBJECT

public:
    QList<QUrl> opened;

public slots:
    // Has to be a slot: QDesktopServices calls it by the name given in SetUp.
    void open(const QUrl& url) { opened.append(url); }
};

class DocsLinksOpening : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The private scheme is caught as well, so a link passed on without being turned into the
        // web page would show up in the list.
        for (const char* scheme : {"https", "http", "vantorel-doc"})
            QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &catcher, "open");
    }
    void TearDown() override
    {
        // Handlers are registered for the whole process, while the catcher goes away with the
        // fixture.
        for (const char* scheme : {"https", "http", "vantorel-doc"})
            QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
    }

    UrlCatcher catcher;
};

TEST(DocsLinks, DocumentationLinksCarryTheNormalisedAnchor)
{
    // Surrounding spaces and leading hashes are dropped, so "  ##eq  " becomes "eq". If nothing is
    // left, as for "#", the link gets no anchor query.
    const struct
    {
        const char* anchor;
        const char* link;
    } cases[] = {
        {"diagnostics-payloads", "vantorel-doc://online?anchor=diagnostics-payloads"},
        {"  ##eq  ", "vantorel-doc://online?anchor=eq"},
        {"#", "vantorel-doc://online"},
        {"", "vantorel-doc://online"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.anchor);
        EXPECT_EQ(DocsLinks::documentationLink(QString::fromUtf8(c.anchor)).toString(), QString::fromUtf8(c.link));
    }
    EXPECT_EQ(DocsLinks::diagnosticsPayloadsHelpText(),
              QStringLiteral("Diagnostics payload summary. See the <a "
                             "href=\"vantorel-doc://online?anchor=diagnostics-payloads\">help</a> for a full breakdown."));
    // Both pages are ours: the documentation is a page of the web site.
    EXPECT_TRUE(QString::fromLatin1(kDocumentationPageUrl).startsWith(QLatin1String(kWebsiteUrl) + "/"));
    EXPECT_TRUE(DocsLinks::donationPageUrl().isValid());
    EXPECT_EQ(DocsLinks::donationPageUrl().scheme(), QStringLiteral("https"));
}

TEST_F(DocsLinksOpening, OnlyDocumentationLinksOpenThePageAtTheirAnchor)
{
    const QUrl page(QString::fromLatin1(kDocumentationPageUrl));
    QUrl atPayloads = page;
    atPayloads.setFragment(QStringLiteral("diagnostics-payloads"));

    EXPECT_TRUE(DocsLinks::openLink(DocsLinks::documentationLink(QStringLiteral("diagnostics-payloads")).toString()));
    // %23 is an encoded hash, so the query decodes to "##eq" and must still open the page at eq.
    EXPECT_TRUE(DocsLinks::openLink(QStringLiteral("vantorel-doc://online?anchor=%23%23eq")));
    EXPECT_TRUE(DocsLinks::openLink(QStringLiteral("vantorel-doc://online")));
    EXPECT_TRUE(DocsLinks::openDocumentation(QStringLiteral(" #slew ")));
    QUrl atEq = page;
    atEq.setFragment(QStringLiteral("eq"));
    QUrl atSlew = page;
    atSlew.setFragment(QStringLiteral("slew"));
    EXPECT_EQ(catcher.opened, (QList<QUrl>{atPayloads, atEq, page, atSlew}));

    catcher.opened.clear();
    // A wrong host, a web scheme with a fitting host and query, a near miss of the scheme, empty
    // text and nonsense are refused.
    for (const char* other : {"vantorel-doc://elsewhere?anchor=eq", "https://online/?anchor=eq",
                              "vantorel-docs:#diagnostics", "", "::not a url::"}) {
        EXPECT_FALSE(DocsLinks::openLink(QString::fromLatin1(other))) << other;
    }
    EXPECT_TRUE(catcher.opened.isEmpty());
}

} // namespace

#include "docs_links_guitest.moc"
