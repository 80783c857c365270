#pragma once

// The EQ graph: the band layout (centre, gain, type and Q of every band) that the EQ panel edits
// and the settings store persists through the five properties below.
//
// It draws the grid, axes and labels, one handle per band and the response curve, lets the hand
// drag the handles, shows what an edit changed until it fades, and keeps the curve in step with
// the engine after an edit. With a preview rate held it names the frequency regions of the
// steering force along the top of the plot.
//
// Every property this class declares is persisted by the settings store, so it declares no other.
// GUI thread only.

#include "ui/eq_editor/eq_frequency_regions.h"
#include "ui/eq_editor/eq_graph_render_state.h"
#include "ui/eq_editor/eq_preview_timing.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QGraphicsView>
#include <QPen>
#include <QPainterPath>
#include <QRgb>
#include <QPixmap>
#include <QPointer>
#include <QList>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

class QAction;
class QFontMetricsF;
class QGraphicsPathItem;
class QGraphicsRectItem;
class QGraphicsSimpleTextItem;
class QMenu;
class QTimer;
class QVariantAnimation;

namespace fp {
class EqEngine;
}

// Q limited to 0.2 ... 8; a non-finite Q becomes 0.707.
double clampBandQ(double q);
// A gain limited to -12 ... 14 dB; a non-finite gain becomes 0 dB.
double clampBandGainDb(double gainDb);

// One value per new centre, interpolated linearly between the old centres (in log10 frequency
// when logFrequency is set) and held flat beyond them; zeros when the old lists do not pair up.
QList<double> resampleByFrequency(const QList<double>& oldCenters, const QList<double>& oldValues,
                                  const QList<double>& newCenters, bool logFrequency);

// Colours mixed in the Oklab space (the heat palette): sRGB in and out, the alpha given.
struct Oklab
{
    double l;
    double a;
    double b;
};
Oklab srgbToOklab(const QColor& colour);
QColor oklabToSrgb(const Oklab& lab, int alpha);
QColor mixOklab(const QColor& a, const QColor& b, double t, int alpha);

// Where x falls on a sampled curve (xs ascending, not empty): the samples around it and the
// weight of the upper one; beyond the curve's ends, its end sample alone (lo == hi).
struct CurveWeight
{
    qsizetype lo = 0;
    qsizetype hi = 0;
    double t = 0.0;
};
CurveWeight curveWeightAt(const QList<double>& xs, double x, bool logX);
// The value the weight reads from the curve's samples ys.
double curveValueAt(const CurveWeight& weight, const QList<double>& ys);
// The value of a sampled curve (xs ascending) at x, held flat beyond its ends; 0 for no samples.
double curveValueAt(const QList<double>& xs, const QList<double>& ys, double x, bool logX);

// What lies under a scene point, for the context menu.
struct EqBandHit
{
    bool inPlot = false;
    bool onHandle = false;  // a visible handle's centre within 10 px
    bool canAdd = false;    // Customize Bands, in the plot, off every handle, fewer than 16 bands
    bool canDelete = false; // Customize Bands, on a handle, at least 3 bands
    int bandIndex = -1;     // the nearest visible handle (the lower index on a tie); -1 for none
};

class EqGraphView : public QGraphicsView
{
    Q_OBJECT
    Q_PROPERTY(QVariantList eqCentersHz READ eqCentersHz WRITE setEqCentersHz)
    Q_PROPERTY(QVariantList eqGainsDb READ eqGainsDb WRITE setEqGainsDb)
    Q_PROPERTY(QVariantList eqBandTypes READ eqBandTypes WRITE setEqBandTypes)
    Q_PROPERTY(QVariantList eqBandQ READ eqBandQ WRITE setEqBandQ)
    Q_PROPERTY(TopologyMode eqTopologyMode READ eqTopologyMode WRITE setEqTopologyMode)

public:
    enum class TopologyMode : int
    {
        Auto = 0,   // the default layout of the band count, every band Split with Q 0.707
        Custom = 1, // any legal centres, types and Q
    };
    Q_ENUM(TopologyMode)

