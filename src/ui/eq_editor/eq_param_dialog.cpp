/*
 * Builds a dialog that edits one EQ band as numbers and plots that band's response as the numbers
 * change. Each edit or setter ends in refreshPreview, which has configurePreview load a private
 * engine with the band among flat neighbours, samples that engine through sampleResponse and
 * redraws the plot, or shows a reason when there is no curve. The setters block the field's signal
 * and refresh once themselves, so only user edits go through the connected handlers. The callers'
 * exact values live in context_, next to what the spin boxes showed when it was set. Call
 * setBandContext last, after the index and the field setters, because a new index drops the
 * context and the shown values are read from the fields.
 */
#include "ui/eq_editor/eq_param_dialog.h"

#include "runtime/core/eq_limits.h"
#include "runtime/core/nearly_equal.h"
#include "runtime/eq/eq_band_layout.h"
#include "runtime/eq/eq_engine.h"
#include "ui/widgets/rounded_double_spin_box.h"
#include "ui/widgets/simple_plot_widget.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpacerItem>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace {

using fp::kEqDefaultQ;
using fp::kEqMaxBands;
using fp::kEqMaxQ;
using fp::kEqMinBands;
using fp::kEqMinCentreSpacingHz;
using fp::kEqMinQ;

// These two must match the positions of Split and Peak in the constructor's typeNames, because
// that index is the combo box's item data and is passed on to the engine as the band type.
constexpr int kSplitType = 0;
constexpr int kPeakType = 1;
// Largest vertical gap allowed between the response and the straight line drawn for it.
constexpr double kRefineToleranceDb = 0.02;
constexpr int kMaxRefineDepth = 48;
// A budget for the whole curve, shared by all its starting intervals, whereas the depth limit
// applies to each interval on its own.
constexpr int kMaxRefineSplits = 4096;
constexpr int kGeometricSteps = 64;
// Smallest dB span of the plot before its 1 dB margins, so that a nearly flat response is not
// magnified into a steep one.
constexpr double kMinWindowDb = 6.0;

const QColor kZeroLineColor(130, 130, 130);
const QColor kCenterLineColor(95, 150, 225);
const QColor kCurveColor(89, 195, 255);

// A stretch of the curve still to be checked for straightness; both end values are already
// computed, and depth counts the halvings that led to it.
struct Segment
{
    double x0, y0, x1, y1;
    int depth;
};

} // namespace

EqParamDialog::EqParamDialog(QWidget* parent)
    : QDialog(parent)
    , engine_(std::make_unique<fp::EqEngine>())
{
    buildForm();
    setWindowTitle(tr("Band Parameters"));
    // QT_TR_NOOP only marks the names for translation; tr in the loop below looks them up. The
    // position in this array becomes the item's data, so reordering it changes the type numbers.
    const std::array<const char*, 7> typeNames{QT_TR_NOOP("Split"),     QT_TR_NOOP("Peak"),     QT_TR_NOOP("Low Shelf"),
                                               QT_TR_NOOP("High Shelf"), QT_TR_NOOP("Low Pass"), QT_TR_NOOP("High Pass"),
                                               QT_TR_NOOP("Notch")};
    for (int i = 0; i < static_cast<int>(typeNames.size()); ++i)
        form_.bandTypeComboBox->addItem(tr(typeNames[i]), i);
    form_.qLabel->setText(tr("Q"));
    form_.qDoubleSpinBox->setToolTip(tr("Q affects Peak/Shelf/Low Pass/High Pass/Notch bands. Split ignores Q."));
    form_.gainDbDoubleSpinBox->setToolTip(
        tr("Peak/Shelf: boost or cut around the frequency. Low Pass/High Pass/Notch: level of everything the band "
           "passes, so 0 dB leaves the passed force unchanged."));
    form_.buttonBox->setStandardButtons(QDialogButtonBox::Apply | QDialogButtonBox::Cancel | QDialogButtonBox::Ok);
    // Must follow setStandardButtons, as it gives up unless Apply, Cancel and OK all exist.
    rebuildButtonRow();
    form_.buttonBox->installEventFilter(this);
    connect(form_.buttonBox->button(QDialogButtonBox::Apply), &QPushButton::clicked, this,
            &EqParamDialog::applyRequested);
    setUpPlot();
    // A provisional rate until setPreviewTiming supplies a real one. timingHeld_ stays false, so
    // no upper cut limits the preview yet.
    engine_->setSampleRate(100.0);
    form_.centerHzDoubleSpinBox->setRange(centerLoHz_, centerHiHz_);
    centerToolTip_ = tr("Keep adjacent band centers at least %1 Hz apart.").arg(QString::number(kEqMinCentreSpacingHz));
    form_.centerHzDoubleSpinBox->setToolTip(centerToolTip_);
    // Any edit of the centre withdraws the refusal mark. setCenterHz blocks this signal, so a
    // centre set from code leaves the mark as it is.
    connect(form_.centerHzDoubleSpinBox, &QDoubleSpinBox::valueChanged, this, [this] { setCenterRefused(false); });
    connect(form_.bandTypeComboBox, &QComboBox::currentIndexChanged, this, [this] {
        enableQForType();
        refreshPreview();
    });
    for (QDoubleSpinBox* box : {form_.qDoubleSpinBox, form_.centerHzDoubleSpinBox, form_.gainDbDoubleSpinBox})
        connect(box, &QDoubleSpinBox::valueChanged, this, &EqParamDialog::refreshPreview);
    // The combo box selected its first item while it was being filled, before its signal was
    // connected, so the first state is applied by hand.
    enableQForType();
    refreshPreview();
}

