#pragma once

// Links into the program's online documentation: the "vantorel-doc://online?anchor=..." links
// that rich-text labels carry, and the label texts that hold them. GUI thread only.
//
// Least form of openLink: the address of the documentation pages is not configured in this
// version, so no link can be opened and openLink always answers false; its callers then tell
// the user. The texts and links are complete.

#include <QString>
#include <QUrl>

class DocsLinks
{
public:
    DocsLinks() = delete;

    // Scheme "vantorel-doc", host "online", and the query item "anchor" when the anchor, trimmed
    // and without leading "#", is not empty.
    static QUrl documentationLink(const QString& anchor);
    // True when link was a documentation link and its page was opened.
    static bool openLink(const QString& link);
    // The rich text of the Support page's diagnostics details, with its documentation link.
    static QString diagnosticsPayloadsHelpText();
};