    // Where an edit gesture stands: its curve shows the drag prediction while Dragging.
    enum class CurveMode : int
    {
        Normal = 0,
        Dragging = 1,
        Settling = 2,
        Fading = 3,
    };

    class GridItem;
    class HandleItem;
    class HoverTipItem;
    class PathItem;
    using GridRenderState = EqGridRenderState;
    using FrequencyGridLine = EqFrequencyGridLine;
    using GainTick = EqGainTick;
    using AxisLabel = EqAxisLabel;

    explicit EqGraphView(QWidget* parent = nullptr);
    ~EqGraphView() override;

    // The default centres of count bands over the range, as every layout builder makes them.
    static QList<double> defaultCentersHz(int count, double fMinHz, double fMaxHz, bool linear);

    QVariantList eqCentersHz() const;
    QVariantList eqGainsDb() const;
    QVariantList eqBandTypes() const;
    QVariantList eqBandQ() const;
    TopologyMode eqTopologyMode() const { return topologyMode_; }

    // A non-number becomes 0 Hz and is clamped like any other centre; a list that then fails the
    // band-edge check leaves the layout as it is.
    void setEqCentersHz(const QVariantList& centersHz);
    // As setGainsDb.
    void setEqGainsDb(const QVariantList& gainsDb);
    // A type outside 1 ... 6 becomes 0 (Split); entries past the band count are ignored and bands
    // past the list keep their type.
    void setEqBandTypes(const QVariantList& bandTypes);
    // A finite Q is clamped to 0.2 ... 8, anything else becomes 0.707; lengths as for the types.
    void setEqBandQ(const QVariantList& bandQ);
    // A number that names neither mode leaves the mode as it is.
    void setEqTopologyMode(TopologyMode mode);

    // Questions the settings side asks about stored layouts, answered on the view's range and on
    // scratch views, so the view itself never changes.
    // The default layout for count bands (exactly as generated) when centers are that layout
    // within fp::nearlyEqual; nothing when they are not, or an entry is no finite number.
    std::optional<QVariantList> defaultCentersIfMatching(const QVariantList& centers, int count, bool linear) const;
    // The five properties of a fresh default layout (gains 0 dB, every band Split with Q 0.707,
    // topology Auto as the int 0); nothing when no default layout exists for the arguments.
    std::optional<QVariantMap> defaultTopologyProperties(int count, bool linear) const;
    // The centres as doubles when each lies within the view's range and the layout passes the
    // band-edge check, pulled a hair inside the range where they touch its ends; else nothing.
    std::optional<QVariantList> validatedCentersHz(const QVariantList& centers) const;
    // Whether a view like this one, given base and then overrides, would read back every
    // requested property exactly as requested; in Auto mode the bands must also keep the default
    // shapes (Split, Q 0.707).
    bool wouldApplyExactly(const QVariantMap& base, const QVariantMap& overrides) const;
    bool wouldApplyExactly(const QVariantMap& overrides) const { return wouldApplyExactly({}, overrides); }

    // Every property this class declares, by name, as it stands now.
    QVariantMap propertySnapshot() const;

    // The band model.
    const QList<double>& centersHz() const { return centersHz_; }
    QList<double> gainsDb() const { return gainsDb_; }
    const QList<int>& bandTypes() const { return bandTypes_; }
    const QList<double>& bandQ() const { return bandQ_; }
    double fMinHz() const { return fMinHz_; }
    double fMaxHz() const { return fMaxHz_; }
    bool previewRangeActive() const { return previewRangeActive_; }
    uint64_t topologyGeneration() const { return topologyGeneration_; }
    double viewStartFactor() const { return viewStartFactor_; }
    int curveSampleCount() const
    {
        settleOwedRefresh();
        return curveSampleCount_;
    }
    bool logFrequencyAxis() const { return logFrequencyAxis_; }
    bool editBandsEnabled() const { return editBandsEnabled_; }
    bool bandEditingAvailable() const { return bandEditingAvailable_; }
    const std::optional<EqPreviewTiming>& previewTiming() const { return previewTiming_; }
    // The band-count notice: shown, and the counts it tells (from, to).
    bool bandCountNoticeShown() const { return bandCountNotice_.shown; }
    std::pair<int, int> bandCountNoticeCounts() const { return {bandCountNotice_.from, bandCountNotice_.to}; }

