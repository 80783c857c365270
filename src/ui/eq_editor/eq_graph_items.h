#pragma once

// The EQ graph's scene items: the grid at the back, one handle per band and the hover readout.
// Each paints from state the view hands it and computes nothing of the layout itself.

#include "ui/eq_editor/eq_graph_render_state.h"
#include "ui/eq_editor/eq_graph_view.h"

#include <QGraphicsItem>
#include <QImage>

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
    // The plot's fill and, over it, the heat strip stretched down the plot.
    void paintPlotBackground(QPainter& painter) const;
    // Axes, grid lines, labels and the status badge; into the transparent image when intoImage.
    void paintGrid(QPainter& painter, bool intoImage) const;
    void buildPlotLayer();

    GridRenderState state_;
    // The grid as last drawn, over transparency; stale after a state that draws otherwise.
    QImage cache_;
    bool cacheStale_ = true;
    int imageBuilds_ = 0;
    // The plot's fill with the heat strip over it, opaque, as large as the plot: a copy per paint
    // instead of the strip scaled down the plot.
    QImage plotLayer_;
    bool plotLayerStale_ = true;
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
