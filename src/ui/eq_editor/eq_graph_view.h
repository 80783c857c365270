#pragma once

// The EQ graph: the band layout (centre, gain, type and Q of every band) that the EQ panel edits
// and the settings store persists through the five properties below.
//
// Least form: this is only the property surface. The view draws nothing and has no band
// handles, response curve, preview range or layout editing yet; the EQ editor completes it
// without changing the properties. Until then a centre list is taken only when it is already a
// legal layout (2 to 16 finite centres inside the view's range that pass the band-edge check):
// where the
// finished view would clamp a layout into range this one leaves its layout as it is, and a new
// layout keeps the gains by band position instead of resampling them by frequency.
//
// Every property this class declares is persisted by the settings store, so it declares no other.
// GUI thread only.

#include <QGraphicsView>
#include <QList>
#include <QVariantList>
#include <QVariantMap>

#include <optional>
#include <vector>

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

    QVariantList eqCentersHz() const;
    QVariantList eqGainsDb() const;
    QVariantList eqBandTypes() const;
    QVariantList eqBandQ() const;
    TopologyMode eqTopologyMode() const { return topologyMode_; }

    // A non-number becomes 0 Hz, which no range holds, so the whole list is refused.
    void setEqCentersHz(const QVariantList& centersHz);
    // Non-finite gains become 0 dB, the rest is clamped to -12 ... +14 dB; with bands present the
    // list is cut or padded with 0 dB to the band count.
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

    // Shows again what the engine runs now, after a change reached it. The least form draws
    // nothing, so there is nothing to show again.
    void refreshLiveOverlay() {}
    // Closes the open band parameter dialogs. The least form opens none, so there is none to close.
    void closeParamDialogs() {}

signals:
    // The end of a gain edit, with the band centres and the committed gains. The least form
    // has no gain editing, so it never emits it yet.
    void gainsCommitted(const std::vector<double>& centersHz, const std::vector<double>& gainsDb);

private:
    bool applyCentersHz(const QList<double>& centersHz);
    // A property map onto this view (pass 0 the base, 1 the overrides); refuses a value of the
    // wrong form. Centres the base cannot apply are tolerated when other supplies centres.
    bool applyPropertyMap(const QVariantMap& map, int pass, const QVariantMap& other);
    void setGainsDb(QList<double> gainsDb);
    // Resizes types and Q to the band count (new bands Split, Q 0.707) and clamps every Q.
    void normalizeBandShapes();

    QList<double> centersHz_;
    QList<double> gainsDb_;
    QList<int> bandTypes_;
    QList<double> bandQ_;
    TopologyMode topologyMode_ = TopologyMode::Auto;
    double fMinHz_ = 20.0;
    double fMaxHz_ = 20000.0;
};
