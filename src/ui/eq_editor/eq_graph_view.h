#pragma once

// The EQ graph: the band layout (centre, gain, type and Q of every band) that the EQ panel edits
// and the settings store persists through the five properties below.
//
// Least form: the band model, layout editing and the preview engine are whole, but the view
// draws nothing yet: the render, overlay, band-energy and dialog members below do nothing until
// the EQ editor's drawing half fills them, without changing the model or the properties.
//
// Every property this class declares is persisted by the settings store, so it declares no other.
// GUI thread only.

#include <QGraphicsView>
#include <QList>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

class QTimer;

namespace fp {
class EqEngine;
}

// The frequency-region table of one input rate; timings compare it by identity only.
struct EqRateDescriptor;

// The rate at which the game's force really arrives, and the frequency limits that follow from it.
struct EqPreviewTiming
{
    int64_t periodNs = 0;         // sample period of the force input
    double cutFrequencyHz = 0.0;  // the engine's upper cut at this rate; below Nyquist
    double maxFrequencyHz = 0.0;  // top of the editing range (48, 96 or 192 Hz)
    int source = 2;               // 0 incoming force, 1 configured game rate, 2 fallback
    const EqRateDescriptor* rateDescriptor = nullptr;

    bool operator==(const EqPreviewTiming&) const = default;
};

// Q limited to 0.2 ... 8; a non-finite Q becomes 0.707.
double clampBandQ(double q);
// A gain limited to -12 ... 14 dB; a non-finite gain becomes 0 dB.
double clampBandGainDb(double gainDb);

// One value per new centre, interpolated linearly between the old centres (in log10 frequency
// when logFrequency is set) and held flat beyond them; zeros when the old lists do not pair up.
QList<double> resampleByFrequency(const QList<double>& oldCenters, const QList<double>& oldValues,
                                  const QList<double>& newCenters, bool logFrequency);

// The value of a sampled curve (xs ascending) at x, held flat beyond its ends; 0 for no samples.
double curveValueAt(const QList<double>& xs, const QList<double>& ys, double x, bool logX);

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
    int curveSampleCount() const { return curveSampleCount_; }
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

    // The preview engine.
    void setPreviewTiming(const EqPreviewTiming& timing);
    // Loads the band model into a freshly made engine; true when the engine took it.
    bool configureEngine(fp::EqEngine& engine) const;
    void setResponseProvider(std::function<double(double)> provider, int sampleCount);
    void setViewStartFactor(double factor);
    void clearRegionHover();

    // Range, axes and drawing state.
    void setFrequencyRange(double fMinHz, double fMaxHz);
    void setGainAxisRangeDb(double minDb, double maxDb);
    void setLogFrequencyAxis(bool logAxis);
    // The frequencies of the sampled response curve; the preview rate must reach the highest.
    void setResponseCurveFrequencies(QList<double> frequenciesHz) { curveFrequenciesHz_ = std::move(frequenciesHz); }

    // Drawing, overlay, band-energy and dialog members: the least form draws nothing and opens
    // no dialog, so each has nothing to do yet.
    void refreshLiveOverlay() {}
    void closeParamDialogs() {}
    void clearPreCurve() {}
    void rebuildDiffFills() {}
    void fullRefresh() {}
    void applyPendingRenderUpdates(bool) {}
    void refreshResponsePath() {}
    void rebuildResponseCurve() {}
    void rebuildRegionLabels() {}
    void finishGainEdit() {}
    void clearBandEnergies() {}
    void setBandEnergyEnabled(bool on) { bandEnergyEnabled_ = on; }

signals:
    // The end of a gain edit, with the band centres and the committed gains.
    void gainsCommitted(const std::vector<double>& centersHz, const std::vector<double>& gainsDb);
    // A layout was applied: its centres, range (the top 192 Hz with a preview range) and the
    // names of the properties that changed (empty when none did).
    void topologyChanged(const std::vector<double>& centersHz, double fMinHz, double fMaxHz,
                         const QStringList& changedProperties);
    void previewTimingChanged();
    void editBandsEnabledChanged(bool enabled);

private:
    // A property map onto this view (pass 0 the base, 1 the overrides); refuses a value of the
    // wrong form. Centres the base cannot apply are tolerated when other supplies centres.
    bool applyPropertyMap(const QVariantMap& map, int pass, const QVariantMap& other);
    void raiseBandCountNotice(int from, int to);
    // The top of the default layout: 48 Hz with a preview range, else the view's top.
    double defaultLayoutTopHz() const;
    // The top of any accepted layout: 192 Hz with a preview range, else the view's top.
    double layoutTopHz() const;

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
    struct
    {
        bool shown = false;
        int from = 0;
        int to = 0;
    } bandCountNotice_;
    QTimer* bandCountNoticeTimer_ = nullptr;
    QList<double> curveFrequenciesHz_;
    // Band energies, carried across layout changes.
    QList<double> bandLevelRawDb_;
    QList<double> bandLevelDb_;
    QList<double> bandPeakDb_;
    QList<double> bandPeakFallRate_;
    double levelRangeMinDb_ = -30.0;
    bool bandEnergyEnabled_ = false;
    // Edit and engine-sync state the drawing half reads.
    bool editInProgress_ = false;
    uint64_t editGeneration_ = 0;
    bool engineSyncPending_ = false;
    bool overlayRefreshPending_ = false;
    bool regionHovered_ = false;
    uint64_t topologyCommitCount_ = 0;
};
