#include "ui/catalog/docs_links.h"

#include <gtest/gtest.h>

namespace {

TEST(DocsLinks, DocumentationLinksCarryTheNormalisedAnchor)
{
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
}

TEST(DocsLinks, NoLinkOpensWhileTheDocumentationAddressIsUnknown)
{
    EXPECT_FALSE(DocsLinks::openLink(DocsLinks::documentationLink(QStringLiteral("eq")).toString()));
    EXPECT_FALSE(DocsLinks::openLink(QStringLiteral("https://example.org/")));
}

} // namespace