    // Non-finite gains become 0 dB, the rest is clamped to -12 ... +14 dB; with bands present the
    // list is cut or padded to the band count and the band-count notice tells of it.
    void setGainsDb(QList<double> gainsDb);
    // Centres accepted by acceptCentersHz, the gains resampled onto them by frequency.
    bool applyCentersHz(const QList<double>& centersHz);
    void setBands(const QList<double>& centersHz, const QList<double>& gainsDb);
    // Announces the end of a gain edit with the current lists.
    void commitGains();
    // Resizes types and Q to the band count (new bands Split, Q 0.707) and clamps every Q.
    void normalizeBandShapes();
    bool isDefaultLayout() const;
    // The split points the engine and the band dialog use; empty when the layout has none.
    QList<double> bandCrossovers() const;
    // With a preview range the centres as given when they fit [fMin, 192 Hz]; else the centres
    // clamped into the view's range; nothing when they then fail the band-edge check.
    std::optional<QList<double>> acceptCentersHz(const QList<double>& centersHz) const;

    // Layout editing. Each takes effect through applyTopology, which emits topologyChanged.
    void applyTopology(const QList<double>& centersHz, QList<double> gainsDb, const QVariantMap& snapshot);
    void emitTopologyChanged(const QVariantMap& snapshot);
    bool rebuildTopology(int bandCount, double fMinHz, double fMaxHz, const QList<double>& centersHz);
    // Customize Bands mode only.
    bool addBand(double frequencyHz, double gainDb);
    bool deleteBand(int index);
    void resetBandShapes();

    void setBandEditingAvailable(bool available);
    void setEditBandsEnabled(bool on);
    // The window's word that another stored EQ state (a profile) now lies under the view, even
    // one whose values equal the last: a menu opened on the old state then acts on nothing.
    void noteStateReplaced() { ++stateReplacements_; }
    // Ends what the hand began here without committing anything: a handle drag (the bands go back
    // to what it found, and the button's release reaches no handle) and the band dialogs, whose
    // values belong to the state the hand began on.
    void cancelGesture()
    {
        cancelHandleDrag();
        closeParamDialogs();
    }

    // The preview engine.
    void setPreviewTiming(const EqPreviewTiming& timing);
    // Loads the band model into a freshly made engine; true when the engine took it.
    bool configureEngine(fp::EqEngine& engine) const;
    void setResponseProvider(std::function<double(double)> provider, int sampleCount);
    // The view starts a little below the lowest positive centre: 0.98 of its ratio to fMin, 1 ... 10.
    static double viewStartFactorFor(const QList<double>& centersHz, double fMinHz);
    void setViewStartFactor(double factor);
    void clearRegionHover();

    // Range, axes and drawing state.
    void setFrequencyRange(double fMinHz, double fMaxHz);
    // Swapped when reversed; at least 1 dB wide.
    void setGainAxisRangeDb(double minDb, double maxDb);
    void setLogFrequencyAxis(bool logAxis);
    // The label column's least width, 4 ... 200 px.
    void setMinimumGainAxisWidth(int px);
    void setGainDisplayInDb(bool inDb);
    bool gainDisplayInDb() const { return gainDisplayMode_ == 0; }
    // The curve colour is kept only; handles take the second, major gain lines the third.
    void setCurveColors(const QColor& curve, const QColor& handle, const QColor& grid);
    void setStatusNote(const QString& note);
    void setBandEnergyEnabled(bool on);
    bool bandEnergyEnabled() const { return bandEnergyEnabled_; }
    void setLevelRange(double minDb, double maxDb);

