#pragma once

// A small scrolling scope of the last 512 values of one signal on a dark background, with an
// optional value axis (grid lines and labels with a unit), an optional threshold line, a dashed
// zero line and an optional automatic vertical range. The ring lives in the object: adding a
// sample allocates nothing and costs constant time, except when the value holding the maximum
// leaves a full ring, which rescans the 512 values. GUI thread only.
//
// A paint copies one picture of the widget's device size, made from a still picture (background,
// grid, labels and threshold, drawn again only when they change) with the trace drawn over it,
// and draws the zero line on top. Once the ring is full each value has its own device pixel
// column, counted from the first value ever added, so a new value moves the trace left by whole
// columns: the picture's plot is kept as a ring of columns whose start moves, and only the
// columns of the new values, the trace's two ends and the rows of the dashed threshold are drawn
// again, as a whole redraw would draw them. Until the ring is full, and after any change of size,
// scale or colour, the picture is drawn whole.

#include "ui/diagnostics/column_ring.h"

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPen>
#include <QString>
#include <QWidget>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

class QPainter;

class OscilloscopeWidget : public QWidget
{
    Q_OBJECT

public:
    static constexpr std::size_t kCapacity = 512;

    explicit OscilloscopeWidget(QWidget* parent = nullptr);
    ~OscilloscopeWidget() override;

    // Appends one value and rescales when the range is automatic; schedules a repaint unless the
    // caller paces its repaints and calls updateValues() itself. A value that is not finite is
    // left out: it draws nothing, and the next one draws as usual.
    void addSample(double value, bool repaint = true);
    // Schedules the repaint of what the values added since the last call change: the rows the line
    // crossed then and crosses now, across the widget; the whole widget after a new scale or size.
    void updateValues();
    // Bottom 0, a top of a 1-2-5 step above 1.25 times the running maximum (at least the minimum
    // span) and that step between axis lines. A span that is not above 0 keeps the scale.
    void rescale();

    void setRange(double bottom, double top);
    void setAutoRange(bool on);
    void setMinimumSpan(double span);
    // A unit turns the value axis on.
    void setUnit(const QString& unit);
    void setThreshold(double value);
    void setThresholdColor(const QColor& color);
    void setTraceColor(const QColor& color);

    double bottom() const { return bottom_; }
    double top() const { return top_; }
    double step() const { return step_; }
    double peak() const { return peak_; }
    std::size_t count() const { return count_; }
    QColor traceColor() const { return tracePen_.color(); }

    // The axis label of a value: "0", else the value with the step's decimals, followed by the
    // unit at the top of the scale.
    QString valueLabel(double value) const;
    double valueToY(double value, const QRectF& plot) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // Where the trace is drawn, in device pixels: its picture's size, the plot's first and last
    // columns and the rows of its scale. A trace drawn for another layout is drawn again whole.
    struct TraceLayout
    {
        QSize deviceSize;
        double ratio = 1.0;
        int left = 0;
        int width = 1;
        QRectF plot; // device pixels
        double bottom = 0.0;
        double top = 0.0;
        QPen pen;

        bool operator==(const TraceLayout&) const = default;
    };
    // What the still picture is drawn from.
    struct StillLayout
    {
        QSize deviceSize;
        double ratio = 1.0;
        QRectF plot;
        double bottom = 0.0;
        double top = 0.0;
        double step = 0.0;
        std::optional<QString> unit;
        std::optional<double> threshold;
        QColor thresholdColor;
        QFont font;
        int dpiX = 0;
        int dpiY = 0;

        bool operator==(const StillLayout&) const = default;
    };

    bool hasValueAxis() const { return unit_.has_value() && step_ > 0.0; }
    QRectF plotRect() const;
    void drawGrid(QPainter& painter, const QRectF& plot) const;
    void drawStill(const StillLayout& layout);
    // Brings the picture up to the values added: scrolled, or drawn whole.
    void drawPicture(const TraceLayout& layout);
    // Draws the area of the plot (device pixels, as shown) afresh from the still picture.
    void redraw(QRect area);
    // Draws the shown columns from..from + count - 1, stored from column stored, rows top..bottom - 1.
    void drawRun(int from, int count, int stored, int top, int bottom);
    // The device column of the value at ring position i (0 the oldest) in the traced layout.
    int traceColumn(std::size_t i) const;
    // How far beyond a value's column its piece of the line reaches, with a margin.
    int traceReach() const;

    std::array<double, kCapacity> samples_{};
    std::size_t head_ = 0;
    std::size_t count_ = 0;
    double peak_ = 0.0;
    double bottom_ = -1.0;
    double top_ = 1.0;
    double minimumSpan_ = 0.0;
    bool autoRange_ = false;
    double step_ = 0.0;
    std::optional<QString> unit_;
    std::optional<double> threshold_;
    QColor thresholdColor_;
    QPen tracePen_{QBrush(Qt::cyan), 2.0, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin};
    // Values added since construction: a full ring's oldest value is number added_ - 512.
    uint64_t added_ = 0;

    // The rows the line crossed at the last updateValues(), and the scale and size it was on.
    struct ShownRows
    {
        QSize size;
        double bottomValue = 0.0;
        double topValue = 0.0;
        bool axis = false;
        int top = 0;
        int bottom = -1; // none
    };
    ShownRows shownRows_;

    QImage still_;
    StillLayout stillLayout_;
    // Device pixels, drawn without a device pixel ratio: the columns left of the ring as in the
    // still picture, the ring from a few columns left of the plot.
    ColumnRing picture_;
    bool pictureValid_ = false;
    TraceLayout traceLayout_;
    uint64_t tracedAdded_ = 0;
    std::size_t tracedCount_ = 0;
    std::vector<QPointF> tracePoints_;
};
