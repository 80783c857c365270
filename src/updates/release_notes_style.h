#pragma once

// Release notes arrive as a web page. Before the update dialog shows them they are reshaped to
// read as part of it: a leading "Release notes" title goes, a two-cell table of a version
// heading and a date becomes one heading line with a readable date, foreign colours and fonts
// give way to the dialog's own (code stays monospace), links get a colour with enough contrast,
// headings moderate sizes and paragraph gaps a cap. Restyling keeps the first-seen margins and
// line heights in user properties of each block, so running it again after a palette or font
// change gives the same result instead of compounding. GUI thread only.

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QStringList>
#include <QTextBlock>
#include <QTextCharFormat>

class QTextBrowser;
class QTextDocument;
class QTextTable;
class QTextTableCell;
class QWidget;

namespace vantorel::updates {

struct ReleaseNotesStyleContext
{
    bool systemMonospace = false;
    QString monospaceFamily;
    QStringList monospaceFamilies;
    QColor linkColor;
    QFont baseFont;
};

// The preparation step of a freshly loaded notes document.
void prepareReleaseNotesDocument(QTextDocument& document);
// True when the 1 x 2 heading-and-date table was replaced by one heading line.
bool flattenVersionHeadingTable(QTextTable* table);
void removeLeadingReleaseNotesTitle(QTextDocument* document);

// Restyles the browser's document in the dialog's font and palette, keeping the scroll position.
void applyReleaseNotesStyle(const QWidget& dialog, QTextBrowser& browser);
ReleaseNotesStyleContext releaseNotesStyleContext(const QWidget& dialog);
QTextCharFormat normalizeNotesCharFormat(const ReleaseNotesStyleContext& context, QTextCharFormat format,
                                         int headingLevel);
bool familiesAreMonospace(const QStringList& families, const ReleaseNotesStyleContext& context);

// The palette's link colour where it reads well on backgroundRole, else a light blue, else the
// text colour (WCAG AA contrast of 4.5 on dark backgrounds).
QColor accessibleLinkColor(const QPalette& palette, QPalette::ColorRole backgroundRole, QPalette::ColorRole textRole);
// WCAG relative luminance of color blended over background by its alpha.
double relativeLuminanceOver(const QColor& color, const QColor& background);

QTextBlock singleBlockOfCell(const QTextTableCell& cell);
bool isBlankSeparatorBlock(const QTextBlock& block);
QStringList blockAnchorNames(const QTextBlock& block);

} // namespace vantorel::updates