    // The refresh protocol: mutators mark what they changed and flush at once, unless the view is
    // hidden: then it owes the work until it is shown, painted, or what the work builds is read.
    void fullRefresh();
    void applyPendingRenderUpdates(bool forceFull);
    void markResponseDirty();
    void markGridDirty();
    void geometryChanged();
    void updateGridRenderState();
    const GridRenderState& gridRenderState() const
    {
        settleOwedRefresh();
        return renderState_;
    }

    // Coordinate mapping; scene coordinates are widget pixels.
    QRectF plotRect() const;
    double fractionOfFrequency(double hz, double lo, double hi) const;
    double frequencyAtFraction(double t, double lo, double hi) const;
    double lowestDrawnFrequency() const;
    double frequencyToX(double hz, const QRectF& plot) const;
    double frequencyToX(double hz) const { return frequencyToX(hz, plotRect()); }
    double gainToY(double db) const;
    double levelToY(double db, const QRectF& plot) const;
    // The leading centres at or below the top of the range.
    int visibleBandCount() const;
    QFont regionLabelFont() const;

    // Handles, hover readout and labels.
    void syncHandles(bool recreate);
    void updateHandleLabel(HandleItem* handle);
    const QList<HandleItem*>& handles() const
    {
        settleOwedRefresh();
        return handles_;
    }
    void layoutHoverTip(const QPointF& cursorScenePos, const QString& text);
    // Fades the readout out, or hides it at once when it cannot fade.
    void hideHoverTip();
    void hideHoverTipAtOnce();
    HoverTipItem* hoverTip() const { return hoverTip_; }
    // Where the readout last stood, in Hz.
    double hoverFrequencyHz() const { return hoverFrequencyHz_; }

    // The context menu.
    EqBandHit hitTestBands(const QPointF& scenePoint) const;
    // One submenu per band beyond the drawn range; each entry does nothing once the layout changed.
    void populateOutsideBandsMenu(QMenu* menu);
    // The leading bands whose energy can be measured at the held timing; 0 with energies off.
    int energyBandCount() const;
    void rebuildBandLabels(std::optional<int> priorityBand = std::nullopt);
    // The frequencies of the sampled response curve; the preview rate must reach the highest.
    void setResponseCurveFrequencies(QList<double> frequenciesHz) { curveFrequenciesHz_ = std::move(frequenciesHz); }

    // Band drags. The frequency under a scene x; the centre band index may take while dragged
    // (0.1 Hz clear of each neighbour, within the range; a squeezed band keeps its own).
    double frequencyAtX(double x) const;
    double clampedDragCenterHz(int index, double hz) const;
    // A gesture starts at a press or a double-click on a handle; finishGainEdit ends it.
    void beginHandleDrag();
    void applyHandleDrag(int index, double centerHz, double gainDb, bool moveCenter);
    // One band's gain during a gesture, with the curve predicted by a private engine.
    void setBandGainLive(int index, double gainDb);
    const QList<double>& dragPreviewDb() const { return dragPreviewDb_; }

    // The response curve and engine sync.
    void rebuildResponseCurve();
    void updateCurvePath(const QList<double>& values);
    void refreshResponsePath();
    bool checkEngineSync();
    void scheduleSyncPolls();
    void pollEngineSync();
    void refreshLiveOverlay();
    void finishGainEdit();
    void resetAllGains();
    const QList<double>& curveFrequenciesHz() const
    {
        settleOwedRefresh();
        return curveFrequenciesHz_;
    }
    const QList<double>& curveResponseDb() const
    {
        settleOwedRefresh();
        return curveResponseDb_;
    }
    QPainterPath responseCurvePath() const;
    bool engineSyncPending() const { return engineSyncPending_; }
    CurveMode curveMode() const { return curveMode_; }

