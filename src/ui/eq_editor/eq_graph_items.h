#pragma once

// The EQ graph's scene items: the grid at the back, one handle per band and the hover readout.
// Each paints from state the view hands it and computes nothing of the layout itself.

#include "ui/eq_editor/eq_graph_render_state.h"
#include "ui/eq_editor/eq_graph_view.h"

#include <QGraphicsPathItem>
#include <QImage>
#include <QPainter>

#include <QTransform>

#include <cmath>
#include <vector>

// Whether a painter with this device transform moves by whole pixels and nothing more: a layer
// drawn once and laid there lands on the pixels drawing straight would.
inline bool movesByWholePixels(const QTransform& device)
{
    return device.type() <= QTransform::TxTranslate && device.dx() == std::round(device.dx())
           && device.dy() == std::round(device.dy());
}

class EqGraphView::GridItem : public QGraphicsItem
{
public:
    GridItem();

    QRectF boundingRect() const override { return state_.widgetRect; }
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

    const GridRenderState& state() const { return state_; }
    // The grid is drawn afresh only when the new state draws something else; a new heat strip
    // alone reaches the layer beneath it.
    void setState(const GridRenderState& state);
    void setBandLabels(const QList<AxisLabel>& labels);
    // The heat strip of the live band energies, a layer of its own between the plot's fill and
    // the grid; the plot is repainted.
    void setHeatStrip(const QPixmap& strip);
    // How many times the grid was drawn afresh into its image.
    int imageBuilds() const { return imageBuilds_; }

private:
    friend struct EqGraphViewTestAccess;

    // The plot's fill and, over it, the heat strip stretched down the plot.
    void paintPlotBackground(QPainter& painter) const;
    // Axes, grid lines, labels and the status badge; into the transparent image when intoImage.
    void paintGrid(QPainter& painter, bool intoImage) const;
    // Per row of the plot (its scene rectangle on whole pixels), whether the grid draws only its
    // vertical lines across it.
    std::vector<char> plainRowMarks(QRect plot) const;
    void buildPlotLayer(QRect plotInCache);

    GridRenderState state_;
    // The grid as last drawn, over transparency; stale after a state that draws otherwise.
    QImage cache_;
    bool cacheStale_ = true;
    int imageBuilds_ = 0;
    // Per row of the plot, whether the grid image holds only the vertical lines there; worked out
    // with the image.
    std::vector<char> plainRows_;
    // The plot as shown, its fill, the heat strip and the grid over them, held as rows: the strip
    // varies along the frequency axis only, so one plain row, stretched down each run of plain rows,
    // and the other rows one by one; each laid with a plain copy, no blend on a paint.
    struct PlotRun
    {
        int top = 0;
        int height = 0;
        // Where the run starts among the other rows, or -1 for a run of plain rows.
        int otherRow = -1;
    };
    QImage plainRowLayer_;
    QImage otherRowsLayer_;
    std::vector<PlotRun> plotRuns_;
    bool plotLayerStale_ = true;
};

// A path of the plot. A translucent wide stroke or a translucent fill is drawn, once per change,
// into an image of its own in its colour made opaque, and that image is laid on the view with the
// colour's alpha: the pixels of drawing it straight, to a level of rounding. Drawn straight, each
// span of it is a blend the raster engine hands to its thread pool in batches and waits for; laid
// as an image, it is one blend on this thread. A hairline, drawn by Qt in its own colour into the
// image, is laid from it too once it stays unchanged through a paint; wide opaque paths are drawn
// straight.
class EqGraphView::PathItem : public QGraphicsPathItem
{
public:
    explicit PathItem(QGraphicsItem* parent);

    // The path's control points widened by the pen, instead of the outline of its stroke, which
    // the base class works out after every change of the path.
    QRectF boundingRect() const override;
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

