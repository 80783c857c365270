/*
 * Turns the under- and oversteer settings into two cue plots, and measured records into label
 * texts and overlay traces. A control change redraws its own plot through refreshCuePlot, which
 * samples cueShape directly or, for a pulsed feel, runs it through a pulse modulator at the
 * current update period. The readout works separately: the overlay gets each record, while the
 * labels show the newest one and are written only while at least one of them is visible. The plots
 * follow the controls only after connectControls has been called.
 */
#include "ui/diagnostics/under_oversteer_presenter.h"

#include "app/appearance/readout_text.h"
#include "ui/diagnostics/transparent_plot_label.h"
#include "ui/widgets/simple_plot_widget.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QEvent>
#include <QLabel>

#include <algorithm>
#include <cmath>

namespace {

constexpr double kDeadZone = 0.15;
// These limits also bound the modulated curve, which takes one step per period over one second: 40
// to 10000 steps.
constexpr double kMinRateHz = 40.0;
constexpr double kMaxRateHz = 10000.0;
constexpr int kCurveSamples = 500;
constexpr int kSymbolSize = 4;
constexpr int kSymbolStep = 16;
const QColor kBaseCurveColor(200, 200, 200, 120);
const QColor kAssistColor(120, 170, 255);

QString threeDecimals(double value)
{
    return QString::number(value, 'f', 3);
}

QString baseCurveName(const QString& name)
{
    return name + QStringLiteral("_base");
}

} // namespace

// Folds an angle into -90..90 by its distance from the nearest half turn, keeping the input's
// sign. 200 becomes 160 and then 20; -100 becomes 100, then 80, and returns -80. NaN and infinity
// both give NaN.
double foldSlipAngle(double degrees)
{
    double m = std::fmod(std::fabs(degrees), 360.0);
    if (m > 180.0)
        m = 360.0 - m;
    if (m > 90.0)
        m = 180.0 - m;
    return std::copysign(m, degrees);
}

// An unlisted state gives the number alone; state 2 with 0.25 reads "OVER 0.250".
QString underOversteerStateText(int32_t state, double value)
{
    QString word;
    switch (state) {
    case 0: word = QStringLiteral("UNDER "); break;
    case 1: word = QStringLiteral("NEUTRAL "); break;
    case 2: word = QStringLiteral("OVER "); break;
    default: break;
    }
    return word + threeDecimals(value);
}

// Zero up to and including the dead zone, then a tanh curve that has the sign of x when gain and
// constant are positive.
double cueShape(double gain, double constant, bool smoothOnset, double x)
{
    if (std::fabs(x) <= kDeadZone)
        return 0.0;
    // Rescales the part beyond the dead zone to 0..1, so the curve leaves zero without a step:
    // 0.575 becomes 0.425 / 0.85 = 0.5. Without it, x enters tanh unchanged and the output jumps
    // to gain * tanh(constant * 0.15) at the edge.
    if (smoothOnset)
        x = std::copysign(std::clamp((std::fabs(x) - kDeadZone) / (1.0 - kDeadZone), 0.0, 1.0), x);
    return gain * std::tanh(constant * x);
}

// Returns the period untouched when its rate lies within the limits, else the default. 2,500,000
// ns is 400 Hz and passes; 30,000,000 ns is about 33 Hz and does not. Zero and negative periods
// also fall back, so callers can divide by the result.
int64_t cuePeriodOrDefault(int64_t periodNs)
{
    const double seconds = static_cast<double>(periodNs) / 1e9;
    if (std::isfinite(seconds) && seconds > 0.0) {
        const double rate = 1.0 / seconds;
        if (rate >= kMinRateHz && rate <= kMaxRateHz)
            return periodNs;
    }
    return UnderOversteerPresenter::kDefaultPeriodNs;
}

