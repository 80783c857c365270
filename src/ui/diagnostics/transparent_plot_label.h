#pragma once

// A frameless, translucent, always-on-top plot window that draws live traces over the game and
// lets the user move, resize and configure it. GUI thread only.
//
// Least form: it keeps its title, channels, colours, Y range and logical plot size, sizes itself
// for its screen's scale, draws its background, title and channel legend, and can be dragged.
// It draws no traces (appendSamples keeps only the latest set), and it has no resize grip and no context
// menu, so the user* choice signals are never emitted yet. Only the resize grip requests a plot
// size, so commitRequestedPlotSize changes nothing until the grip arrives. The live diagnostics
// views complete this class in place.

#include "app/appearance/ui_scale.h"

#include <QColor>
#include <QLabel>
#include <QList>
#include <QPoint>
#include <QSizeF>
#include <QString>

#include <cstdint>
#include <vector>

struct PlotValueFormat
{
    double scale = 1.0;
    int decimals = 2;
    QString unit;

    static PlotValueFormat withUnit(const QString& unit);
    static PlotValueFormat percent();
};

class TransparentPlotLabel : public QLabel
{
    Q_OBJECT

public:
    struct Channel
    {
        QString name;
        QColor color; // invalid when given: the palette colour of its index
    };

    enum class DragState : int
    {
        Idle = 0,
        Pressed = 1,  // left button down on the window
        Dragging = 2, // moved while pressed
    };

    enum DragOutcome : int
    {
        Moved = 0,     // a drag that moved the window
        Clicked = 1,   // press and release without a move
        Cancelled = 2, // the press or drag ended by losing the mouse grab or by hiding
    };

    explicit TransparentPlotLabel(QWidget* parent = nullptr);

    void setTitle(const QString& title); // also the window title
    QString title() const { return title_; }
    void setValueFormat(const PlotValueFormat& format);
    const PlotValueFormat& valueFormat() const { return format_; }
    void setChannels(const QList<Channel>& channels);
    const QList<Channel>& channels() const { return channels_; }
    void setChannelColor(int index, const QColor& color);
    void setBackgroundColor(const QColor& color);
    QColor backgroundColor() const { return background_; }
    void setBackgroundAlpha(int alpha);
    int backgroundAlpha() const { return backgroundAlpha_; }
    void setUpperLimitLineColor(const QColor& color);
    void setLowerLimitLineColor(const QColor& color);
    QColor upperLimitLineColor() const { return upperLimitColor_; }
    QColor lowerLimitLineColor() const { return lowerLimitColor_; }
    void setAxisLabelsAlwaysShown(bool shown);
    bool axisLabelsAlwaysShown() const { return axisLabelsAlwaysShown_; }
    // False, nothing changed, when a bound or the span is not finite or min is not below max.
    bool setYAxisRange(double min, double max);
    double yMin() const { return yMin_; }
    double yMax() const { return yMax_; }

    // The logical (unscaled) plot size; an empty size is ignored.
    void setPlotSize(const QSizeF& size);
    QSizeF plotSize() const { return plotSize_; }
    // The window size the logical size takes under scale.
    QSize scaledPlotSize(const UiScale& scale) const;
    // Re-applies the scaled size for the window's current screen.
    void refreshScaledSize();
    // Adopts a pending plot size when it differs and is not empty.
    void commitRequestedPlotSize();

    DragState dragState() const { return dragState_; }

    // One time-stamped sample set, a value per channel in channel order; ignored unless there are
    // channels and exactly one value for each.
    void appendSamples(int64_t timestampNs, const std::vector<double>& values);
    int64_t latestSampleTime() const { return latestSampleTime_; }
    const std::vector<double>& latestSamples() const { return latestSamples_; }

signals:
    void closeRequested();
    void screenContextChanged();
    void userDragEnded(int outcome, QPoint position);
    void userPlotSizeChosen();
    void userChannelColorChosen();
    void userYAxisRangeChosen();

protected:
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void endDrag(int outcome);

    QString title_;
    PlotValueFormat format_;
    QList<Channel> channels_;
    int64_t latestSampleTime_ = 0;
    std::vector<double> latestSamples_;
    QList<QColor> defaultColors_;
    QColor background_{16, 16, 16};
    int backgroundAlpha_ = 160;
    QColor upperLimitColor_{Qt::gray};
    QColor lowerLimitColor_{Qt::gray};
    bool axisLabelsAlwaysShown_ = false;
    double yMin_ = -1.0;
    double yMax_ = 1.0;
    QSizeF plotSize_{500.0, 150.0};
    QSizeF requestedPlotSize_;
    DragState dragState_ = DragState::Idle;
    QPoint dragOffset_;
};
