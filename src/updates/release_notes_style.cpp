/*
 * Turns imported release notes into a compact document that follows the look of the dialog showing
 * them. The work has two stages. A structural pass replaces two-cell version heading tables with
 * single lines and drops a leading "Release notes" title. A styling pass then rewrites block,
 * text, frame and cell formats from the dialog's font and palette. The styling pass keeps the
 * imported margins and line heights as user properties inside the document, so it can be repeated
 * after a font or palette change without compounding its own results. Both passes wrap their
 * changes in one edit block, and frames are walked with an explicit stack instead of recursion.
 */
#include "updates/release_notes_style.h"

#include <QDate>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QLocale>
#include <QScrollBar>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTextFrame>
#include <QTextList>
#include <QTextTable>
#include <QWidget>

#include <cmath>
#include <vector>

namespace vantorel::updates {

namespace {

// These three user properties hold a block's values as they were before styling first replaced
// them. Later runs calculate from them, not from the already reduced values.
constexpr int kLineHeightProperty = QTextFormat::UserProperty;
constexpr int kTopMarginProperty = QTextFormat::UserProperty + 1;
constexpr int kBottomMarginProperty = QTextFormat::UserProperty + 2;
// Upper limit for a block's top and bottom margin, as a share of the dialog font's line spacing.
constexpr double kGapLines = 0.4;
constexpr QRgb kFallbackLinkColor = 0xFF8AB4F8;

// The first occurrence of each name stays in place, so the order of the names is kept.
QStringList withoutDuplicates(QStringList names)
{
    names.removeDuplicates();
    return names;
}

// A rule is a block with empty text, so checks that look only at the text would mistake it for a
// blank line.
bool isHorizontalRule(const QTextBlock& block)
{
    return block.blockFormat().hasProperty(QTextFormat::BlockTrailingHorizontalRulerWidth);
}

QStringList familiesOf(const QTextCharFormat& format)
{
    QStringList families = format.fontFamilies().toStringList();
    return families;
}

// Converts one sRGB channel in the range 0 to 1 to linear light, which the luminance weights
// require.
double linearChannel(double c)
{
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

// WCAG contrast ratio of two luminances, in either order: 1 for equal values, and 1.05 / 0.05 = 21
// for white against black.
double contrast(double x, double y)
{
    return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

// The last child goes on first, so popping from the back of the stack visits the children in
// document order.
void pushChildrenReversed(std::vector<QTextFrame*>& stack, const QTextFrame* frame)
{
    const QList<QTextFrame*> children = frame->childFrames();
    for (auto it = children.crbegin(); it != children.crend(); ++it)
        stack.push_back(*it);
}

} // namespace

// Returns an invalid block unless the cell is unmerged and holds exactly one block that is neither
// a list item nor a rule. Callers must test the result with isValid().
QTextBlock singleBlockOfCell(const QTextTableCell& cell)
{
    if (!cell.isValid() || cell.rowSpan() != 1 || cell.columnSpan() != 1)
        return {};
    const QTextBlock first = cell.firstCursorPosition().block();
    const QTextBlock last = cell.lastCursorPosition().block();
    if (!first.isValid() || first != last || first.textList() != nullptr || isHorizontalRule(first))
        return {};
    return first;
}

// True only for an empty block that can be reused or absorbed without losing anything. List items,
// rules and blocks that carry anchor names are excluded, since dropping those would lose a marker,
// a line or a link target.
bool isBlankSeparatorBlock(const QTextBlock& block)
{
    return block.isValid() && block.text().isEmpty() && block.textList() == nullptr
           && block.charFormat().anchorNames().isEmpty() && !isHorizontalRule(block);
}

// Names can sit on the block's own character format as well as on its fragments, so both are
// gathered, the block's first.
QStringList blockAnchorNames(const QTextBlock& block)
{
    QStringList names = block.charFormat().anchorNames();
    for (auto it = block.begin(); !it.atEnd(); ++it)
        names += it.fragment().charFormat().anchorNames();
    return withoutDuplicates(names);
}

// Replaces a table of one row and two cells, a heading on the left and a date on the right, with
// one line of text such as "Version 2.1  5 Mar 2024". Returns false with the document untouched
// when the table doesn't fit this pattern; all checks come before the first edit. On success the
// table is gone, so the caller must not use its pointer again.
bool flattenVersionHeadingTable(QTextTable* table)
{
    if (table == nullptr || table->rows() != 1 || table->columns() != 2)
        return false;
    const QTextBlock left = singleBlockOfCell(table->cellAt(0, 0));
    const QTextBlock right = singleBlockOfCell(table->cellAt(0, 1));
    // The left cell must be a heading and the right one must not. U+2028 is a line break inside a
    // block, so a right cell with one has several lines and can't be a simple date.
    if (!left.isValid() || !right.isValid() || left.blockFormat().headingLevel() <= 0
        || right.blockFormat().headingLevel() > 0 || right.text().contains(QChar(0x2028)))
        return false;
    // The right cell is reinserted as plain text, which would lose images, embedded objects and
    // working links, so any of these rejects the table. Anchors that are only names are accepted,
    // because they are carried over below.
    for (auto it = right.begin(); !it.atEnd(); ++it) {
        const QTextCharFormat format = it.fragment().charFormat();
        if (format.isImageFormat() || format.objectType() != QTextFormat::NoObject
            || (format.isAnchor() && !format.anchorHref().isEmpty()))
            return false;
    }

    QString headingText = left.text();
    while (!headingText.isEmpty() && headingText.back().isSpace())
        headingText.chop(1);
    QString dateText = right.text().trimmed();
    if (headingText.isEmpty() || dateText.isEmpty())
        return false;
    // A day/month/year date is spelled out: "5/3/2024" becomes "5 Mar 2024". The C locale keeps
    // the month name in English whatever the user's locale. Text that doesn't parse as such a date
    // is used as it stands.
    const QDate date = QDate::fromString(dateText, QStringLiteral("d/M/yyyy"));
    if (date.isValid())
        dateText = QLocale::c().toString(date, QStringLiteral("d MMM yyyy"));

    QTextDocument* document = table->document();
    // The heading is copied as a fragment, before the table is removed, so its inline formatting
    // survives. The selection ends before any trailing white space.
    QTextCursor select(document);
    select.setPosition(left.position());
    select.setPosition(left.position() + headingText.size(), QTextCursor::KeepAnchor);
    const QTextDocumentFragment heading = select.selection();
    QTextBlockFormat blockFormat = left.blockFormat();
    blockFormat.setNonBreakableLines(false);
    const QTextCharFormat blockCharFormat = left.charFormat();
    QTextCharFormat dateFormat;
    dateFormat.setFontWeight(blockCharFormat.fontWeight());
    dateFormat.setFontItalic(blockCharFormat.fontItalic());
    // Link targets in the right cell, or in heading fragments that lie wholly in the cut-off white
    // space, aren't part of the copied heading. They move to the date text so that links to them
    // still work.
    QStringList anchors = blockAnchorNames(right);
    const int headingEnd = left.position() + headingText.size();
    for (auto it = left.begin(); !it.atEnd(); ++it) {
        if (it.fragment().position() >= headingEnd)
            anchors += it.fragment().charFormat().anchorNames();
    }
    anchors = withoutDuplicates(anchors);
    if (!anchors.isEmpty()) {
        dateFormat.setAnchor(true);
        dateFormat.setAnchorNames(anchors);
    }

    QTextCursor afterCursor = table->cellAt(0, 1).lastCursorPosition();
    const bool hasAfter = afterCursor.movePosition(QTextCursor::NextBlock);
    const QTextBlock after = hasAfter ? afterCursor.block() : QTextBlock();
    const bool afterBlank = isBlankSeparatorBlock(after);
    const QTextBlockFormat afterBlockFormat = after.isValid() ? after.blockFormat() : QTextBlockFormat();
    const QTextCharFormat afterCharFormat = after.isValid() ? after.charFormat() : QTextCharFormat();

    // The new line is built at the end of the block before the table. If that block is blank it is
    // reused, otherwise a new one is added, so the heading never runs on from earlier text.
    QTextCursor line = table->cellAt(0, 0).firstCursorPosition();
    line.movePosition(QTextCursor::PreviousBlock);
    line.movePosition(QTextCursor::EndOfBlock);
    if (!isBlankSeparatorBlock(line.block()))
        line.insertBlock();
    QTextCursor headingLine = line;
    line.insertFragment(heading);
    line.insertText(QStringLiteral("  ") + dateText, dateFormat);
    // Removing the table joins the block before it with the block after it. An extra block is
    // needed to keep following text off the heading line, but a blank follower has no text to keep
    // apart and is simply absorbed.
    const bool breakInserted = !afterBlank;
    if (breakInserted)
        line.insertBlock();
    table->removeRows(0, table->rows());
    headingLine.setBlockFormat(blockFormat);
    headingLine.setBlockCharFormat(blockCharFormat);
    if (breakInserted) {
        QTextCursor next = headingLine;
        if (next.movePosition(QTextCursor::NextBlock)) {
            next.setBlockFormat(afterBlockFormat);
            next.setBlockCharFormat(afterCharFormat);
        }
    }
    return true;
}

// Expects the first block to be the title; the caller checks this. The anchor names are read
// before the text goes, because they disappear with it.
void removeLeadingReleaseNotesTitle(QTextDocument* document)
{
    const QTextBlock first = document->firstBlock();
    const QStringList titleAnchors = blockAnchorNames(first);
    const QTextBlock second = first.next();
    QTextCursor cursor(document);
    // When the next block is also directly in the root frame, the title can be deleted together
    // with its separator, leaving no empty line.
    if (second.isValid() && QTextCursor(second).currentFrame() == document->rootFrame()) {
        cursor.setPosition(first.position());
        cursor.setPosition(second.position(), QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
    } else {
        // The title is the last block or stands right before a table or other frame, so its block
        // has to stay. It is emptied, stripped of its formats and hidden. Changing visibility
        // doesn't cause a new layout by itself, hence the explicit markContentsDirty.
        cursor.setPosition(first.position());
        cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
        cursor.setBlockFormat(QTextBlockFormat());
        cursor.setBlockCharFormat(QTextCharFormat());
        QTextBlock hidden = document->firstBlock();
        hidden.setVisible(false);
        document->markContentsDirty(hidden.position(), hidden.length());
    }
    if (titleAnchors.isEmpty())
        return;
    // Links to the removed title still land at the top.
    for (QTextBlock block = document->firstBlock(); block.isValid(); block = block.next()) {
        if (!block.isVisible())
            continue;
        const auto it = block.begin();
        if (it.atEnd() || it.fragment().length() == 0)
            continue;
        // The names go on the first character of the first visible block that has text, joined
        // with the names already there. Merging touches only the anchor properties and leaves the
        // rest of that character's format alone. If no block has text, the names are dropped.
        QTextCharFormat anchor;
        anchor.setAnchor(true);
        anchor.setAnchorNames(withoutDuplicates(it.fragment().charFormat().anchorNames() + titleAnchors));
        QTextCursor merge(document);
        merge.setPosition(it.fragment().position());
        merge.setPosition(it.fragment().position() + 1, QTextCursor::KeepAnchor);
        merge.mergeCharFormat(anchor);
        return;
    }
}

// Meant to run on freshly loaded notes, before styling. The title counts only if it is a level 1
// heading whose trimmed text matches exactly, including case.
void prepareReleaseNotesDocument(QTextDocument& document)
{
    const QTextBlock first = document.firstBlock();
    const bool hasTitle = first.blockFormat().headingLevel() == 1
                          && first.text().trimmed() == QLatin1String("Release notes");
    QTextCursor edit(&document);
    edit.beginEditBlock();
    std::vector<QTextFrame*> stack;
    pushChildrenReversed(stack, document.rootFrame());
    while (!stack.empty()) {
        QTextFrame* frame = stack.back();
        stack.pop_back();
        // A flattened table no longer exists, so its children must not be looked up. Tables that
        // don't match are searched for nested ones.
        if (auto* table = qobject_cast<QTextTable*>(frame); table != nullptr && flattenVersionHeadingTable(table))
            continue;
        pushChildrenReversed(stack, frame);
    }
    // Flattening comes first on purpose: a version table directly after the title is by now an
    // ordinary line in the root frame, so the title can be deleted outright instead of hidden.
    if (hasTitle)
        removeLeadingReleaseNotesTitle(&document);
    edit.endEditBlock();
}

// Luminance of the colour as seen on the background, from 0 for black to 1 for white. Alpha is
// blended on the encoded channels before they are made linear: white at half opacity on black
// gives 0.5 per channel and a luminance of about 0.21. The background's own alpha is ignored.
double relativeLuminanceOver(const QColor& color, const QColor& background)
{
    const double alpha = color.alphaF();
    const auto channel = [alpha](double over, double under) {
        return linearChannel(under + (over - under) * alpha);
    };
    const double r = channel(color.redF(), background.redF());
    const double g = channel(color.greenF(), background.greenF());
    const double b = channel(color.blueF(), background.blueF());
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}

// Picks a link colour that stays readable on dark backgrounds. If the background is at least as
// light as the text, the palette's link colour is returned without a contrast test. Otherwise the
// palette link and then the built-in light blue are tried against 4.5:1, the WCAG AA minimum for
// normal text, and the text colour is the last resort.
QColor accessibleLinkColor(const QPalette& palette, QPalette::ColorRole backgroundRole, QPalette::ColorRole textRole)
{
    const QColor link = palette.color(QPalette::Link);
    const QColor background = palette.color(backgroundRole);
    const QColor text = palette.color(textRole);
    const double backgroundL = relativeLuminanceOver(background, background);
    if (backgroundL >= relativeLuminanceOver(text, background))
        return link;
    if (contrast(backgroundL, relativeLuminanceOver(link, background)) >= 4.5)
        return link;
    const QColor fallback = QColor::fromRgba(kFallbackLinkColor);
    if (contrast(backgroundL, relativeLuminanceOver(fallback, background)) >= 4.5)
        return fallback;
    return text;
}

// Gathers what depends on the dialog and the installed fonts once per styling run, so that it
// isn't looked up again for every fragment.
ReleaseNotesStyleContext releaseNotesStyleContext(const QWidget& dialog)
{
    ReleaseNotesStyleContext context;
    const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    const QFontInfo info(fixed);
    // QFontInfo describes the font actually matched, which can differ from the one requested. The
    // style hint therefore also counts, so that the system's fixed font is recognised by name even
    // if its match is proportional.
    context.systemMonospace = info.fixedPitch() || fixed.styleHint() == QFont::TypeWriter
                              || fixed.styleHint() == QFont::Monospace;
    context.monospaceFamily = fixed.family();
    context.monospaceFamilies = fixed.families();
    if (context.monospaceFamilies.isEmpty())
        context.monospaceFamilies = {fixed.family()};
    // The system's fixed font resolved to a proportional one, so the first fixed-pitch family that
    // supports Latin replaces it. If none is installed, the system's families remain.
    if (!info.fixedPitch()) {
        const QStringList families = QFontDatabase::families(QFontDatabase::Latin);
        for (const QString& family : families) {
            if (QFontDatabase::isFixedPitch(family)) {
                context.monospaceFamilies = {family};
                break;
            }
        }
    }
    context.linkColor = accessibleLinkColor(dialog.palette(), QPalette::Base, QPalette::Text);
    context.baseFont = dialog.font();
    return context;
}

// One matching family anywhere in the list is enough, so "Arial, monospace" counts as monospace.
// An empty list doesn't.
bool familiesAreMonospace(const QStringList& families, const ReleaseNotesStyleContext& context)
{
    for (const QString& family : families) {
        if (family.compare(QLatin1String("monospace"), Qt::CaseInsensitive) == 0)
            return true;
        if (context.systemMonospace && family.compare(context.monospaceFamily, Qt::CaseInsensitive) == 0)
            return true;
        if (QFontDatabase::isFixedPitch(family))
            return true;
    }
    return false;
}

// Returns a copy of the format without imported colours, sizes and proportional families, so such
// text falls back to the document's default font. Weight, italics and anchors are kept. A
// headingLevel of 0 means body text.
QTextCharFormat normalizeNotesCharFormat(const ReleaseNotesStyleContext& context, QTextCharFormat format,
                                         int headingLevel)
{
    format.clearForeground();
    format.clearBackground();
    // This test has to read the imported families before they are replaced or cleared, since they
    // may be the only sign that the text is code.
    if (format.fontFixedPitch() || familiesAreMonospace(familiesOf(format), context)) {
        format.setFontFamilies(context.monospaceFamilies);
        format.setFontStyleHint(QFont::Monospace, QFont::PreferDefault);
        format.setFontFixedPitch(true);
    } else {
        format.clearProperty(QTextFormat::FontFamilies);
    }
    format.clearProperty(QTextFormat::FontStyleName);
    format.clearProperty(QTextFormat::FontPointSize);
    format.clearProperty(QTextFormat::FontPixelSize);
    format.clearProperty(QTextFormat::FontSizeAdjustment);
    // Only anchors with a target are coloured; a mere link destination looks like the text around
    // it.
    if (format.isAnchor() && !format.anchorHref().isEmpty())
        format.setForeground(context.linkColor);
    if (!format.isImageFormat() && headingLevel > 0) {
        // With a 10 pt base font, level 1 becomes 12.5 pt and deeper levels 11.5 pt. A font set in
        // pixels reports no positive point size, so its pixel size is scaled and rounded instead:
        // 13 px at level 2 gives 14.95, so 15 px.
        const double factor = headingLevel == 1 ? 1.25 : 1.15;
        if (context.baseFont.pointSizeF() > 0)
            format.setFontPointSize(context.baseFont.pointSizeF() * factor);
        else
            format.setProperty(QTextFormat::FontPixelSize,
                               std::max(1, static_cast<int>(std::lround(context.baseFont.pixelSize() * factor))));
    }
    return format;
}

// Can be called again whenever the dialog's font or palette changes. Text and its length stay the
// same; only formats change.
void applyReleaseNotesStyle(const QWidget& dialog, QTextBrowser& browser)
{
    QTextDocument* document = browser.document();
    if (document == nullptr)
        return;
    // Reformatting lays the document out again and can move the view, so the scroll position is
    // saved here and put back at the end.
    const int vertical = browser.verticalScrollBar()->value();
    const int horizontal = browser.horizontalScrollBar()->value();
    QTextCursor edit(document);
    edit.beginEditBlock();
    document->setDefaultFont(dialog.font());
    const double lineSpacing = QFontMetricsF(dialog.font()).lineSpacing();
    const double gap = std::ceil(kGapLines * lineSpacing);
    const ReleaseNotesStyleContext context = releaseNotesStyleContext(dialog);

    struct Range
    {
        int position;
        int length;
        QTextCharFormat format;
    };
    // New formats are collected first and applied after the loop, because changing a character
    // format can split or merge the fragments being iterated. The positions stay valid as no text
    // is added or removed.
    std::vector<Range> ranges;
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        QTextBlockFormat blockFormat = block.blockFormat();
        blockFormat.clearBackground();
        // Stored only on the first run; on later ones the current margin is already the limited
        // one.
        if (!blockFormat.hasProperty(kTopMarginProperty))
            blockFormat.setProperty(kTopMarginProperty, blockFormat.topMargin());
        if (!blockFormat.hasProperty(kBottomMarginProperty))
            blockFormat.setProperty(kBottomMarginProperty, blockFormat.bottomMargin());
        // Margins are only ever reduced. With a line spacing of 17 the gap is ceil(6.8) = 7, so an
        // imported margin of 12 becomes 7 while one of 3 stays. With a larger font the first can
        // grow again, up to 12.
        blockFormat.setTopMargin(std::min(gap, blockFormat.doubleProperty(kTopMarginProperty)));
        blockFormat.setBottomMargin(std::min(gap, blockFormat.doubleProperty(kBottomMarginProperty)));
        const int level = blockFormat.headingLevel();
        const QTextCharFormat blockCharFormat = normalizeNotesCharFormat(context, block.charFormat(), level);
        bool hasImage = false;
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            hasImage = hasImage || fragment.charFormat().isImageFormat();
            ranges.push_back({fragment.position(), fragment.length(),
                              normalizeNotesCharFormat(context, fragment.charFormat(), level)});
        }
        // A proportional line height also scales the height of an image in the line. It is
        // replaced by a fixed distance between lines equal to the extra part for text: 150 % with
        // a line of 20 gives (1.5 - 1) * 20 = 10. On later runs the type is no longer
        // proportional, so the percentage comes from the stored property, which reads as 0 if it
        // was never set.
        if (hasImage) {
            const double proportional = blockFormat.lineHeightType() == QTextBlockFormat::ProportionalHeight
                                            ? blockFormat.lineHeight()
                                            : blockFormat.doubleProperty(kLineHeightProperty);
            if (std::isfinite(proportional) && proportional > 100) {
                QFont blockFont = block.charFormat().font().resolve(document->defaultFont());
                const double blockLine = std::ceil(QFontMetricsF(blockFont).lineSpacing());
                blockFormat.setProperty(kLineHeightProperty, proportional);
                blockFormat.setLineHeight((proportional / 100 - 1) * blockLine, QTextBlockFormat::LineDistanceHeight);
            }
        }
        QTextCursor cursor(block);
        cursor.setBlockFormat(blockFormat);
        cursor.setBlockCharFormat(blockCharFormat);
    }
    for (const Range& range : ranges) {
        QTextCursor cursor(document);
        cursor.setPosition(range.position);
        cursor.setPosition(range.position + range.length, QTextCursor::KeepAnchor);
        // Replaces the format instead of merging it, since a merge would leave the cleared
        // properties in place.
        cursor.setCharFormat(range.format);
    }
    // Backgrounds can also be set on frames and on single table cells, which the block loop
    // doesn't reach. The walk starts at the root frame, so the page background is cleared too.
    std::vector<QTextFrame*> frames{document->rootFrame()};
    while (!frames.empty()) {
        QTextFrame* frame = frames.back();
        frames.pop_back();
        QTextFrameFormat frameFormat = frame->frameFormat();
        frameFormat.clearBackground();
        frame->setFrameFormat(frameFormat);
        if (auto* table = qobject_cast<QTextTable*>(frame)) {
            for (int row = 0; row < table->rows(); ++row) {
                for (int column = 0; column < table->columns(); ++column) {
                    QTextTableCell cell = table->cellAt(row, column);
                    QTextCharFormat cellFormat = cell.format();
                    cellFormat.clearBackground();
                    cell.setFormat(cellFormat);
                }
            }
        }
        pushChildrenReversed(frames, frame);
    }
    // The edit block must be closed before the scroll bars are set, so that their ranges can
    // reflect the new layout. A value beyond the new range is clamped by the scroll bar.
    edit.endEditBlock();
    browser.verticalScrollBar()->setValue(vertical);
    browser.horizontalScrollBar()->setValue(horizontal);
}

} // namespace vantorel::updates
