#pragma once

// The Under/Over Steer page's two live pieces. UnderOversteerReadout feeds the slip angles of
// every analysis record into the slip-angle overlay and writes the newest record into the page's
// readout labels. UnderOversteerPresenter draws the understeer and oversteer cue responses from
// the page's tuning controls; with a pulsing feel it also draws one second of pulsed output from
// the engine's own pulse modulator, step by step at the pipeline's update rate. GUI thread only.

#include "runtime/core/under_oversteer_record.h"
#include "runtime/pipeline/pulse_modulator.h"

#include <QList>
#include <QObject>
#include <QPointF>
#include <QString>

#include <cstdint>
#include <optional>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class SimplePlotWidget;
class TransparentPlotLabel;

// The settings of a pulsing cue as the engine's modulator takes them.
struct CuePulseSettings
{
    uint8_t waveform = 0; // 0 steady, 1 triangle, 2 square, 3 raised cosine
    double depth = 0.0;
    bool bipolar = false;
};

// An angle in degrees folded into -90..90, keeping its sign: 100 gives 80, 350 gives 10.
double foldSlipAngle(double degrees);
// "UNDER ", "NEUTRAL ", "OVER " or nothing, then the value with three decimals.
QString underOversteerStateText(int32_t state, double value);
// The static cue response at the normalised cue input x; 0 inside the 0.15 dead zone.
double cueShape(double gain, double constant, bool smoothOnset, double x);
// The period when it is a rate within 40..10000 Hz, else 2.5 ms (400 Hz).
int64_t cuePeriodOrDefault(int64_t periodNs);
// One second of pulsed output at the period, x from -1 to 1, one modulator step per point
// outside the dead zone.
QList<QPointF> buildModulatedCueCurve(double gain, double constant, bool smoothOnset, const CuePulseSettings& settings,
                                      int64_t periodNs);
// Draws one cue plot from its controls; any pointer may be null.
void refreshCuePlot(SimplePlotWidget* plot, const QString& name, QDoubleSpinBox* gainBox, QDoubleSpinBox* constantBox,
                    QDoubleSpinBox* weightBox, QCheckBox* textureBox, QCheckBox* smoothBox, QComboBox* feelCombo,
                    int64_t periodNs);

// While none of its labels is seen (another page), the newest record waits and is written when
// one of them is shown.
class UnderOversteerReadout : public QObject
{
public:
    // Any pointer may be null.
    UnderOversteerReadout(QLabel* speedLabel, QLabel* frontSlipLabel, QLabel* rearSlipLabel, QLabel* stateLabel,
                          QLabel* forceLabel, TransparentPlotLabel* slipOverlay);

    // records: one drain's analysis records, oldest first; latest: the newest record so far.
    void update(const QList<fp::UnderOversteerRecord>& records,
                const std::optional<fp::UnderOversteerRecord>& latest);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool labelsSeen() const;
    void writeLabels(const fp::UnderOversteerRecord& record);

    std::optional<fp::UnderOversteerRecord> unseen_;
    QLabel* speedLabel_;
    QLabel* frontSlipLabel_;
    QLabel* rearSlipLabel_;
    QLabel* stateLabel_;
    QLabel* forceLabel_;
    TransparentPlotLabel* slipOverlay_;
};

class UnderOversteerPresenter : public QObject
{
    Q_OBJECT

public:
    static constexpr int64_t kDefaultPeriodNs = 2'500'000;

    // Any pointer may be null. Stores them only.
    UnderOversteerPresenter(SimplePlotWidget* understeerPlot, SimplePlotWidget* oversteerPlot,
                            QDoubleSpinBox* understeerGain, QDoubleSpinBox* understeerConstant,
                            QDoubleSpinBox* oversteerGain, QDoubleSpinBox* oversteerConstant,
                            QDoubleSpinBox* understeerEffectWeight, QDoubleSpinBox* oversteerEffectWeight,
                            QCheckBox* understeerTexture, QCheckBox* oversteerTexture,
                            QCheckBox* understeerSmoothOnset, QCheckBox* oversteerSmoothOnset,
                            QComboBox* understeerFeel, QComboBox* oversteerFeel, QCheckBox* countersteerAssist,
                            QDoubleSpinBox* slipReferenceAngle, QString understeerCurveName,
                            QString oversteerCurveName, QObject* parent);
    ~UnderOversteerPresenter() override;

    // Redraws the understeer plot, then the oversteer plot.
    void refreshCuePlots();
    // Connects the tuning controls to a redraw, then redraws.
    void connectControls();
    // The force pipeline's update period; a period that is no usable rate counts as 2.5 ms, and
    // an unchanged period redraws nothing.
    void setUpdateRate(int64_t periodNs);
    // The oversteer cue, with the countersteer assist bands.
    void refreshOversteerPlot();

    int64_t updatePeriodNs() const { return periodNs_; }

private:
    void refreshUndersteerPlot();

    SimplePlotWidget* understeerPlot_;
    SimplePlotWidget* oversteerPlot_;
    QDoubleSpinBox* understeerGain_;
    QDoubleSpinBox* understeerConstant_;
    QDoubleSpinBox* oversteerGain_;
    QDoubleSpinBox* oversteerConstant_;
    QDoubleSpinBox* understeerWeight_;
    QDoubleSpinBox* oversteerWeight_;
    QCheckBox* understeerTexture_;
    QCheckBox* oversteerTexture_;
    QCheckBox* understeerSmoothOnset_;
    QCheckBox* oversteerSmoothOnset_;
    QComboBox* understeerFeel_;
    QComboBox* oversteerFeel_;
    QCheckBox* countersteerAssist_;
    QDoubleSpinBox* slipReferenceAngle_;
    QString understeerCurveName_;
    QString oversteerCurveName_;
    int64_t periodNs_ = kDefaultPeriodNs;
};
