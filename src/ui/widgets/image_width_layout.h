#pragma once

// The width that a document's layout offers an inline image at a position: inside nested frames,
// table cells with separate or collapsed borders, and indented or list blocks. An estimate read
// from the formats and the current block layout, in document units; nothing is changed but the
// cache of table edge extents. GUI thread only.

#include <QHash>

class QTextBlock;
class QTextDocument;
class QTextTable;
class QTextTableCell;

namespace vantorel::widgets {

// Edge extent of each table by its QTextObject index; owned by the caller and emptied on every
// change of the document's content.
using TableBorderCache = QHash<int, double>;

enum class CellSide { Left, Right };

// At least 0.
double availableImageWidth(QTextDocument* document, int position, TableBorderCache& cache);

// The content width of the cell at position when the table is given width x. block is the block
// at position when the table is its innermost frame, else an invalid block.
double tableCellContentWidth(QTextTable* table, const QTextBlock& block, int position, double x,
                             TableBorderCache& cache);

// Half of the widest collapsed border on each side of the table, rounded per side; cached.
double tableEdgeBorderExtent(QTextTable* table, double tableBorder, TableBorderCache& cache);

// Width of one side's border of a cell in a collapsed-border table of columnCount columns.
double cellEdgeBorderWidth(const QTextTableCell& cell, CellSide side, int columnCount, double tableBorder);

} // namespace vantorel::widgets