// Sweeps x from -1 to 1 over one simulated second, one point per update period, so the pulses
// appear as dense as they would at that rate. At 2,500,000 ns there are 400 steps of 0.0025 s and
// 401 points, 0.005 apart in x.
QList<QPointF> buildModulatedCueCurve(double gain, double constant, bool smoothOnset, const CuePulseSettings& settings,
                                      int64_t periodNs)
{
    const int64_t period = cuePeriodOrDefault(periodNs);
    const int64_t steps = 1'000'000'000 / period;
    const double dt = static_cast<double>(period) / 1e9;
    // A fresh modulator for each curve keeps the phase of an earlier redraw out of this one.
    fp::PulseModulator modulator;
    QList<QPointF> points;
    points.reserve(static_cast<qsizetype>(steps + 1));
    for (int64_t i = 0; i <= steps; ++i) {
        const double x = 2.0 * static_cast<double>(i) / static_cast<double>(steps) - 1.0;
        const double s = cueShape(gain, constant, smoothOnset, x);
        // The modulator is not called where the shape is zero, so it does not advance while x
        // crosses the dead zone.
        const double y =
            s == 0.0 ? 0.0 : s * modulator.gain(settings.waveform, settings.depth, settings.bipolar, x, dt);
        points.append(QPointF(x, y));
    }
    return points;
}

// Missing controls fall back to fixed values: gain and constant 0, smooth onset on, the unpulsed
// feel, depth 0.3 and bipolar off.
void refreshCuePlot(SimplePlotWidget* plot, const QString& name, QDoubleSpinBox* gainBox, QDoubleSpinBox* constantBox,
                    QDoubleSpinBox* weightBox, QCheckBox* textureBox, QCheckBox* smoothBox, QComboBox* feelCombo,
                    int64_t periodNs)
{
    if (plot == nullptr)
        return;
    const double gain = gainBox != nullptr ? gainBox->value() : 0.0;
    const double constant = constantBox != nullptr ? constantBox->value() : 0.0;
    const bool smoothOnset = smoothBox == nullptr || smoothBox->isChecked();
    const auto shape = [gain, constant, smoothOnset](double x) { return cueShape(gain, constant, smoothOnset, x); };
    const int feel = feelCombo != nullptr ? feelCombo->currentIndex() : 0;
    const std::pair<double, double> xRange{-1.0, 1.0};

    // The combo index doubles as the waveform number, so the order of its entries matters. Index
    // 0, and -1 for an empty selection, draw the plain curve.
    if (feel >= 1 && feel <= 3) {
        plot->setCurveFromFunction(baseCurveName(name), shape, kCurveSamples, kBaseCurveColor,
                                   SimplePlotWidget::NoSymbol, kSymbolSize, kSymbolStep, false, 0.0, xRange, true);
        CuePulseSettings settings;
        settings.waveform = static_cast<uint8_t>(feel);
        settings.depth = weightBox != nullptr ? std::clamp(weightBox->value(), 0.0, 1.0) : 0.3;
        // Bipolar is the inverse of the texture box, except that a missing box also means not
        // bipolar.
        settings.bipolar = textureBox != nullptr && !textureBox->isChecked();
        plot->setCurve(name, buildModulatedCueCurve(gain, constant, smoothOnset, settings, periodNs), std::nullopt,
                       SimplePlotWidget::NoSymbol, kSymbolSize, kSymbolStep, true);
        // Scaling comes last, when both the base and the modulated curve are in the plot.
        plot->autoScale(0.0);
        return;
    }
    // Switching from a pulsed feel to the plain one would otherwise leave the grey base curve
    // behind.
    plot->removeCurve(baseCurveName(name));
    plot->setCurveFromFunction(name, shape, kCurveSamples, std::nullopt, SimplePlotWidget::NoSymbol, kSymbolSize,
                               kSymbolStep, true, 0.0, xRange, true);
}

UnderOversteerReadout::UnderOversteerReadout(QLabel* speedLabel, QLabel* frontSlipLabel, QLabel* rearSlipLabel,
                                             QLabel* stateLabel, QLabel* forceLabel, TransparentPlotLabel* slipOverlay)
    : speedLabel_(speedLabel)
    , frontSlipLabel_(frontSlipLabel)
    , rearSlipLabel_(rearSlipLabel)
    , stateLabel_(stateLabel)
    , forceLabel_(forceLabel)
    , slipOverlay_(slipOverlay)
{
    // The filter tells the readout when a label is shown, which is when a held-back record gets
    // written.
    for (QLabel* label : {speedLabel_, frontSlipLabel_, rearSlipLabel_, stateLabel_, forceLabel_}) {
        if (label != nullptr)
            label->installEventFilter(this);
    }
}

