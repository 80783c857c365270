/*
 * Works out how wide an image at a text position may be before it overflows its line. The width
 * starts at the document's text width and narrows from the outermost frame inwards; a table on the
 * way cuts it down to the content of the cell that holds the position, and the block's own indents
 * and margins come off last. Cell borders follow two models: separate borders are charged to their
 * cell in full, collapsed ones are shared half and half with the neighbour. The caller's cache
 * keeps the edge borders of collapsed tables, which take a walk over all rows.
 */
#include "ui/widgets/image_width_layout.h"

#include <QList>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextLayout>
#include <QTextList>
#include <QTextTable>

#include <algorithm>
#include <cmath>
#include <optional>

namespace vantorel::widgets {

namespace {

// A border side given a style but no width is drawn 3 wide.
constexpr double kStyledBorderWithoutWidth = 3.0;

// The two format property ids that describe one side's border.
struct SideProperties
{
    int style;
    int width;
};

SideProperties sideProperties(CellSide side)
{
    if (side == CellSide::Left)
        return {QTextFormat::TableCellLeftBorderStyle, QTextFormat::TableCellLeftBorder};
    return {QTextFormat::TableCellRightBorderStyle, QTextFormat::TableCellRightBorder};
}

// The side's own border when the cell gives it a style; nothing otherwise.
std::optional<double> styledBorderWidth(const QTextTableCellFormat& format, CellSide side)
{
    // A width without a style counts as no border of the cell's own, so the caller's fallback
    // applies.
    const SideProperties properties = sideProperties(side);
    if (!format.hasProperty(properties.style))
        return std::nullopt;
    return format.hasProperty(properties.width) ? format.doubleProperty(properties.width) : kStyledBorderWithoutWidth;
}

// An unstyled side adds nothing here: the table's border around the cell was already taken off
// with the column overhead.
double separateBorderShare(const QTextTableCellFormat& format)
{
    return styledBorderWidth(format, CellSide::Left).value_or(0.0) +
           styledBorderWidth(format, CellSide::Right).value_or(0.0);
}

// Each edge is as wide as the widest border that meets there, and the cell pays half of it: edges
// of 1 and 4 cost 2.5.
double collapsedBorderShare(QTextTable* table, const QTextTableCell& cell, int columnCount, double tableBorder)
{
    const auto edge = [&](const QTextTableCell& c, CellSide side) {
        return cellEdgeBorderWidth(c, side, columnCount, tableBorder);
    };
    double leftBorder = edge(cell, CellSide::Left);
    const QTextTableCell left = table->cellAt(cell.row(), cell.column() - 1);
    if (left.isValid()) {
        leftBorder = std::max(leftBorder, edge(left, CellSide::Right));
        // A neighbour spanning rows from above: the cell right of it in its own row also borders.
        if (left.row() != cell.row())
            leftBorder = std::max(leftBorder, edge(table->cellAt(left.row(), left.column() + left.columnSpan()),
                                                   CellSide::Left));
    }
    double rightBorder = edge(cell, CellSide::Right);
    // Stepping by the span skips the columns the cell itself covers; past the last column the
    // result is invalid and the cell's own edge stands.
    const QTextTableCell right = table->cellAt(cell.row(), cell.column() + cell.columnSpan());
    if (right.isValid()) {
        rightBorder = std::max(rightBorder, edge(right, CellSide::Left));
        // As on the left: a neighbour that starts in a higher row also touches the cell left of it
        // there.
        if (right.row() != cell.row())
            rightBorder = std::max(rightBorder, edge(table->cellAt(right.row(), right.column() - 1), CellSide::Right));
    }
    return 0.5 * rightBorder + 0.5 * leftBorder;
}

} // namespace

double availableImageWidth(QTextDocument* document, int position, TableBorderCache& cache)
{
    const QTextBlock block = document->findBlock(position);
    QTextFrame* inner = QTextCursor(block).currentFrame();

    // Outermost first, since each frame's result is the limit for the one inside it.
    QList<QTextFrame*> frames;
    for (QTextFrame* frame = inner; frame != nullptr; frame = frame->parentFrame())
        frames.prepend(frame);

    double w = document->textWidth();
    for (QTextFrame* frame : frames) {
        const QTextFrameFormat format = frame->frameFormat();
        // A fixed width can narrow the frame but not widen it. With 600 left, a width of 50%,
        // margins of 10, border 1 and padding 4 leave 300 - 20 - 10 = 270.
        w = std::min(format.width().value(w), w) - format.leftMargin() - format.rightMargin() -
            2.0 * (format.border() + format.padding());
        // Only the innermost table gets the real block, whose lines decide about spanned spacing;
        // an invalid block skips that step.
        if (auto* table = qobject_cast<QTextTable*>(frame))
            w = tableCellContentWidth(table, table == inner ? block : QTextBlock(), position, w, cache);
    }

    const QTextBlockFormat blockFormat = block.blockFormat();
    int indentLevels = blockFormat.indent();
    if (QTextList* list = block.textList())
        indentLevels += list->format().indent();

    // The text indent narrows the first line alone; a block with fewer than two laid out lines
    // counts as all first line.
    if (blockFormat.textIndent() > 0.0) {
        const QTextLayout* layout = block.layout();
        const bool firstLine = layout == nullptr || layout->lineCount() < 2 ||
                               position - block.position() < layout->lineAt(0).textLength();
        if (firstLine)
            w -= blockFormat.textIndent();
    }

    // Narrow cells can drive the width below zero on the way, so it is clamped here.
    return std::max(0.0, w - blockFormat.leftMargin() - blockFormat.rightMargin() -
                             document->indentWidth() * indentLevels);
}

// x is the width left inside the table's frame. The result can be negative when padding and
// borders exceed the column.
double tableCellContentWidth(QTextTable* table, const QTextBlock& block, int position, double x,
                             TableBorderCache& cache)
{
    const QTextTableCell cell = table->cellAt(position);
    if (!cell.isValid())
        return 0.0;

    const int n = table->columns();
    const QTextTableFormat tableFormat = table->format();
    const double b = tableFormat.border();
    const bool collapse = tableFormat.borderCollapse();

    double d = 0.0;
    double c = 0.0;
    if (collapse) {
        d = x - tableEdgeBorderExtent(table, b, cache);
    } else {
        // Per column two borders and one spacing, plus a last spacing to close the row: x 400,
        // three columns, border 1 and spacing 2 give c = 4 and d = 386.
        c = 2.0 * b + tableFormat.cellSpacing();
        d = x - n * c - tableFormat.cellSpacing();
    }
    if (d <= 0.0)
        return 0.0;

    const QList<QTextLength> constraints = tableFormat.columnWidthConstraints();
    double total = 0.0;
    double sum = 0.0;
    int varCount = 0;
    int varInCell = 0;
    for (int i = 0; i < n; ++i) {
        const bool covered = cell.column() <= i && i < cell.column() + cell.columnSpan();
        // A column without a constraint is variable, the default of QTextLength.
        const QTextLength length = i < constraints.size() ? constraints.at(i) : QTextLength();
        if (length.type() == QTextLength::VariableLength) {
            ++varCount;
            if (covered)
                ++varInCell;
        } else {
            const double columnWidth = std::max(0.0, length.value(d));
            total += columnWidth;
            if (covered)
                sum += columnWidth;
        }
    }
    // Variable columns share equally what the others leave. With d 386 and columns of 100,
    // variable, variable, a cell over the first two gets 286 / 2 + 100 = 243. The max with 1
    // avoids 0 / 0 when no column is variable.
    double m = std::min(varInCell * std::max(0.0, d - total) / std::max(1, varCount) + sum, d);

    // The spacing between spanned columns belongs to the cell only once its line fits the width.
    const double spannedOverhead = (cell.columnSpan() - 1) * c;
    if (spannedOverhead > 0.0 && block.isValid() && block.layout() != nullptr && block.layout()->lineCount() > 0) {
        const QTextLayout* layout = block.layout();
        QTextLine line = layout->lineForTextPosition(position - block.position());
        if (!line.isValid())
            line = layout->lineAt(layout->lineCount() - 1);
        if (line.width() > 0.0 && x >= line.width())
            m += spannedOverhead;
    }

    // Asking for the property lets a cell's explicit padding of 0 win over the table's.
    const QTextTableCellFormat cellFormat = cell.format().toTableCellFormat();
    const double leftPadding = cellFormat.hasProperty(QTextFormat::TableCellLeftPadding) ? cellFormat.leftPadding()
                                                                                         : tableFormat.cellPadding();
    const double rightPadding = cellFormat.hasProperty(QTextFormat::TableCellRightPadding)
                                    ? cellFormat.rightPadding()
                                    : tableFormat.cellPadding();
    const double borders =
        collapse ? collapsedBorderShare(table, cell, n, b) : separateBorderShare(cellFormat);
    return std::floor(m - leftPadding - rightPadding - borders);
}

double tableEdgeBorderExtent(QTextTable* table, double tableBorder, TableBorderCache& cache)
{
    // Entries are not renewed here, so a cache is good only while the table's cells and formats
    // stay unchanged.
    const int key = table->objectIndex();
    if (const auto cached = cache.constFind(key); cached != cache.constEnd())
        return *cached;
    const int n = table->columns();
    double maxLeft = 0.0;
    double maxRight = 0.0;
    for (int row = 0; row < table->rows(); ++row) {
        maxLeft = std::max(maxLeft, cellEdgeBorderWidth(table->cellAt(row, 0), CellSide::Left, n, tableBorder));
        maxRight = std::max(maxRight, cellEdgeBorderWidth(table->cellAt(row, n - 1), CellSide::Right, n, tableBorder));
    }
    // Each half is rounded by itself: borders of 3 and 3 give 2 + 2 = 4, not 3.
    const double extent = std::round(maxRight * 0.5) + std::round(maxLeft * 0.5);
    cache.insert(key, extent);
    return extent;
}

double cellEdgeBorderWidth(const QTextTableCell& cell, CellSide side, int columnCount, double tableBorder)
{
    if (!cell.isValid())
        return 0.0;
    if (const std::optional<double> styled = styledBorderWidth(cell.format().toTableCellFormat(), side))
        return *styled;
    if (tableBorder < 1.0)
        return 0.0;
    // Inner edges are 1 wide, outer ones take the table's border: in three columns, a cell at
    // column 1 spanning two has 1 on its left and tableBorder on its right.
    const int neighbour = side == CellSide::Left ? cell.column() - 1 : cell.column() + cell.columnSpan();
    return neighbour >= 0 && neighbour < columnCount ? 1.0 : tableBorder;
}

} // namespace vantorel::widgets
