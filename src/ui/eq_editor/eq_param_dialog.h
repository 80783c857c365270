#pragma once

// The band parameter dialog: one EQ band's type, centre, Q and gain typed as numbers, with a plot
// of that band's response on its own. The EQ graph opens it in Customize Bands mode and writes
// the values back on Apply or OK; the dialog itself only edits and previews. GUI thread only.

#include "runtime/core/eq_limits.h"

#include <QDialog>
#include <QList>
#include <QPointF>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class QComboBox;
class QDialogButtonBox;
class QDoubleSpinBox;
class QGridLayout;
class QLabel;
class SimplePlotWidget;

namespace fp {
class EqEngine;
}

class EqParamDialog : public QDialog
{
    Q_OBJECT

public:
    struct Form
    {
        QGridLayout* gridLayout = nullptr;
        QLabel* bandIndexLabel = nullptr;
        QLabel* bandIndexValueLabel = nullptr;
        QLabel* bandTypeLabel = nullptr;
        QComboBox* bandTypeComboBox = nullptr;
        QLabel* qLabel = nullptr;
        QDoubleSpinBox* qDoubleSpinBox = nullptr;
        QLabel* centerHzLabel = nullptr;
        QDoubleSpinBox* centerHzDoubleSpinBox = nullptr;
        QLabel* gainDbLabel = nullptr;
        QDoubleSpinBox* gainDbDoubleSpinBox = nullptr;
        QDialogButtonBox* buttonBox = nullptr;
        SimplePlotWidget* freqResponseWidget = nullptr;
    };

    explicit EqParamDialog(QWidget* parent = nullptr);
    ~EqParamDialog() override;

    void setBandIndex(int index);
    int bandIndex() const { return bandIndex_; }
    // Ends in either order; both must be finite. Also the preview's frequency range.
    void setCenterRange(double a, double b);
    // The input period and upper cut the preview simulates; a cut at or above Nyquist is ignored.
    void setPreviewTiming(qint64 periodNs, double cutHz);
    void setGainRange(double a, double b);
    void setBandType(int type);
    void setQ(double q);
    void setCenterHz(double hz);
    void setGainDb(double db);
    // The view's layout around the band, so the preview shows the band among its neighbours.
    void setBandContext(const QList<double>& centersHz, const QList<double>& crossoversHz, double bandGainDb,
                        double bandQ);

    double centerHz() const;
    double gainDb() const;
    double q() const;
    int bandType() const;

    // OK runs check first and closes the dialog only when it returns true.
    void setAcceptCheck(std::function<bool()> check) { acceptCheck_ = std::move(check); }
    // Marks the centre field as refused, with the reason in its tool tip, until the centre is
    // edited or the mark is cleared.
    void setCenterRefused(bool refused);
    bool centerRefused() const { return centerRefused_; }

    const Form& form() const { return form_; }
    // The preview's sampled response (empty when none is shown).
    const QList<QPointF>& previewPoints() const { return previewPoints_; }
    // The plot's title as last set: the centre's level, or why there is no curve.
    const QString& previewTitle() const { return previewTitle_; }

    // Samples response over [lo, top] at the fixed abscissae plus the extras, refining where a
    // straight line misses it by more than 0.02 dB; nothing when a value is not finite or the
    // refinement runs too deep or too long.
    static std::optional<QList<QPointF>> sampleResponse(const std::function<double(double)>& response, double lo,
                                                        double top, const QList<double>& extras);

signals:
    void applyRequested();

private:
    struct BandContext
    {
        QList<double> centersHz;
        QList<double> crossoversHz;
        double gainDb = 0.0;
        double q = fp::kEqDefaultQ;
        double shownCenterHz = 0.0;
        double shownGainDb = 0.0;
        double shownQ = 0.0;
    };
    enum class PreviewState { None, Active, Inactive };

    bool eventFilter(QObject* watched, QEvent* event) override;
    void buildForm();
    // Apply, an 18 px gap, a stretch, Cancel, OK: the platform order would put Apply last.
    void rebuildButtonRow();
    void setUpPlot();
    void enableQForType();
    // Configures the preview engine for the band among transparent neighbours.
    PreviewState configurePreview(double& centerOut, QList<double>& crossoversOut);
    void refreshPreview();
    double previewTopHz() const;

    Form form_;
    std::unique_ptr<fp::EqEngine> engine_;
    int bandIndex_ = 0;
    double centerLoHz_ = fp::kEqMinCentreHz;
    double centerHiHz_ = fp::kEqDefaultLayoutTopHz;
    bool timingHeld_ = false;
    qint64 periodNs_ = 0;
    double cutHz_ = 0.0;
    std::optional<BandContext> context_;
    QList<QPointF> previewPoints_;
    QString previewTitle_;
    bool rebuildingButtons_ = false;
    std::function<bool()> acceptCheck_;
    bool centerRefused_ = false;
    QString centerToolTip_;
};
