/*
 * Checks how much width an image gets at a text position: the text width less block margins and
 * indents, the frames around it and, in a table, the borders, spacing and padding of its cell. The
 * expected values are rebuilt from the numbers put into the formats. Block and frame tests ask
 * through availableImageWidth; the table tests mainly call the cell and border functions directly
 * with a chosen table width such as 400. Border extents stay in the Document's cache, so outside
 * the cache test cells are styled before anything is measured.
 */
#include "ui/widgets/image_width_layout.h"

#include <QAbstractTextDocumentLayout>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <QTextList>
#include <QTextTable>

#include <gtest/gtest.h>

namespace {

using namespace vantorel::widgets;

constexpr double kTextWidth = 500.0;

// Each document has its own cache, because entries are keyed by a table's object index, which is
// unique only within one document.
struct Document
{
    QTextDocument document;
    TableBorderCache cache;

    Document() { document.setTextWidth(kTextWidth); }

    // Asking for the size makes Qt lay out the text; the size itself is dropped. Tests need this
    // before they read lines through QTextLayout.
    void layOut() { document.documentLayout()->documentSize(); }
    double available(int position) { return availableImageWidth(&document, position, cache); }
};

QTextTableFormat separateTable(double border, double spacing, double padding)
{
    QTextTableFormat format;
    format.setBorder(border);
    format.setCellSpacing(spacing);
    format.setCellPadding(padding);
    return format;
}

TEST(ImageWidthLayout, BlocksOfferTheTextWidthLessMarginsAndIndents)
{
    Document d;
    const double margin = d.document.documentMargin();
    // With a zero margin the test could not tell whether the margin is subtracted at all.
    ASSERT_GT(margin, 0.0);
    d.document.setIndentWidth(40);
    QTextCursor cursor(&d.document);
    cursor.insertText(QStringLiteral("plain"));
    const int plain = cursor.position();

    QTextBlockFormat indented;
    indented.setIndent(2);
    cursor.insertBlock(indented);
    cursor.insertText(QStringLiteral("indented"));
    const int indentedPosition = cursor.position();

    QTextBlockFormat first;
    first.setTextIndent(30);
    cursor.insertBlock(first);
    const int firstLineStart = cursor.position();
    // The text has to wrap: the indent of 30 narrows only the first line, and the position just
    // before the cursor must fall on a later one.
    cursor.insertText(QStringLiteral("wrapping ").repeated(150));
    const int lastPosition = cursor.position() - 1;

    QTextBlockFormat margins;
    margins.setLeftMargin(7);
    margins.setRightMargin(5);
    cursor.insertBlock(margins);
    QTextListFormat listFormat;
    listFormat.setIndent(1);
    // The current block joins the list, so the list's indent of 1 costs 40 on top of the margins 7
    // and 5.
    cursor.createList(listFormat);
    cursor.insertText(QStringLiteral("item"));
    const int item = cursor.position();
    d.layOut();

    const QTextBlock wrapped = d.document.findBlock(firstLineStart);
    ASSERT_GE(wrapped.layout()->lineCount(), 2);
    const double text = kTextWidth - 2 * margin;
    EXPECT_EQ(d.available(plain), text);
    EXPECT_EQ(d.available(indentedPosition), text - 80);
    EXPECT_EQ(d.available(firstLineStart), text - 30);
    EXPECT_EQ(d.available(lastPosition), text);
    EXPECT_EQ(d.available(item), text - 7 - 5 - 40);

    // 60 less the indent of 80 is already negative, so the result is held at 0.
    d.document.setTextWidth(60);
    EXPECT_EQ(d.available(indentedPosition), 0.0);
}

TEST(ImageWidthLayout, NestedFramesTakeTheirWidthMarginsBordersAndPadding)
{
    Document d;
    QTextCursor cursor(&d.document);
    QTextFrameFormat outer;
    outer.setWidth(QTextLength(QTextLength::PercentageLength, 50));
    outer.setLeftMargin(3);
    outer.setRightMargin(2);
    outer.setBorder(1);
    outer.setPadding(4);
    cursor.insertFrame(outer);
    QTextFrameFormat inner;
    inner.setWidth(QTextLength(QTextLength::FixedLength, 1000));
    inner.setPadding(5);
    cursor.insertFrame(inner);
    cursor.insertText(QStringLiteral("x"));

    const double root = kTextWidth - 2 * d.document.documentMargin();
    // The percentage counts from the root's content width. With a document margin of 4 that is 492
    // × 0.5 - 5 - 10 = 231, and the inner frame's padding leaves 221.
    const double inOuter = root * 0.5 - 3 - 2 - 2 * (1 + 4);
    // A fixed width larger than the room is held to the room.
    EXPECT_EQ(d.available(cursor.position()), inOuter - 2 * 5);
}

TEST(ImageWidthLayout, SeparateBorderCellsShareTheRoomLeftByBordersAndSpacing)
{
    Document d;
    QTextCursor cursor(&d.document);
    // Each column costs two borders of 1 and a spacing of 2, and one more spacing closes the row:
    // 400 - 10 = 390, so 195 per column and 187 inside the padding.
    QTextTable* table = cursor.insertTable(2, 2, separateTable(1, 2, 4));
    table->mergeCells(1, 0, 1, 2);
    const QTextTableCell left = table->cellAt(0, 0);
    const QTextTableCell right = table->cellAt(0, 1);
    const QTextTableCell spanning = table->cellAt(1, 0);
    QTextBlock empty;

    // floor((400 - 2 × 4 - 2) / 2 - 8)
    EXPECT_EQ(tableCellContentWidth(table, empty, left.firstPosition(), 400, d.cache), 187.0);
    EXPECT_EQ(tableCellContentWidth(table, empty, right.firstPosition(), 400, d.cache), 187.0);
    // Both shares, without the spacing overhead when there is no line to compare with.
    EXPECT_EQ(tableCellContentWidth(table, empty, spanning.firstPosition(), 400, d.cache), 382.0);

    QTextCursor(spanning.firstCursorPosition()).insertText(QStringLiteral("spanned"));
    d.layOut();
    const QTextBlock block = d.document.findBlock(spanning.firstPosition());
    const double line = block.layout()->lineAt(0).width();
    // Overhead and padding take 18, so a line wider than 20 keeps both results below above zero.
    ASSERT_GT(line, 20.0);
    // A width equal to the laid-out line's gets one column's overhead of 4 added back; half a unit
    // less does not.
    EXPECT_EQ(tableCellContentWidth(table, block, spanning.firstPosition(), line, d.cache),
              std::floor(line - 10 - 8 + 4));
    EXPECT_EQ(tableCellContentWidth(table, block, spanning.firstPosition(), line - 0.5, d.cache),
              std::floor(line - 0.5 - 10 - 8));

    // No room left for the columns: nothing for the image.
    EXPECT_EQ(tableCellContentWidth(table, empty, left.firstPosition(), 10, d.cache), 0.0);
    // No cell holds a negative position, so there is no column to take a share from.
    EXPECT_EQ(tableCellContentWidth(table, empty, -5, 400, d.cache), 0.0);
}

TEST(ImageWidthLayout, FixedAndPercentageColumnsLeaveTheRestToVariableOnes)
{
    Document d;
    QTextTableFormat format = separateTable(0, 0, 0);
    // The two columns without a constraint are variable. The 25 % counts from the full 400, not
    // from the 300 beside the fixed column, which would give 75.
    format.setColumnWidthConstraints({QTextLength(QTextLength::FixedLength, 100),
                                      QTextLength(QTextLength::PercentageLength, 25)});
    QTextTable* table = QTextCursor(&d.document).insertTable(1, 4, format);
    QTextBlock empty;
    struct Column
    {
        int column;
        double width;
    };
    // d = 400; fixed 100 and 25 % = 100 leave 200 for the two variable columns.
    for (const Column& c : {Column{0, 100}, Column{1, 100}, Column{2, 100}, Column{3, 100}}) {
        SCOPED_TRACE(c.column);
        EXPECT_EQ(tableCellContentWidth(table, empty, table->cellAt(0, c.column).firstPosition(), 400, d.cache),
                  c.width);
    }
    // A merged cell gets the sum of its columns, here the percentage one and a variable one: 100 +
    // 100.
    table->mergeCells(0, 1, 1, 2);
    EXPECT_EQ(tableCellContentWidth(table, empty, table->cellAt(0, 1).firstPosition(), 400, d.cache), 200.0);

    QTextTableFormat tooWide = format;
    tooWide.setColumnWidthConstraints({QTextLength(QTextLength::FixedLength, 1000)});
    table->setFormat(tooWide);
    EXPECT_EQ(tableCellContentWidth(table, empty, table->cellAt(0, 0).firstPosition(), 400, d.cache), 400.0);
}

TEST(ImageWidthLayout, CollapsedBordersCountInnerEdgesOutlineAndStyledSides)
{
    Document d;
    QTextTableFormat format = separateTable(2, 0, 4);
    format.setBorderCollapse(true);
    QTextTable* table = QTextCursor(&d.document).insertTable(2, 3, format);
    QTextTableCellFormat styled;
    styled.setLeftBorderStyle(QTextFrameFormat::BorderStyle_Solid);
    table->cellAt(1, 0).setFormat(styled);
    QTextTableCellFormat wide;
    wide.setRightBorderStyle(QTextFrameFormat::BorderStyle_Solid);
    wide.setRightBorder(5);
    table->cellAt(1, 1).setFormat(wide);

    struct Edge
    {
        int row;
        int column;
        CellSide side;
        double tableBorder;
        double width;
    };
    // The loop passes 3 as the width of a side that has a style but no width, as in the sixth row.
    // An inner edge is 1 wide, not half the table border: the row-span test expects 1 under a
    // border of 1 too.
    const Edge edges[] = {
        {0, 0, CellSide::Left, 2, 2},  // outline: the table border
        {0, 0, CellSide::Right, 2, 1}, // inner edge
        {0, 2, CellSide::Right, 2, 2},
        {0, 1, CellSide::Left, 2, 1},
        {0, 0, CellSide::Left, 0.5, 0}, // a hairline table draws no edge of its own
        {1, 0, CellSide::Left, 2, 3},   // styled without a width
        {1, 1, CellSide::Right, 2, 5},
    };
    for (const Edge& e : edges) {
        SCOPED_TRACE(testing::Message() << e.row << "," << e.column);
        EXPECT_EQ(cellEdgeBorderWidth(table->cellAt(e.row, e.column), e.side, 3, e.tableBorder), e.width);
    }
    EXPECT_EQ(cellEdgeBorderWidth(QTextTableCell(), CellSide::Left, 3, 2), 0.0);

    // round(2 × 0.5) + round(3 × 0.5): halves round away from zero.
    EXPECT_EQ(tableEdgeBorderExtent(table, 2, d.cache), 3.0);

    // Row 0, column 1: a third of 400 less the edge extent, and half of each inner edge; the styled
    // cells of row 1 do not border it.
    QTextBlock empty;
    // The left edge counts as 3 because of the styled cell in row 1, though row 0 has only 2
    // there. 397 / 3 = 132.33, less 8 of padding and 1 of edges, floors to 123.
    const double d0 = 400 - 3;
    EXPECT_EQ(tableCellContentWidth(table, empty, table->cellAt(0, 1).firstPosition(), 400, d.cache),
              std::floor(d0 / 3 - 8 - 0.5 * 1 - 0.5 * 1));
    // Row 1, column 2 borders the styled right side (5) of its neighbour.
    EXPECT_EQ(tableCellContentWidth(table, empty, table->cellAt(1, 2).firstPosition(), 400, d.cache),
              std::floor(d0 / 3 - 8 - 0.5 * 2 - 0.5 * 5));
}

TEST(ImageWidthLayout, CollapsedBordersSeeRowSpanningNeighbours)
{
    Document d;
    QTextTableFormat format = separateTable(1, 0, 0);
    format.setBorderCollapse(true);
    QTextTable* table = QTextCursor(&d.document).insertTable(2, 3, format);
    table->mergeCells(0, 0, 2, 1); // column 0 spans both rows
    QTextTableCellFormat styled;
    styled.setLeftBorderStyle(QTextFrameFormat::BorderStyle_Solid);
    styled.setLeftBorder(7);
    table->cellAt(0, 1).setFormat(styled);

    // The cell at (1, 1) has the spanning cell on its left, which starts in row 0; the cell right
    // of it there, (0, 1), draws a 7 wide left border along the same line.
    const double share = tableCellContentWidth(table, QTextBlock(), table->cellAt(1, 1).firstPosition(), 400, d.cache);
    const double extent = tableEdgeBorderExtent(table, 1, d.cache);
    // The extent is round(0.5) + round(0.5) = 2, so 398 / 3 = 132.67, less 0.5 and 3.5, floors to
    // 128.
    EXPECT_EQ(share, std::floor((400 - extent) / 3 - 0.5 * 1 - 0.5 * 7));
}

TEST(ImageWidthLayout, TableEdgeExtentIsServedFromTheCache)
{
    Document d;
    QTextTableFormat format = separateTable(4, 0, 0);
    format.setBorderCollapse(true);
    QTextTable* table = QTextCursor(&d.document).insertTable(1, 1, format);

    EXPECT_EQ(tableEdgeBorderExtent(table, 4, d.cache), 4.0);
    ASSERT_TRUE(d.cache.contains(table->objectIndex()));
    QTextTableCellFormat styled;
    styled.setLeftBorderStyle(QTextFrameFormat::BorderStyle_Solid);
    styled.setLeftBorder(20);
    table->cellAt(0, 0).setFormat(styled);
    // Styling a cell does not drop the entry, so the old extent comes back until the cache is
    // cleared.
    EXPECT_EQ(tableEdgeBorderExtent(table, 4, d.cache), 4.0);
    d.cache.clear();
    // Measured afresh: half of the left 20 and half of the right 4.
    EXPECT_EQ(tableEdgeBorderExtent(table, 4, d.cache), 12.0);
}

TEST(ImageWidthLayout, ImagesInTableCellsGetTheCellContentWidth)
{
    Document d;
    QTextCursor cursor(&d.document);
    QTextTable* table = cursor.insertTable(1, 2, separateTable(1, 2, 4));
    QTextCursor inCell = table->cellAt(0, 1).firstCursorPosition();
    inCell.insertText(QStringLiteral("x"));
    d.layOut();
    // The table's outer border comes off both sides first. With a document margin of 4 that leaves
    // 490, and (490 - 10) / 2 - 8 = 232.
    const double frame = kTextWidth - 2 * d.document.documentMargin() - 2 * 1;
    EXPECT_EQ(d.available(inCell.position()), std::floor((frame - 2 * 4 - 2) / 2 - 8));
}

} // namespace