    // The edit overlays: the pre-edit curve, the fills between it and values (the committed curve
    // by default; none for an empty list), and their fade after a gesture.
    void capturePreCurve();
    void rebuildPrePath();
    void clearPreCurve();
    void rebuildDiffFills(const QList<double>& values);
    void rebuildDiffFills() { rebuildDiffFills(curveResponseDb_); }
    void startPreFade();
    // A step of the fade numbered generation; a step of an older fade does nothing.
    void stepPreFade(int generation);
    void cancelPreFade(bool restoreColors);
    int fadeGeneration() const { return fadeGeneration_; }
    const QList<double>& preFrequenciesHz() const { return preFrequenciesHz_; }
    const QList<double>& preResponseDb() const { return preResponseDb_; }

    // Live band energies (eq_graph_energies.cpp): one linear amplitude per band a frame, drawn as a
    // heat strip behind the grid, a level curve through the band centres and falling peak marks.
    void setBandEnergies(const QList<double>& linearAmplitudes) { ingestBandEnergies(linearAmplitudes, true); }
    void ingestBandEnergies(const QList<double>& values, bool linear);
    void clearBandEnergies();
    void rebuildHeatPalette();
    void rebuildHeatStrip();
    void rebuildEnergyOverlay();
    // Whether anyone can see the view: shown, and its window neither hidden (the tray) nor
    // minimised. Live energies are neither computed nor drawn otherwise. Asked on every drain, it
    // is worked out on the view's show and hide and its window's state changes, not by walking up
    // to the window each time.
    bool seenByUser() const { return seen_; }
    const QList<double>& bandLevelDb() const { return bandLevelDb_; }
    const QList<double>& bandPeakDb() const { return bandPeakDb_; }
    double levelRangeMinDb() const { return levelRangeMinDb_; }
    double levelRangeMaxDb() const { return levelRangeMaxDb_; }
    const QPixmap& heatStrip() const
    {
        settleOwedRefresh();
        return heatStrip_;
    }
    QPainterPath levelCurvePath() const;
    QPainterPath peakMarkersPath() const;

    // The band parameter dialog (eq_graph_param_dialog.cpp): at most one, for an existing band in
    // Customize Bands mode, kept in step with the model until Apply or OK writes it back.
    void openParamDialogForBand(int index);
    void closeParamDialogs();
    // The region labels along the top of the plot, laid out again for the held rate, the plot and
    // the font; a hovered label that vanished or moved ends the hover.
    void rebuildRegionLabels();
    const QList<RegionLabel>& regionLabels() const
    {
        settleOwedRefresh();
        return regionLabels_;
    }
    // The hovered region label's region index, if one is hovered.
    std::optional<int64_t> hoveredRegion() const;