EqParamDialog::~EqParamDialog() = default;

void EqParamDialog::buildForm()
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("EqParamDialog"));
    resize(909, 484);
    auto* grid = new QGridLayout(this);
    grid->setObjectName(QStringLiteral("gridLayout"));
    form_.gridLayout = grid;

    const auto label = [this](const char* name, const QString& text) {
        auto* l = new QLabel(text, this);
        l->setObjectName(QLatin1String(name));
        return l;
    };
    // These ranges are starting values: the constructor soon replaces the centre's, and
    // setCenterRange and setGainRange replace them later.
    const auto spin = [this](const char* name, int decimals, double lo, double hi, double step) {
        auto* s = new RoundedDoubleSpinBox(this);
        s->setObjectName(QLatin1String(name));
        s->setDecimals(decimals);
        s->setRange(lo, hi);
        s->setSingleStep(step);
        return s;
    };
    // Expanding spacers in the odd rows share out the spare height between the fields.
    const auto spacer = [grid](int row) {
        grid->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding), row, 1);
    };

    form_.bandIndexLabel = label("bandIndexLabel", tr("Selected Band"));
    form_.bandIndexValueLabel = label("bandIndexValueLabel", tr("Band %1").arg(1));
    form_.bandTypeLabel = label("bandTypeLabel", tr("Band Type"));
    form_.bandTypeComboBox = new QComboBox(this);
    form_.bandTypeComboBox->setObjectName(QStringLiteral("bandTypeComboBox"));
    form_.qLabel = label("qLabel", tr("Q"));
    form_.qDoubleSpinBox = spin("qDoubleSpinBox", 3, kEqMinQ, kEqMaxQ, 0.05);
    form_.centerHzLabel = label("centerHzLabel", tr("Center Hz"));
    form_.centerHzDoubleSpinBox = spin("centerHzDoubleSpinBox", 3, 0.001, 1000.0, 0.1);
    form_.gainDbLabel = label("gainDbLabel", tr("Gain dB"));
    form_.gainDbDoubleSpinBox = spin("gainDbDoubleSpinBox", 2, -24.0, 24.0, 0.1);
    form_.buttonBox = new QDialogButtonBox(this);
    form_.buttonBox->setObjectName(QStringLiteral("buttonBox"));
    form_.freqResponseWidget = new SimplePlotWidget(this);
    form_.freqResponseWidget->setObjectName(QStringLiteral("freqResponseWidget"));

    grid->addWidget(form_.bandIndexLabel, 0, 0);
    grid->addWidget(form_.bandIndexValueLabel, 0, 1);
    spacer(1);
    grid->addWidget(form_.bandTypeLabel, 2, 0);
    grid->addWidget(form_.bandTypeComboBox, 2, 1);
    spacer(3);
    grid->addWidget(form_.qLabel, 4, 0);
    grid->addWidget(form_.qDoubleSpinBox, 4, 1);
    spacer(5);
    grid->addWidget(form_.centerHzLabel, 6, 0);
    grid->addWidget(form_.centerHzDoubleSpinBox, 6, 1);
    spacer(7);
    grid->addWidget(form_.gainDbLabel, 8, 0);
    grid->addWidget(form_.gainDbDoubleSpinBox, 8, 1);
    spacer(9);
    grid->addWidget(form_.buttonBox, 10, 0, 1, 2);
    // Spans rows 0 to 10 beside the form, in the one column that stretches, so widening the dialog
    // widens the plot.
    grid->addWidget(form_.freqResponseWidget, 0, 2, 11, 1);
    grid->setColumnStretch(2, 1);

    connect(form_.buttonBox, &QDialogButtonBox::accepted, this, [this] {
        // With no check set, OK closes at once; a check that returns false leaves the dialog open
        // with its values.
        if (!acceptCheck_ || acceptCheck_())
            accept();
    });
    connect(form_.buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

void EqParamDialog::rebuildButtonRow()
{
    auto* row = qobject_cast<QBoxLayout*>(form_.buttonBox->layout());
    QPushButton* apply = form_.buttonBox->button(QDialogButtonBox::Apply);
    QPushButton* cancel = form_.buttonBox->button(QDialogButtonBox::Cancel);
    QPushButton* ok = form_.buttonBox->button(QDialogButtonBox::Ok);
    // Without a box layout or one of the buttons, the platform's own arrangement is left
    // untouched.
    if (row == nullptr || apply == nullptr || cancel == nullptr || ok == nullptr)
        return;
    // Deleting a layout item does not delete its button, which stays a child of the button box and
    // can be added again below.
    while (QLayoutItem* item = row->takeAt(0))
        delete item;
    row->addWidget(apply);
    row->addSpacing(18);
    row->addStretch(1);
    row->addWidget(cancel);
    row->addWidget(ok);
}

bool EqParamDialog::eventFilter(QObject* watched, QEvent* event)
{
    // The box lays its buttons out again in the platform order on a style change; let it, then
    // put ours back.
    if (watched == form_.buttonBox && event->type() == QEvent::StyleChange && !rebuildingButtons_) {
        // sendEvent runs this filter again for the same event. The flag makes that inner pass fall
        // through to the box; without it the filter would call itself endlessly.
        rebuildingButtons_ = true;
        QCoreApplication::sendEvent(form_.buttonBox, event);
        rebuildButtonRow();
        rebuildingButtons_ = false;
        // The box has already handled the event through sendEvent, so it is stopped here rather
        // than delivered twice.
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void EqParamDialog::setUpPlot()
{
    SimplePlotWidget* plot = form_.freqResponseWidget;
    plot->setGridVisible(true);
    plot->setAxisUnits(QStringLiteral("Hz"), QStringLiteral("dB"));
    plot->setTextColor(QColor(240, 240, 240));
    plot->setBackgroundColor(QColor(24, 24, 28));
    plot->setMargins(56, 30, 18, 50);
    plot->setAxisPen(QPen(QColor(190, 190, 190), 1.2, Qt::SolidLine));
    plot->setGridPen(QPen(QColor(90, 90, 95), 1.0, Qt::DotLine));
}

void EqParamDialog::setBandIndex(int index)
{
    // The stored centres and exact values were given for the previous band, so they must not be
    // used to preview another one.
    if (index != bandIndex_)
        context_.reset();
    bandIndex_ = index;
    // Indices count from 0 and the label from 1: index 3 shows Band 4, and a negative index shows
    // Band 1.
    form_.bandIndexValueLabel->setText(tr("Band %1").arg(std::max(index + 1, 1)));
    refreshPreview();
}

void EqParamDialog::setCenterRange(double a, double b)
{
    if (!std::isfinite(a) || !std::isfinite(b))
        return;
    // The low end must stay above zero because sampling divides by it, and the high end must stay
    // above the low one. Ends of 50 and 50 become 50 to 50.005; 0 and 0 become 0.001 to 0.0010001.
    centerLoHz_ = std::max(std::min(a, b), 0.001);
    centerHiHz_ = std::max(std::max(a, b), centerLoHz_ * 1.0001);
    {
        // A new range can clamp the value and emit valueChanged, which would clear the refusal
        // mark and refresh the preview an extra time.
        const QSignalBlocker block(form_.centerHzDoubleSpinBox);
        form_.centerHzDoubleSpinBox->setRange(centerLoHz_, centerHiHz_);
    }
    refreshPreview();
}

void EqParamDialog::setPreviewTiming(qint64 periodNs, double cutHz)
{
    if (timingHeld_ && periodNs == periodNs_ && cutHz == cutHz_)
        return;
    // Unusable timing is dropped whole, and whatever timing was in force before stays.
    if (periodNs < 1 || !std::isfinite(cutHz) || cutHz <= 0.0)
        return;
    // A period of 10,000,000 ns gives 100 Hz, so the cut must then be below 50 Hz.
    const double sampleRateHz = 1e9 / static_cast<double>(periodNs);
    if (cutHz >= 0.5 * sampleRateHz)
        return;
    timingHeld_ = true;
    periodNs_ = periodNs;
    cutHz_ = cutHz;
    engine_->setSampleRate(sampleRateHz);
    engine_->setMaxCutFrequency(cutHz);
    refreshPreview();
}

void EqParamDialog::setGainRange(double a, double b)
{
    form_.gainDbDoubleSpinBox->setRange(std::min(a, b), std::max(a, b));
    refreshPreview();
}

void EqParamDialog::setBandType(int type)
{
    const int index = form_.bandTypeComboBox->findData(type);
    {
        const QSignalBlocker block(form_.bandTypeComboBox);
        // An unknown type selects the first entry, Split.
        form_.bandTypeComboBox->setCurrentIndex(index >= 0 ? index : 0);
    }
    // The blocked signal would have done this, so it is done by hand.
    enableQForType();
    refreshPreview();
}

void EqParamDialog::setQ(double q)
{
    {
        const QSignalBlocker block(form_.qDoubleSpinBox);
        // The box clamps the value to its range and rounds it to three decimals, and q() returns
        // that result; the exact value reaches the preview only through setBandContext.
        form_.qDoubleSpinBox->setValue(q);
    }
    refreshPreview();
}

void EqParamDialog::setCenterHz(double hz)
{
    {
        const QSignalBlocker block(form_.centerHzDoubleSpinBox);
        form_.centerHzDoubleSpinBox->setValue(hz);
    }
    refreshPreview();
}

void EqParamDialog::setGainDb(double db)
{
    {
        const QSignalBlocker block(form_.gainDbDoubleSpinBox);
        form_.gainDbDoubleSpinBox->setValue(db);
    }
    refreshPreview();
}

void EqParamDialog::setBandContext(const QList<double>& centersHz, const QList<double>& crossoversHz,
                                   double bandGainDb, double bandQ)
{
    // The last three entries record what the fields show now, so that configurePreview can tell an
    // untouched field from an edited one. A gain of 3.14159 shows as 3.14, and as long as the
    // field reads 3.14 the preview uses 3.14159.
    context_ = BandContext{centersHz,
                           crossoversHz,
                           bandGainDb,
                           bandQ,
                           form_.centerHzDoubleSpinBox->value(),
                           form_.gainDbDoubleSpinBox->value(),
                           form_.qDoubleSpinBox->value()};
    refreshPreview();
}

void EqParamDialog::setCenterRefused(bool refused)
{
    // Repeating the same state does nothing, so a second refusal neither takes the focus again nor
    // updates the range in the tool tip.
    if (refused == centerRefused_)
        return;
    centerRefused_ = refused;
    QDoubleSpinBox* box = form_.centerHzDoubleSpinBox;
    if (!refused) {
        box->setStyleSheet(QString());
        box->setToolTip(centerToolTip_);
        return;
    }
    box->setStyleSheet(QStringLiteral("QDoubleSpinBox { border: 2px solid rgb(230, 70, 50); }"));
    box->setToolTip(tr("Not applied: this center is too close to a neighboring band or outside %1 to %2 Hz.")
                        .arg(QString::number(centerLoHz_), QString::number(centerHiHz_))
                    + QLatin1Char('\n') + centerToolTip_);
    // Focus and selection let the next typed number replace the refused one.
    box->setFocus();
    box->selectAll();
}

double EqParamDialog::centerHz() const { return form_.centerHzDoubleSpinBox->value(); }
double EqParamDialog::gainDb() const { return form_.gainDbDoubleSpinBox->value(); }
double EqParamDialog::q() const { return form_.qDoubleSpinBox->value(); }
int EqParamDialog::bandType() const { return form_.bandTypeComboBox->currentData().toInt(); }

void EqParamDialog::enableQForType()
{
    const bool shaped = bandType() != kSplitType;
    form_.qLabel->setEnabled(shaped);
    form_.qDoubleSpinBox->setEnabled(shaped);
}

// With a range up to 48 Hz and a cut of 45 Hz, the plot ends at 45; before any timing is held, it
// covers the whole centre range.
double EqParamDialog::previewTopHz() const { return timingHeld_ ? std::min(centerHiHz_, cutHz_) : centerHiHz_; }

// Collects a layout, checks it, and only then configures the engine. The two outputs are written
// only when the result is Active, so callers must not use them otherwise.
EqParamDialog::PreviewState EqParamDialog::configurePreview(double& centerOut, QList<double>& crossoversOut)
{
    double c = form_.centerHzDoubleSpinBox->value();
    double g = form_.gainDbDoubleSpinBox->value();
    double q = form_.qDoubleSpinBox->value();
    const int type = bandType();
    QList<double> centers;
    QList<double> crossovers;
    int i = 0;
    if (context_) {
        // With a context, the band takes its real place in the given layout; an index outside that
        // layout gives no preview.
        i = bandIndex_;
        centers = context_->centersHz;
        crossovers = context_->crossoversHz;
        if (centers.size() < kEqMinBands || centers.size() > kEqMaxBands || i < 0 || i >= centers.size())
            return PreviewState::None;
        // Untouched fields preview the band's exact values, not the spin boxes' rounding of them.
        if (g == context_->shownGainDb)
            g = context_->gainDb;
        if (q == context_->shownQ)
            q = context_->q;
        if (c != context_->shownCenterHz) {
            // Crossovers depend on the centres, so a moved centre needs a new set; an untouched
            // one keeps the crossovers it was given and its unrounded centre.
            centers[i] = c;
            const std::optional<QList<double>> split = eqCrossoverFrequencies(centers, centerLoHz_, centerHiHz_);
            if (!split)
                return PreviewState::None;
            crossovers = *split;
        } else {
            c = centers[i];
        }
    } else {
        // A Split band's response depends on its neighbours, which are unknown without a context.
        if (type == kSplitType)
            return PreviewState::None;
        // The other types get one made-up neighbour at the farther end of the range. For 1 to 49
        // Hz the middle is 25: a centre of 10 gives centres 10 and 49 with the band first, and a
        // centre of 30 gives 1 and 30 with the band second.
        const double middle = 0.5 * (centerLoHz_ + centerHiHz_);
        if (c < middle) {
            centers = {c, centerHiHz_};
        } else {
            centers = {centerLoHz_, c};
            i = 1;
        }
        // The geometric mean of two positive centres lies between them: 10 and 49 give about 22.1
        // Hz.
        crossovers = {std::sqrt(centers[0] * centers[1])};
    }

    for (qsizetype k = 0; k < centers.size(); ++k) {
        const double x = centers[k];
        if (!std::isfinite(x) || x < centerLoHz_ || x > centerHiHz_)
            return PreviewState::None;
        // The nearlyEqual test accepts neighbours exactly at the minimum spacing when rounding
        // puts their difference a hair below it.
        if (k > 0 && !(x >= centers[k - 1] + kEqMinCentreSpacingHz || fp::nearlyEqual(x, centers[k - 1] + kEqMinCentreSpacingHz)))
            return PreviewState::None;
    }
    if (crossovers.size() != centers.size() - 1)
        return PreviewState::None;
    // Crossovers must rise strictly and lie strictly inside the range, ends excluded.
    for (qsizetype k = 0; k < crossovers.size(); ++k) {
        const double x = crossovers[k];
        if (!std::isfinite(x) || x <= centerLoHz_ || x >= centerHiHz_ || (k > 0 && x <= crossovers[k - 1]))
            return PreviewState::None;
    }
    if (!std::isfinite(g) || !std::isfinite(q) || q < kEqMinQ || q > kEqMaxQ)
        return PreviewState::None;
    // Tested after the layout checks, so Inactive means a valid band above the cut, and a bad
    // layout is reported as None.
    if (timingHeld_ && c > cutHz_ && !fp::nearlyEqual(c, cutHz_))
        return PreviewState::Inactive;

    const int n = static_cast<int>(centers.size());
    std::array<double, kEqMaxBands> gains{};
    std::array<uint8_t, kEqMaxBands> types{};
    std::array<double, kEqMaxBands> qs{};
    // Every band but the edited one is a Peak at 0 dB, so that the curve shows the edited band
    // alone.
    for (int k = 0; k < n; ++k) {
        gains[k] = k == i ? g : 0.0;
        types[k] = static_cast<uint8_t>(k == i ? type : kPeakType);
        qs[k] = k == i ? q : kEqDefaultQ;
    }
    engine_->configureBands(n, gains.data(), crossovers.constData(), n - 1, centerLoHz_, centerHiHz_, false, 0.0,
                            types.data(), qs.data(), centers.constData());
    // A different band count is taken to mean that the engine did not accept this layout.
    if (engine_->bandCount() != n)
        return PreviewState::None;
    centerOut = c;
    crossoversOut = crossovers;
    return PreviewState::Active;
}

// Starts from a sorted set of frequencies and halves each interval until straight lines follow the
// response closely enough. The points come out in rising frequency order. lo must be above zero
// for the geometric steps.
std::optional<QList<QPointF>> EqParamDialog::sampleResponse(const std::function<double(double)>& response, double lo,
                                                            double top, const QList<double>& extras)
{
    // Written as a negation so that a NaN end is refused too.
    if (!(top > lo))
        return std::nullopt;
    std::vector<double> xs{lo, top};
    // The extras become exact sample points, so a narrow feature at the centre or a crossover is
    // not stepped over.
    for (double x : extras) {
        if (x <= top && x >= lo)
            xs.push_back(x);
    }
    // Equal ratios put more samples at low frequencies: from 1 to 64 Hz, step 32 of 64 falls at 8
    // Hz.
    const double ratio = top / lo;
    for (int k = 1; k < kGeometricSteps; ++k)
        xs.push_back(lo * std::pow(ratio, static_cast<double>(k) / kGeometricSteps));
    std::sort(xs.begin(), xs.end());
    // An extra can coincide with an end or a step, and a repeated frequency would make an interval
    // of zero width.
    xs.erase(std::unique(xs.begin(), xs.end()), xs.end());

    QList<QPointF> points;
    double yp = response(xs[0]);
    if (!std::isfinite(yp))
        return std::nullopt;
    points.append({xs[0], yp});
    int splits = 0;
    std::vector<Segment> stack;
    for (std::size_t n = 1; n < xs.size(); ++n) {
        const double y = response(xs[n]);
        if (!std::isfinite(y))
            return std::nullopt;
        stack.push_back({xs[n - 1], yp, xs[n], y, 0});
        while (!stack.empty()) {
            const Segment s = stack.back();
            stack.pop_back();
            const double mid = 0.5 * (s.x0 + s.x1);
            bool refine = false;
            double yMid = 0.0;
            // When no double lies between the ends, the interval cannot be halved and is accepted
            // as it is.
            if (mid != s.x0 && mid != s.x1) {
                // Probing the quarters as well as the middle catches an S-shaped stretch that
                // crosses its chord at the midpoint.
                for (double f : {0.25, 0.5, 0.75}) {
                    const double x = f == 0.5 ? mid : s.x0 + f * (s.x1 - s.x0);
                    const double r = response(x);
                    if (!std::isfinite(r))
                        return std::nullopt;
                    if (f == 0.5)
                        yMid = r;
                    // For a chord from 0 dB to 1 dB, the line is at 0.25 dB a quarter of the way
                    // along; a response of 0.28 there misses it by 0.03 and forces a split.
                    if (std::fabs(r - (s.y0 + f * (s.y1 - s.y0))) > kRefineToleranceDb)
                        refine = true;
                }
            }
            if (!refine) {
                // Only the right end is added, since the left end is already in the list as the
                // previous point.
                points.append({s.x1, s.y1});
                continue;
            }
            // Running out of depth or splits discards the whole curve rather than returning a
            // coarse one.
            if (s.depth + 1 > kMaxRefineDepth || ++splits > kMaxRefineSplits)
                return std::nullopt;
            // The second half goes on first so the first half is examined, and its end appended, first.
            stack.push_back({mid, yMid, s.x1, s.y1, s.depth + 1});
            stack.push_back({s.x0, s.y0, mid, yMid, s.depth + 1});
        }
        yp = y;
    }
    return points;
}

void EqParamDialog::refreshPreview()
{
    SimplePlotWidget* plot = form_.freqResponseWidget;
    if (plot == nullptr)
        return;
    double center = 0.0;
    QList<double> crossovers;
    const PreviewState state = configurePreview(center, crossovers);
    std::optional<QList<QPointF>> points;
    const double top = previewTopHz();
    if (state == PreviewState::Active) {
        QList<double> extras = crossovers;
        // The centre joins the crossovers so that the curve has a point exactly where the marker
        // stands, if it is within the plot.
        extras.append(center);
        const fp::EqEngine& engine = *engine_;
        points = sampleResponse([&engine](double hz) { return engine.responseDb(hz); }, centerLoHz_, top, extras);
    }

    plot->beginUpdate();
    plot->clearMarkers();
    if (!points || points->isEmpty()) {
        // Cleared along with the plot, so that previewPoints never reports a curve that is no
        // longer shown.
        previewPoints_.clear();
        plot->clearCurves();
        if (state == PreviewState::Inactive) {
            previewTitle_ = tr("Inactive at this rate");
            plot->setToolTip(tr("Inactive at this rate. Edit the band here or raise the input rate to use it."));
        } else {
            previewTitle_ = tr("Response unavailable");
            plot->setToolTip(tr("A Split band needs its neighboring bands. Keep the frequency between its neighbors "
                                "to preview it."));
        }
        plot->setTitle(previewTitle_);
    } else {
        previewPoints_ = *points;
        // Starting both limits at 0 keeps the zero line inside the plot even when the whole curve
        // lies above or below it.
        double yMax = 0.0;
        double yMin = 0.0;
        for (const QPointF& p : previewPoints_) {
            yMax = std::max(yMax, p.y());
            yMin = std::min(yMin, p.y());
        }
        // A flat response at 0 dB widens to -3 to 3 here, and the margins below make it -4 to 4.
        if (yMax - yMin < kMinWindowDb) {
            const double middle = 0.5 * (yMax + yMin);
            yMin = middle - 0.5 * kMinWindowDb;
            yMax = middle + 0.5 * kMinWindowDb;
        }
        plot->setRanges(centerLoHz_, top, yMin - 1.0, yMax + 1.0);
        // Asked of the engine directly, so the title does not depend on the sampling. A level of 6
        // dB is a force factor of 10^(6/20), shown as 2.00x.
        const double atCenter = engine_->responseDb(center);
        previewTitle_ = (tr("At center: %1 dB  |  Force %2x")
                           .arg(atCenter, 0, 'f', 2)
                           .arg(std::pow(10.0, atCenter / 20.0), 0, 'f', 2));
        plot->setTitle(previewTitle_);
        // The floor is worked out from an amplitude of 1e-9, which is -180 dB.
        plot->setToolTip(tr("Response of this band alone, after the filter has settled. Other bands and HF Cutoff "
                            "are bypassed. Frequency is linear. Levels below %1 dB are shown at that floor.")
                             .arg(20.0 * std::log10(1e-9), 0, 'f', 0));
        SimplePlotWidget::Marker zero;
        zero.orientation = 0;
        zero.position = 0.0;
        zero.color = kZeroLineColor;
        zero.penStyle = Qt::DashLine;
        plot->addMarker(zero);
        // configurePreview lets a centre pass that is a rounding error above the cut, and such a
        // centre lies just outside the plot and gets no marker.
        if (center >= centerLoHz_ && center <= top) {
            SimplePlotWidget::Marker mark;
            mark.orientation = 1;
            // With orientation 1 the position is a frequency, whereas the zero line's orientation
            // 0 takes a level in dB.
            mark.position = center;
            mark.label = tr("Center");
            mark.color = kCenterLineColor;
            mark.penStyle = Qt::DashLine;
            plot->addMarker(mark);
        }
        plot->setCurve(QStringLiteral("Amplitude"), previewPoints_, kCurveColor);
    }
    plot->endUpdate();
}