void UnderOversteerReadout::update(const QList<fp::UnderOversteerRecord>& records,
                                   const std::optional<fp::UnderOversteerRecord>& latest)
{
    if (slipOverlay_ != nullptr) {
        // The values go in the overlay's channel order, front before rear, folded just as the
        // labels fold them.
        for (const fp::UnderOversteerRecord& record : records)
            slipOverlay_->appendSamples(record.time,
                                        {foldSlipAngle(record.frontSignedSlip), foldSlipAngle(record.rearSignedSlip)});
    }
    if (!latest)
        return;
    // While no label is visible only the newest record is kept, replacing the one held before,
    // which saves formatting text nobody sees.
    if (!labelsSeen()) {
        unseen_ = latest;
        return;
    }
    unseen_.reset();
    writeLabels(*latest);
}

bool UnderOversteerReadout::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Show && unseen_) {
        // The record is copied out first because reset() destroys the stored one. Clearing it
        // before writing means the Show events of the other labels find nothing left to do; the
        // first label shown fills all five.
        const fp::UnderOversteerRecord record = *unseen_;
        unseen_.reset();
        writeLabels(record);
    }
    return QObject::eventFilter(watched, event);
}

// A label counts as visible only if its ancestors are too, so labels on a hidden page are unseen.
// One visible label is enough.
bool UnderOversteerReadout::labelsSeen() const
{
    for (const QLabel* label : {speedLabel_, frontSlipLabel_, rearSlipLabel_, stateLabel_, forceLabel_}) {
        if (label != nullptr && label->isVisible())
            return true;
    }
    return false;
}

void UnderOversteerReadout::writeLabels(const fp::UnderOversteerRecord& record)
{
    setReadoutText(speedLabel_, threeDecimals(record.speed));
    setReadoutText(frontSlipLabel_, threeDecimals(foldSlipAngle(record.frontSignedSlip)));
    setReadoutText(rearSlipLabel_, threeDecimals(foldSlipAngle(record.rearSignedSlip)));
    setReadoutText(stateLabel_, underOversteerStateText(static_cast<int32_t>(record.state), record.intensity));
    setReadoutText(forceLabel_, threeDecimals(record.signedCue));
}

// Stores the pointers and names only; nothing is connected or drawn yet.
UnderOversteerPresenter::UnderOversteerPresenter(
    SimplePlotWidget* understeerPlot, SimplePlotWidget* oversteerPlot, QDoubleSpinBox* understeerGain,
    QDoubleSpinBox* understeerConstant, QDoubleSpinBox* oversteerGain, QDoubleSpinBox* oversteerConstant,
    QDoubleSpinBox* understeerEffectWeight, QDoubleSpinBox* oversteerEffectWeight, QCheckBox* understeerTexture,
    QCheckBox* oversteerTexture, QCheckBox* understeerSmoothOnset, QCheckBox* oversteerSmoothOnset,
    QComboBox* understeerFeel, QComboBox* oversteerFeel, QCheckBox* countersteerAssist,
    QDoubleSpinBox* slipReferenceAngle, QString understeerCurveName, QString oversteerCurveName, QObject* parent)
    : QObject(parent)
    , understeerPlot_(understeerPlot)
    , oversteerPlot_(oversteerPlot)
    , understeerGain_(understeerGain)
    , understeerConstant_(understeerConstant)
    , oversteerGain_(oversteerGain)
    , oversteerConstant_(oversteerConstant)
    , understeerWeight_(understeerEffectWeight)
    , oversteerWeight_(oversteerEffectWeight)
    , understeerTexture_(understeerTexture)
    , oversteerTexture_(oversteerTexture)
    , understeerSmoothOnset_(understeerSmoothOnset)
    , oversteerSmoothOnset_(oversteerSmoothOnset)
    , understeerFeel_(understeerFeel)
    , oversteerFeel_(oversteerFeel)
    , countersteerAssist_(countersteerAssist)
    , slipReferenceAngle_(slipReferenceAngle)
    , understeerCurveName_(std::move(understeerCurveName))
    , oversteerCurveName_(std::move(oversteerCurveName))
{
}

UnderOversteerPresenter::~UnderOversteerPresenter() = default;

void UnderOversteerPresenter::refreshUndersteerPlot()
{
    refreshCuePlot(understeerPlot_, understeerCurveName_, understeerGain_, understeerConstant_, understeerWeight_,
                   understeerTexture_, understeerSmoothOnset_, understeerFeel_, periodNs_);
}