    // How many times the image was drawn afresh.
    int layerBuilds() const { return layerBuilds_; }

private:
    // Draws the path into the image, in its colour made opaque, for the device rectangle area; the
    // image is room large, what the item can show at most.
    void buildLayer(QRect area, QSize room, QPoint offset, QPainter::RenderHints hints);

    // Marks the tiles of the image a stroke of the path can touch, from its control points.
    void markTiles(QPoint shift);
    // Marks the tiles of the image a fill left some colour in.
    void markFilledTiles();
    // The runs of marked tiles, or the whole area when none are known.
    template<typename Visit> void forEachTileRun(Visit visit) const;

    QImage layer_;
    // Which tiles of the image the drawing touches, a row of tiles after another; empty when it
    // may touch all of its area. Only those are laid and cleared: an empty tile lays nothing.
    std::vector<char> layerTiles_;
    int tileColumns_ = 0;
    int tileRows_ = 0;
    // What the image holds: the device rectangle at its top left, the device offset of the
    // item's origin, and the path, pen and brush drawn there.
    QRect layerArea_;
    QPoint layerOffset_;
    QPainterPath layerPath_;
    QPen layerPen_;
    QBrush layerBrush_;
    bool layerValid_ = false;
    int layerBuilds_ = 0;
    // The hairline last drawn straight: painted again unchanged, it gets its image.
    QPainterPath straightPath_;
};

// One band's node: a vertical drag sets its gain (slowly with Shift), a horizontal one moves its
// centre in Customize Bands mode, a double-click resets it to 0 dB.
class EqGraphView::HandleItem : public QGraphicsItem
{
public:
    HandleItem(int bandIndex, EqGraphView* view);

    QRectF boundingRect() const override;
    QPainterPath shape() const override;
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

    int bandIndex() const { return bandIndex_; }
    double gainDb() const { return gainDb_; }
    void setGainDb(double gainDb) { gainDb_ = gainDb; }
    double nodeX() const { return nodeX_; }
    void setNodeX(double x) { nodeX_ = x; }
    const QColor& fillColor() const { return fillColor_; }
    void setFillColor(const QColor& color) { fillColor_ = color; }
    const QRectF& labelRect() const { return labelRect_; }
    // The node as painted, outline and antialiased edge included, in item coordinates.
    static QRectF nodeRect();
    const QString& labelText() const { return labelText_; }

protected:
    void mousePressEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseMoveEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseReleaseEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseDoubleClickEvent(QGraphicsSceneMouseEvent* event) override;
    void wheelEvent(QGraphicsSceneWheelEvent* event) override;
    QVariant itemChange(GraphicsItemChange change, const QVariant& value) override;

private:
    friend class EqGraphView;

    // Press anywhere in it grabs the node.
    static QRectF hitRect() { return {-40.0, -84.0, 80.0, 140.0}; }

    int bandIndex_ = 0;
    EqGraphView* view_ = nullptr;
    QColor fillColor_{200, 200, 200};
    double gainDb_ = 0.0;
    double nodeX_ = 0.0;
    // The gesture: the drag clock's last reading, where the button went down, and whether the
    // pointer has left the 0.5 px dead zone since.
    int64_t dragClockMs_ = 0;
    QPointF pressPos_;
    bool leftDeadZone_ = false;
    bool showLabel_ = true;
    int labelDecimals_ = 1;
    QRectF labelRect_;
    QFont labelFont_;
    QString labelText_;
};

class EqGraphView::HoverTipItem : public QGraphicsItem
{
public:
    HoverTipItem();

    QRectF boundingRect() const override { return {QPointF(0.0, 0.0), size_}; }
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

    const QString& text() const { return text_; }
    double maxTextWidth() const { return maxTextWidth_; }
    QSizeF boxSize() const { return size_; }
    double tipOpacity() const { return opacity_; }

private:
    friend class EqGraphView;

    QString text_;
    QFont font_;
    double maxTextWidth_ = 0.0;
    QSizeF size_{100.0, 40.0};
    double opacity_ = 1.0;
    double padding_ = 6.0;
};
