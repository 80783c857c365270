#pragma once

// A small static x/y chart drawn with QPainter: named curves, shaded x bands, horizontal and
// vertical reference lines with label boxes, a grid with tick labels, zero axes, a title and axis
// unit texts. It keeps no time base and no history: callers replace its content when their inputs
// change, inside beginUpdate/endUpdate so that a burst of changes costs one repaint. Used by the
// under/oversteer cue plots and the EQ band dialog's preview. GUI thread only.

#include <QColor>
#include <QFont>
#include <QHash>
#include <QList>
#include <QPen>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>
#include <utility>

namespace vantorel::widgets {

// 1, 2 or 5 times a power of ten near |value| (1 for a non-finite value).
double niceTickStep(double value);
// Tick positions for a step over two ends (either order): the multiples of step between them, at
// most 4096 (then both ends follow); both ends when no multiple lies between them; none for a
// step that is not finite and positive or an end that is not finite.
QList<double> tickPositions(double step, double end1, double end2);
// "0" for a value within a billionth of the step of zero, else six significant digits.
QString formatTickValue(double value, double step);

} // namespace vantorel::widgets

class SimplePlotWidget : public QWidget
{
    Q_OBJECT

public:
    enum PointSymbol { NoSymbol = 0, Circle = 1, Square = 2, Triangle = 3, DiagonalCross = 4, Plus = 5 };

    struct Curve
    {
        QList<QPointF> points; // non-finite coordinates are skipped when drawn
        QColor color;
        int pointSymbol = NoSymbol;
        int symbolSize = 3; // half the symbol's width, 1..64
        int symbolStep = 1; // a symbol on every n-th point, from the first
    };

    // A reference line: orientation 0 is horizontal at a y value, anything else vertical at an x.
    struct Marker
    {
        int orientation = 0;
        double position = 0.0;
        QString label; // empty: no label box
        QColor color{220, 220, 220};
        double penWidth = 1.0;
        Qt::PenStyle penStyle = Qt::SolidLine;
        bool labelAtTop = false; // horizontal markers: the box sits at the top of the plot
    };

    // A shaded x band; the colour's alpha gives its transparency.
    struct Band
    {
        double x0 = 0.0;
        double x1 = 0.0;
        QColor color;
    };

    struct SampledCurve
    {
        QList<QPointF> points;
        double xLow = 0.0;
        double xHigh = 0.0;
        double yLow = 0.0;
        double yHigh = 0.0;
    };

    explicit SimplePlotWidget(QWidget* parent = nullptr);
    ~SimplePlotWidget() override;

    // Adds the curve, or overwrites one of that name when replace is set; with replace clear an
    // existing curve is left as it is and nothing repaints. Without a colour a replaced curve keeps
    // its own and a new one takes the next of seven palette colours. A replaced curve keeps its
    // place in the drawing order.
    void setCurve(const QString& name, const QList<QPointF>& points, std::optional<QColor> color = std::nullopt,
                  int pointSymbol = NoSymbol, int symbolSize = 3, int symbolStep = 1, bool replace = true);
    // Samples function at sampleCount points (at least 2) over xRange, else over the data's x
    // extent when fit is set, else over the current x range, and stores the samples as a curve;
    // with fit the ranges are then fitted to the data with padding.
    void setCurveFromFunction(const QString& name, const std::function<double(double)>& function, int sampleCount,
                              std::optional<QColor> color = std::nullopt, int pointSymbol = NoSymbol,
                              int symbolSize = 3, int symbolStep = 1, bool fit = false, double padding = 0.05,
                              std::optional<std::pair<double, double>> xRange = std::nullopt, bool replace = true);
    // False, changing nothing, when there is no curve of that name.
    bool removeCurve(const QString& name);
    void clearCurves();

    void addMarker(const Marker& marker);
    // Removes the first marker of exactly that orientation within max(|value| x 1e-9, 1e-9) of
    // value; false when none is.
    bool removeMarker(int orientation, double value);
    void clearMarkers();
    void setBands(const QList<Band>& bands);

    // Stores the ranges as given; an axis whose two ends are equal (a, a) becomes a - 0.05 .. a + 1.05.
    void setRanges(double xMin, double xMax, double yMin, double yMax);
    // Fits the ranges to the curves' finite extremes with padding (a share of the span); nothing
    // happens without data.
    void autoScale(double padding);

    // A batch: only the outermost endUpdate repaints, and only when something changed inside.
    void beginUpdate();
    void endUpdate();

    void setTitle(const QString& title);
    void setAxisUnits(const QString& xUnit, const QString& yUnit);
    void setMargins(int left, int right, int top, int bottom);
    void setGridVisible(bool visible);
    void setGridPen(const QPen& pen);
    void setAxisPen(const QPen& pen);
    void setBackgroundColor(const QColor& color);
    void setTextColor(const QColor& color);

    double xMin() const { return xMin_; }
    double xMax() const { return xMax_; }
    double yMin() const { return yMin_; }
    double yMax() const { return yMax_; }
    bool isGridVisible() const { return gridVisible_; }
    const QStringList& curveNames() const { return curveOrder_; }
    // Null when there is no curve of that name.
    const Curve* curve(const QString& name) const;
    const QList<Marker>& markers() const { return markers_; }
    const QList<Band>& bands() const { return bands_; }

    // The extremes of the curves' finite values, merged over every curve that has finite x and y;
    // false, leaving the outputs alone, when no curve has.
    bool dataBounds(double& xLow, double& xHigh, double& yLow, double& yHigh) const;
    SampledCurve sampleFunction(const std::function<double(double)>& function, int count,
                                std::optional<std::pair<double, double>> xRange, bool fit) const;

    // The plot area inside the margins, in widget pixels.
    QRectF plotRect() const;
    QPointF mapToPixel(QPointF point) const;
    // Where a marker's label box is drawn in the current size and font.
    QRect markerLabelBox(const Marker& marker) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void requestRepaint();
    // Stores a view setting and asks for the repaint.
    template <typename T>
    void assign(T& member, const T& value);
    void fitRanges(double xLow, double xHigh, double yLow, double yHigh, double padding);
    void mergeBounds(const Curve& curve);
    void recomputeDataBounds();

    double xMin_ = -1.0;
    double xMax_ = 1.0;
    double yMin_ = -1.0;
    double yMax_ = 1.0;
    bool gridVisible_ = true;
    QPen gridPen_;
    QPen axisPen_;
    QColor backgroundColor_{20, 20, 24};
    int marginLeft_ = 68;
    int marginRight_ = 20;
    int marginTop_ = 34;
    int marginBottom_ = 62;
    QString title_;
    QColor textColor_{240, 240, 240};
    QFont titleFont_;
    QFont unitFont_;
    QString xUnit_;
    QString yUnit_;
    QColor xUnitColor_{220, 220, 220};
    QColor yUnitColor_{220, 220, 220};

    bool dataBoundsValid_ = false;
    double dataXMin_ = 0.0;
    double dataXMax_ = 0.0;
    double dataYMin_ = 0.0;
    double dataYMax_ = 0.0;

    QHash<QString, Curve> curves_;
    QStringList curveOrder_;
    QList<Marker> markers_;
    QList<Band> bands_;
    int updateDepth_ = 0;
    bool updatePending_ = false;
};