void UnderOversteerPresenter::refreshOversteerPlot()
{
    refreshCuePlot(oversteerPlot_, oversteerCurveName_, oversteerGain_, oversteerConstant_, oversteerWeight_,
                   oversteerTexture_, oversteerSmoothOnset_, oversteerFeel_, periodNs_);
    if (oversteerPlot_ == nullptr)
        return;
    // The edge markers of the previous refresh go first, so repeated refreshes neither stack them
    // nor leave them once the assist is off or the band has moved inwards.
    oversteerPlot_->removeMarker(1, -1.0);
    oversteerPlot_->removeMarker(1, 1.0);
    if (countersteerAssist_ == nullptr || !countersteerAssist_->isChecked()) {
        oversteerPlot_->setBands({});
        return;
    }
    const double reference = slipReferenceAngle_ != nullptr ? slipReferenceAngle_->value() : 5.0;
    // The floor of 0.1 keeps the scale at 0.02 or more, so the divisions below never meet zero.
    const double s = std::max(0.1, reference) / 5.0;
    // Maps a fraction of the range beyond the dead zone back onto the plot's x axis, the inverse
    // of the smooth-onset scaling. A reference of 5 gives s = 1, so inner is 0.15 + 0.85 * 0.15 =
    // 0.2775 and outer is 0.15 + 0.85 * 0.2 = 0.32. A smaller reference pushes both outwards, up
    // to 1.
    const double inner = kDeadZone + (1.0 - kDeadZone) * std::clamp(0.3 / (2.0 * s), 0.0, 1.0);
    const double outer = kDeadZone + (1.0 - kDeadZone) * std::clamp(0.4 / (2.0 * s), 0.0, 1.0);
    QColor band = kAssistColor;
    band.setAlpha(72);
    oversteerPlot_->setBands({{-outer, -inner, band}, {inner, outer, band}});
    // With a small reference both edges clamp to 1 and the bands have no width: 0.5 gives s = 0.1
    // and fractions of 1.5 and 2. Solid lines at -1 and 1 then stand in for them.
    if (inner == 1.0 && outer == 1.0) {
        for (const double edge : {-1.0, 1.0}) {
            SimplePlotWidget::Marker marker;
            marker.orientation = 1;
            marker.position = edge;
            marker.color = kAssistColor;
            marker.penWidth = 2.0;
            marker.penStyle = Qt::SolidLine;
            marker.labelAtTop = false;
            oversteerPlot_->addMarker(marker);
        }
    }
}

void UnderOversteerPresenter::refreshCuePlots()
{
    refreshUndersteerPlot();
    refreshOversteerPlot();
}

void UnderOversteerPresenter::setUpdateRate(int64_t periodNs)
{
    // The fallback is applied before the comparison, so an unusable period causes no redraw when
    // the default is already in use.
    const int64_t period = cuePeriodOrDefault(periodNs);
    if (period == periodNs_)
        return;
    periodNs_ = period;
    refreshCuePlots();
}

// Call once: a second call would connect each control again and redraw twice per change. Each
// control redraws only the plot it affects, and absent controls are skipped.
void UnderOversteerPresenter::connectControls()
{
    const auto understeer = [this] { refreshUndersteerPlot(); };
    const auto oversteer = [this] { refreshOversteerPlot(); };
    for (QDoubleSpinBox* box : {understeerGain_, understeerConstant_, understeerWeight_}) {
        if (box != nullptr)
            connect(box, &QDoubleSpinBox::valueChanged, this, understeer);
    }
    for (QCheckBox* box : {understeerTexture_, understeerSmoothOnset_}) {
        if (box != nullptr)
            connect(box, &QCheckBox::toggled, this, understeer);
    }
    if (understeerFeel_ != nullptr)
        connect(understeerFeel_, &QComboBox::currentIndexChanged, this, understeer);
    // The slip reference angle and the countersteer box affect only the band on the oversteer
    // plot, so they join this group.
    for (QDoubleSpinBox* box : {oversteerGain_, oversteerConstant_, oversteerWeight_, slipReferenceAngle_}) {
        if (box != nullptr)
            connect(box, &QDoubleSpinBox::valueChanged, this, oversteer);
    }
    for (QCheckBox* box : {oversteerTexture_, oversteerSmoothOnset_, countersteerAssist_}) {
        if (box != nullptr)
            connect(box, &QCheckBox::toggled, this, oversteer);
    }
    if (oversteerFeel_ != nullptr)
        connect(oversteerFeel_, &QComboBox::currentIndexChanged, this, oversteer);
    // Draws the controls' present values, which no change signal has announced.
    refreshCuePlots();
}
