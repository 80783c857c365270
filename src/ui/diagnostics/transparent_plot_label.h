#pragma once

// A frameless, translucent, always-on-top plot window that shows the last five seconds of a few
// live channels over the game: the trace (OverlayTraceRenderer), a dashed line at each Y limit, a
// zero line, axis labels, a title and a value panel. The user drags it, resizes it from its edges
// and corners, and picks colours, range, size, line width and display delay from its context
// menu; the signals tell the main window what to save. Showing it does not take the focus, and
// closing it only hides it. It repaints on Qt's animation timer, which all overlays share, and
// only while there is something to animate: samples that repeat the values shown across the
// whole plot (an idle engine's frames of zero force) change nothing on screen and wake nothing.
// GUI thread only.

#include "app/appearance/ui_scale.h"
#include "ui/diagnostics/overlay_trace_renderer.h"
#include "ui/diagnostics/overlay_value_readout.h"
#include "ui/diagnostics/value_panel_layout.h"

#include <QBasicTimer>
#include <QColor>
#include <QFont>
#include <QLabel>
#include <QImage>
#include <QPoint>
#include <QPointF>
#include <QRect>
#include <QSizeF>
#include <QString>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <span>
#include <vector>

class OverlayFrameTick;
class QMenu;
class QPainter;

class TransparentPlotLabel : public QLabel
{
    Q_OBJECT

public:
    enum DragOutcome : int
    {
        Changed = 0,   // moved or resized
        Unchanged = 1, // pressed and released without a change
        Cancelled = 2, // broken off: hidden, or the mouse grab was lost
    };
    Q_ENUM(DragOutcome)

    struct Channel
    {
        QString name;  // may be empty
        QColor color;  // invalid: the palette colour of its index
    };

    enum class DragState : int
    {
        Idle = 0,
        Pressed = 1,
        Dragging = 2,
    };

    enum ResizeEdge : int
    {
        Top = 1,
        Left = 2,
        Right = 4,
        Bottom = 8,
    };
    Q_DECLARE_FLAGS(ResizeEdges, ResizeEdge) // none: a move

    explicit TransparentPlotLabel(QWidget* parent = nullptr);
    ~TransparentPlotLabel() override;

    void setTitle(const QString& title); // also the window title
    QString title() const { return title_; }
    void setChannels(const std::vector<Channel>& channels);
    const std::vector<Channel>& channels() const { return channels_; }
    // An invalid colour restores the channel's colour from setChannels.
    void setChannelColor(std::size_t index, const QColor& color);
    void setBackgroundColor(const QColor& color);
    QColor backgroundColor() const { return backgroundColour_; }
    void setBackgroundAlpha(int alpha); // clamped to 0..255
    int backgroundAlpha() const { return backgroundAlpha_; }
    void setUpperLimitLineColor(const QColor& color);
    void setLowerLimitLineColor(const QColor& color);
    QColor upperLimitLineColor() const { return upperLimitLineColour_; }
    QColor lowerLimitLineColor() const { return lowerLimitLineColour_; }
    void setValueFormat(const PlotValueFormat& format);
    const PlotValueFormat& valueFormat() const { return readout_.format(); }
    // False, nothing changed, when a bound or the span is not finite or min is not below max.
    bool setYAxisRange(double min, double max);
    double yMin() const { return yMin_; }
    double yMax() const { return yMax_; }
    void setAxisLabelsAlwaysShown(bool shown);
    bool axisLabelsAlwaysShown() const { return axisLabelsAlwaysShown_; }

    // The logical (unscaled) plot size; an empty size is ignored.
    void setPlotSize(const QSizeF& size);
    QSizeF plotSize() const { return plotSize_; }
    // The window size the plot size takes under scale.
    QSize scaledPlotSize(const UiScale& scale) const;
    // Re-applies the scaled size for the window's current screen.
    void refreshScaledSize();
    // Takes back a size changed by a drag that was then cancelled.
    void revertDragResize();

    DragState dragState() const { return dragState_; }

    // One sample set stamped with steady-clock nanoseconds, a value per channel in channel order.
    // Ignored while the window is not shown; hiding it forgets what it had.
    void appendSamples(int64_t time, std::span<const double> values);
    void appendSamples(int64_t time, std::initializer_list<double> values)
    {
        appendSamples(time, std::span<const double>(values.begin(), values.size()));
    }

    const OverlayTraceRenderer& renderer() const { return renderer_; }
    const OverlayValueReadout& readout() const { return readout_; }
    const ValuePanelLayout& panelLayout() const { return panelLayout_; }
    const std::vector<QRect>& axisLabelRects() const { return axisLabelRects_; }
    double traceWidth() const { return traceWidth_; }
    int tracePenWidth() const { return tracePenWidth_; }
    bool valuesShown() const { return valuesShown_; }
    int pendingColumns() const { return pendingColumns_; }
    bool isRepaintTimerActive() const;
    // The picture shown is one that further samples of the same values leave as it is.
    bool showsSteadyTrace() const { return steadyShown_; }