    QSize minimumSizeHint() const override;

protected:
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    // The view's window, for its minimised state.
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    // The background around the plot: the grid item lays the plot opaque.
    void drawBackground(QPainter* painter, const QRectF& rect) override;

signals:
    // The end of a gain edit, with the band centres and the committed gains.
    void gainsCommitted(const std::vector<double>& centersHz, const std::vector<double>& gainsDb);
    // A layout was applied: its centres, range (the top 192 Hz with a preview range) and the
    // names of the properties that changed (empty when none did).
    void topologyChanged(const std::vector<double>& centersHz, double fMinHz, double fMaxHz,
                         const QStringList& changedProperties);
    void previewTimingChanged();
    void editBandsEnabledChanged(bool enabled);
    void gainDisplayFormatChanged(bool displayInDb);
    // For the window; the view never emits it.
    void syncedToEngine();
    void visibilityChanged(bool visible);

private:
    // Whether a refresh asked for now is owed instead: the view is hidden, and not paying.
    bool refreshDeferred() const { return !settlingOwed_ && !isVisible(); }
    // Does what a hidden view owes, as the refreshes it skipped would have left it. Const so that
    // readers of the drawing pay first; the view itself is never const.
    void settleOwedRefresh() const;
    // Works out seen_, and watches the window the view now lies in.
    void refreshSeen();
    // The region labels' backgrounds, in colour, and their texts, mapped to the device by toDevice.
    void drawRegionBackgrounds(QPainter& painter, const QTransform& toDevice, const QColor& colour) const;
    void drawRegionTexts(QPainter& painter, const QTransform& toDevice) const;
    // A property map onto this view (pass 0 the base, 1 the overrides); refuses a value of the
    // wrong form. Centres the base cannot apply are tolerated when other supplies centres.
    bool applyPropertyMap(const QVariantMap& map, int pass, const QVariantMap& other);
    void raiseBandCountNotice(int from, int to);
    // The top of the default layout: 48 Hz with a preview range, else the view's top.
    double defaultLayoutTopHz() const;
    // The top of any accepted layout: 192 Hz with a preview range, else the view's top.
    double layoutTopHz() const;
    // The tick and label lists of the render state, for a changed layout key.
    void rebuildTickLists(const QFontMetricsF& metrics);
    void rebuildBandLabelList(const QFontMetricsF& metrics, std::optional<int> priorityBand = std::nullopt);
    // The sync bookkeeping of a new edit, a reset or an accepted check.
    void clearEngineSync();
    void runSyncPoll(int generation, bool last);
    // The curve back to the committed one, the status note gone and the band labels unpinned.
    void leaveDragCurve();
    void finishUnmovedEdit();
    void finishMovedEdit();
    // Ends a gesture whose handles are about to be recreated (a layout applied under it) without
    // committing anything.
    void abandonHandleDrag();
    // Ends a gesture on a layout that stays, without committing anything: what it moved goes back.
    void cancelHandleDrag();
    void restPreCurvePen(bool glowShown);
    // The overlays stay a moment, then fade (settleTimedOut).
    void settleEditOverlays();
    bool editInProgress() const { return curveMode_ == CurveMode::Dragging; }
    void placeLevelLabel(const QRectF& plot, const QPointF& curveEnd);
    // The level label beside the curve's end, moved up or down the plot's right edge as far as the
    // handles and their gain labels ask, which would cover it; hidden when no spot is clear.
    void positionLevelLabel();
    // The heat strip rebuilt when dirty and handed to its layer, under the grid as drawn.
    void refreshHeatStripLayer();
    void showBandLayer();
    void setOverlayOpacity(double opacity);
    void settleTimedOut();
    // The readout's text for frequency f.
    QString hoverReadoutText(double f) const;
    // The hovered frequency region's lines for the readout (ending in a line feed), or nothing;
    // marks the region hovered.
    QString regionReadoutPrefix(const QPointF& scenePos);
    // The leading centres at or below topHz (or nearly equal to it).
    int leadingBandCountUpTo(double topHz) const;
    // Customize Bands mode and the band-count limits of adding or deleting.
    bool canAddBand() const;
    bool canDeleteBand() const;
    // The drag and fade clock, in milliseconds; tests replace it.
    int64_t nowMs() const;

    friend struct EqGraphViewTestAccess;

