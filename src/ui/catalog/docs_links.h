#pragma once

// Links into the program's online documentation: the "vantorel-doc://online?anchor=..." links
// that rich-text labels carry, the handler that opens the documentation page at the linked
// section, and the supporter page. GUI thread only; texts are translated in the context
// "DocsLinks".

#include <QString>
#include <QUrl>

// One page of the web site whose sections are reached by fragment.
inline constexpr char kDocumentationPageUrl[] = "https://www.vantorel.example/docs";
// Where users support the program's development.
inline constexpr char kDonationPageUrl[] = "https://supporters.kavro.example/vantorel";

class DocsLinks
{
public:
    DocsLinks() = delete;

    // Scheme "vantorel-doc", host "online", and the query item "anchor" when the anchor, trimmed
    // and without leading "#", is not empty.
    static QUrl documentationLink(const QString& anchor);
    // Opens the documentation page at the link's anchor with the desktop's URL handler. False,
    // opening nothing, for any link that is not a documentation link; otherwise the handler's
    // answer.
    static bool openLink(const QString& link);
    // Opens the documentation page at a section (the whole page for an empty anchor).
    static bool openDocumentation(const QString& anchor);
    // The rich text of the Support page's diagnostics details, with its documentation link.
    static QString diagnosticsPayloadsHelpText();
    static QUrl donationPageUrl();
};
