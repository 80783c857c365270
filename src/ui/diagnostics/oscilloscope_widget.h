#pragma once

// A small scrolling scope of the last 512 values of one signal on a dark background, with an
// optional value axis (grid lines and labels with a unit), an optional threshold line, a dashed
// zero line and an optional automatic vertical range. The ring lives in the object: adding a
// sample allocates nothing and costs constant time, except when the value holding the maximum
// leaves a full ring, which rescans the 512 values. GUI thread only.

#include <QColor>
#include <QPen>
#include <QString>
#include <QWidget>

#include <array>
#include <cstddef>
#include <optional>

class QPainter;

class OscilloscopeWidget : public QWidget
{
    Q_OBJECT

public:
    static constexpr std::size_t kCapacity = 512;

    explicit OscilloscopeWidget(QWidget* parent = nullptr);
    ~OscilloscopeWidget() override;

    // Appends one value and rescales when the range is automatic; schedules a repaint unless the
    // caller paces its repaints and calls update() itself.
    void addSample(double value, bool repaint = true);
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
    bool hasValueAxis() const { return unit_.has_value() && step_ > 0.0; }
    void drawGrid(QPainter& painter, const QRectF& plot) const;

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
};