    QList<double> centersHz_;
    QList<double> gainsDb_;
    QList<int> bandTypes_;
    QList<double> bandQ_;
    TopologyMode topologyMode_ = TopologyMode::Auto;
    double fMinHz_ = 20.0;
    double fMaxHz_ = 20000.0;
    bool previewRangeActive_ = false;
    std::optional<EqPreviewTiming> previewTiming_;
    std::function<double(double)> responseProvider_;
    int curveSampleCount_ = 0;
    double viewStartFactor_ = 1.0;
    double gainAxisMinDb_ = -24.0;
    double gainAxisMaxDb_ = 24.0;
    bool logFrequencyAxis_ = true;
    bool editBandsEnabled_ = false;
    bool bandEditingAvailable_ = true;
    uint64_t topologyGeneration_ = 0;
    uint64_t stateReplacements_ = 0;
    struct
    {
        bool shown = false;
        int from = 0;
        int to = 0;
    } bandCountNotice_;
    QTimer* bandCountNoticeTimer_ = nullptr;
    QList<double> curveFrequenciesHz_;
    QList<double> curveResponseDb_;
    QList<double> dragPreviewDb_;
    // Drawing: render state, scene items, pens and timers.
    double levelRangeMaxDb_ = 0.0;
    int minimumGainAxisWidth_ = 20;
    int gainDisplayMode_ = 0;
    QColor curveColor_{220, 220, 220};
    QColor handleColor_{220, 220, 220};
    QColor gridColor_{90, 90, 90};
    QPixmap heatStrip_;
    bool heatStripDirty_ = true;
    QString statusNote_;
    bool pendingFullRefresh_ = false;
    bool pendingLayoutRefresh_ = false;
    bool pendingResponseRefresh_ = true;
    // What refreshes a hidden view skipped; the pending flags above say how much of the curves.
    struct OwedRefresh
    {
        bool grid = false;         // updateGridRenderState
        bool geometry = false;     // geometryChanged
        bool pending = false;      // applyPendingRenderUpdates
        bool curve = false;        // a resample and the fills, for a new response provider
        bool responsePath = false; // refreshResponsePath after new gains
        bool regionLabels = false; // rebuildRegionLabels
        bool any() const { return grid || geometry || pending || curve || responsePath || regionLabels; }
    };
    OwedRefresh owed_;
    bool settlingOwed_ = false;
    mutable struct
    {
        QRectF rect;
        QSize widgetSize;
        bool dirty = true;
    } plotCache_;
    GridRenderState renderState_;
    EqTickLayoutKey tickLayoutKey_;
    QGraphicsScene* scene_ = nullptr;
    GridItem* gridItem_ = nullptr;
    QGraphicsRectItem* clipItem_ = nullptr;
    QGraphicsPathItem* preCurveItem_ = nullptr;
    QGraphicsPathItem* glowItem_ = nullptr;
    QGraphicsPathItem* curveItem_ = nullptr;
    std::array<QGraphicsPathItem*, 2> curveEdgeItems_{}; // children of curveItem_, behind it
    QGraphicsPathItem* raiseFillItem_ = nullptr;
    QGraphicsPathItem* lowerFillItem_ = nullptr;
    QGraphicsPathItem* levelCurveItem_ = nullptr;
    QGraphicsPathItem* peakMarkersItem_ = nullptr;
    QGraphicsRectItem* levelLabelItem_ = nullptr; // the level curve's label: its box and text
    QGraphicsSimpleTextItem* levelLabelText_ = nullptr;
    std::optional<QPointF> levelLabelAnchor_; // the level curve's end, while the label has room
    HoverTipItem* hoverTip_ = nullptr;
    QList<HandleItem*> handles_;
    QPen preEditPen_;
    QPen draggingPen_;
    QColor basePreColor_;
    QColor baseGlowColor_;
    QColor baseRaiseColor_;
    QColor baseLowerColor_;
    QVariantAnimation* hoverFade_ = nullptr;
    double hoverOpacity_ = 0.0;
    double hoverShownOpacity_ = 0.75;
    QElapsedTimer hoverClock_;
    double hoverFrequencyHz_ = 0.0;
    QTimer* overlayFadeTimer_ = nullptr;
    QTimer* settleTimer_ = nullptr;
    QMenu* menu_ = nullptr;
    QAction* gainDisplayAction_ = nullptr;
    QAction* resetGainsAction_ = nullptr;
    QAction* addBandAction_ = nullptr;
    QAction* deleteBandAction_ = nullptr;
    QAction* defineParamsAction_ = nullptr;
    QAction* customizeBandsAction_ = nullptr;
    // The gesture a handle drag started; finishGainEdit consumes it.
    CurveMode curveMode_ = CurveMode::Normal;
    struct
    {
        bool moved = false;
        bool centerMoved = false;
        std::optional<QVariantMap> snapshot;
        std::optional<QList<double>> frequenciesHz;
        std::optional<QList<double>> responseDb;
        std::optional<QList<double>> gainsDb;
        std::optional<QList<double>> centersHz;
    } drag_;
    QDeadlineTimer syncDeadline_;
    bool syncDeadlineArmed_ = false;
    QList<double> syncBaseline_;
    // Band energies, carried across layout changes.
    QList<double> bandLevelRawDb_;
    QList<double> bandLevelDb_;
    QList<double> bandPeakDb_;
    QList<double> bandPeakFallRate_;
    double levelRangeMinDb_ = -30.0;
    bool bandEnergyEnabled_ = false;
    std::optional<int64_t> energyFrameMs_; // the energy clock
    bool energyHistory_ = false;
    double levelWindowLowDb_ = -50.0; // kept across clears
    double levelWindowHighDb_ = 0.0;
    std::optional<int64_t> energyRepaintMs_;
    std::array<QRgb, 256> heatPalette_{};
    bool heatPaletteDirty_ = true;
    // Where each pixel of the heat strip reads the band levels: the two bands around its
    // frequency and the weight between them, or nothing above a measured cut. Worked out once
    // per change of the strip's width, axis or bands, not on every step.
    struct HeatStripSample
    {
        CurveWeight weight;
        bool cut = false;
    };
    struct HeatStripGeometry
    {
        int width = 0;
        double lowestHz = 0.0;
        double topHz = 0.0;
        bool logAxis = true;
        std::optional<double> cutHz;
        QList<double> centresHz;
        bool operator==(const HeatStripGeometry&) const = default;
    };
    HeatStripGeometry heatGeometry_;
    std::vector<HeatStripSample> heatSamples_;
    struct EnergyOverlayKey
    {
        uint64_t commits = 0;
        double fMinHz = 0.0;
        double fMaxHz = 0.0;
        double startFactor = 1.0;
        double levelMinDb = 0.0;
        double levelMaxDb = 0.0;
        QRectF plot;
        bool logAxis = true;
        bool operator==(const EnergyOverlayKey&) const = default;
    } energyOverlayKey_;
    QList<double> drawnLevelDb_;
    QList<double> drawnPeakDb_;
    // Edit and engine-sync state.
    int editGeneration_ = 0;
    bool preCurveShown_ = true;
    QList<double> preFrequenciesHz_;
    QList<double> preResponseDb_;
    int fadeGeneration_ = 0;
    int64_t fadeStartMs_ = 0;
    QMetaObject::Connection fadeStep_;
    std::function<int64_t()> clockMs_;
    bool engineSyncPending_ = false;
    bool overlayRefreshPending_ = false;
    bool gestureEnding_ = false;
    // The region labels as last laid out and the strip they were laid out in.
    QList<RegionLabel> regionLabels_;
    QRectF regionStrip_;
    QFont regionFont_;
    double regionBaseline_ = 0.0;
    // The labels' backgrounds and texts drawn once per layout over transparency, laid under the
    // paint's clip: the plot beneath them is repainted on every energies step.
    // regionLayerTransform_ is the viewport transform they were drawn for.
    QImage regionBackgrounds_;
    QImage regionTexts_;
    QPoint regionLayerOrigin_;
    QTransform regionLayerTransform_;
    bool regionLayerStale_ = true;
    // seenByUser(), and the window whose state it follows.
    bool seen_ = false;
    QPointer<QWidget> seenWindow_;
    bool regionHovered_ = false;
    int64_t hoveredRegionIndex_ = 0;
    uint64_t topologyCommitCount_ = 0;
};