    QSize sizeHint() const override;

    // Replaces the steady clock that stamps sample arrivals and drives the picture.
    void setClockForTesting(std::function<int64_t()> clock);

signals:
    void closeRequested();
    void screenContextChanged();
    void userDragEnded(TransparentPlotLabel::DragOutcome outcome, QPoint position);
    void userPlotSizeChosen();
    void userChannelColorChosen();
    void userYAxisRangeChosen();

protected:
    bool event(QEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void applyScaledSize(bool fromScreenEvent);
    int valueToY(double v) const;
    bool allChannelsNamed() const;
    bool valuePanelInUse() const;
    void startRepaintTimer();
    void stopRepaintTimer();
    friend class OverlayFrameTick;
    void frameTick();
    void noteSampleValues(int64_t time, std::span<const double> values);
    void forgetSamples();
    bool steadyAcrossPlot(int64_t now) const;
    void watchForStaleness();
    void endDrag(DragOutcome outcome);
    ResizeEdges hitTestEdges(QPoint p) const;
    void updateResizeCursor(ResizeEdges edges);
    void resizeFromDrag(QPoint delta);
    void rebuildBackground(const UiScale& scale, const QFont& font, QSize deviceSize, double ratio);
    void layoutTitle(const UiScale& scale, const QFont& font);
    void layoutPanel(const UiScale& scale, const QFont& font);
    QImage layerImage(QSize deviceSize, double ratio) const;
    void rebuildForeground(QSize deviceSize, double ratio, bool panelShown, bool stale);
    void paintValueTexts(QPainter& painter, double ratio, bool stale);
    QRectF zeroLineCut(const UiScale& scale) const;
    void cutBackground(const QRectF& cut, const UiScale& scale, const QFont& font, QSize deviceSize, double ratio);
    QString channelDisplayName(std::size_t index) const;
    void addTraceColourMenu(QMenu& menu);
    void chooseYAxisRange();
    void chooseBackgroundColour();
    void choosePlotSize();
    void chooseTraceWidth();
    void chooseDisplayDelay();

    OverlayTraceRenderer renderer_;
    std::vector<Channel> channels_;
    std::vector<QColor> channelColours_;
    std::vector<QColor> defaultColours_;
    int pendingColumns_ = 0;
    // The run of sample sets that all carry the same values: its values and its first time.
    std::vector<double> runValues_;
    int64_t runStart_ = 0;
    int64_t lastSampleTime_ = 0;
    bool steadyShown_ = false;
    // While steady, wakes once the samples stop, so the value panel dims.
    QBasicTimer staleWatch_;
    OverlayFrameTick* frameTick_ = nullptr; // a child
    double yMin_ = -1.0;
    double yMax_ = 1.0;
    QColor zeroLineColour_{Qt::white};
    QColor upperLimitLineColour_{Qt::magenta};
    QColor lowerLimitLineColour_{Qt::cyan};
    QColor backgroundColour_{Qt::blue};
    int backgroundAlpha_ = 128;
    QSizeF plotSize_{500.0, 150.0};
    int tracePenWidth_ = 2;
    double traceWidth_ = 2.0;
    double axisLabelPointSize_ = 11.0;
    double titlePointSize_ = 11.0;
    QRect pressGeometry_;
    QSizeF pressPlotSize_;
    QPoint pressGlobalPos_;
    ResizeEdges pressEdges_;
    // The fill, the limit and zero lines and the axis labels, with the zero line cut where the
    // value panel lies over it; the trace is laid over it in one pass.
    QImage background_;
    QRectF backgroundCut_;
    // The title and the value panel's fill, names and tracks, laid over the trace.
    QImage foreground_;
    bool foregroundDirty_ = true;
    bool foregroundPanel_ = false;
    bool foregroundStale_ = false;
    // The value texts as last renewed, drawn over the bars.
    QImage valueTexts_;
    QPointF valueTextsOrigin_;
    std::vector<QString> valueTextsShown_;
    bool valueTextsStale_ = false;
    bool valueTextsDirty_ = true;
    bool shown_ = false;
    bool backgroundDirty_ = true;
    QString title_;
    DragState dragState_ = DragState::Idle;
    OverlayValueReadout readout_;
    bool valuesShown_ = true;
    ValuePanelLayout panelLayout_;
    bool panelLayoutDirty_ = true;
    std::vector<QRect> axisLabelRects_;
    int axisLabelReserve_ = 0;
    bool axisLabelsAlwaysShown_ = true;
    QString elidedTitle_;
    QFont titleFont_;
    QPoint titlePos_; // x and baseline y
    QColor titleColour_;
    QSize titleLayoutSize_;
    bool titleDirty_ = true;
    std::function<int64_t()> clock_;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(TransparentPlotLabel::ResizeEdges)
