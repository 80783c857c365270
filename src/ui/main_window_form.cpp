#include "ui/main_window_form.h"

#include "app/log/log_widget.h"

#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMainWindow>
#include <QStatusBar>
#include <QTabWidget>
#include <QVBoxLayout>

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("VantorelMainWindow", text);
}

struct SpinBoxSpec
{
    const char* name;
    int decimals; // -1 keeps Qt's two
    double minimum;
    double maximum;
    double step;
    bool adaptiveStep;
    double value;
    const char* suffix;
};

QDoubleSpinBox* makeSpinBox(QWidget* parent, const SpinBoxSpec& spec)
{
    auto* box = new QDoubleSpinBox(parent);
    box->setObjectName(QString::fromLatin1(spec.name));
    if (spec.decimals >= 0)
        box->setDecimals(spec.decimals);
    box->setRange(spec.minimum, spec.maximum);
    box->setSingleStep(spec.step);
    if (spec.adaptiveStep)
        box->setStepType(QAbstractSpinBox::AdaptiveDecimalStepType);
    box->setValue(spec.value);
    box->setSuffix(tr(spec.suffix));
    return box;
}

QCheckBox* makeCheckBox(QWidget* parent, const char* name, bool checked, const char* text)
{
    auto* box = new QCheckBox(tr(text), parent);
    box->setObjectName(QString::fromLatin1(name));
    box->setChecked(checked);
    return box;
}

QLabel* makeLabel(QWidget* parent, const char* name, const char* text, QWidget* buddy)
{
    auto* label = new QLabel(tr(text), parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setBuddy(buddy);
    return label;
}

QWidget* makePage(const char* name)
{
    auto* page = new QWidget;
    page->setObjectName(QString::fromLatin1(name));
    return page;
}

} // namespace

void MainWindowForm::setupUi(QMainWindow* window)
{
    if (window->objectName().isEmpty())
        window->setObjectName(QStringLiteral("VantorelMainWindow"));
    window->resize(1094, 1037);

    centralwidget = new QWidget(window);
    centralwidget->setObjectName(QStringLiteral("centralwidget"));
    auto* verticalLayout = new QVBoxLayout(centralwidget);
    tabWidget = new QTabWidget(centralwidget);
    tabWidget->setObjectName(QStringLiteral("tabWidget"));
    verticalLayout->addWidget(tabWidget);

    ffbTab = makePage("ffbTab");
    auto* ffbLayout = new QGridLayout(ffbTab);
    noiseSmoothnessDoubleSpinBox = makeSpinBox(ffbTab, {"noiseSmoothnessDoubleSpinBox", 0, 0, 100, 1, false, 50, ""});
    ffbLayout->addWidget(makeLabel(ffbTab, "noiseSmoothnessLabel", "Adaptive Smoothness", noiseSmoothnessDoubleSpinBox), 0, 0);
    ffbLayout->addWidget(noiseSmoothnessDoubleSpinBox, 0, 1);
    ffbLayout->setRowStretch(1, 1);
    ffbLayout->setColumnStretch(2, 1);
    tabWidget->addTab(ffbTab, tr("Force Feedback"));

    underOversteerTab = makePage("underOversteerTab");
    auto* underOverLayout = new QGridLayout(underOversteerTab);
    QWidget* page = underOversteerTab;
    underOverThresholdDoubleSpinBox = makeSpinBox(page, {"underOverThresholdDoubleSpinBox", 1, 0.5, 15, 0.5, true, 5, " °"});
    underOverSpeedRefDoubleSpinBox = makeSpinBox(page, {"underOverSpeedRefDoubleSpinBox", 0, 20, 300, 10, false, 80, " km/h"});
    understeerDecreaseCheckBox = makeCheckBox(page, "understeerDecreaseCheckBox", true, "Understeer Lighten Cue");
    understeerEffectWeightDoubleSpinBox = makeSpinBox(page, {"understeerEffectWeightDoubleSpinBox", -1, 0.01, 1, 0.1, false, 0.3, ""});
    oversteerCountersteerAssistCheckBox = makeCheckBox(page, "oversteerCountersteerAssistCheckBox", true, "Oversteer Countersteer Cue");
    oversteerEffectWeightDoubleSpinBox = makeSpinBox(page, {"oversteerEffectWeightDoubleSpinBox", -1, 0.01, 1, 0.1, false, 0.3, ""});
    understeerGainDoubleSpinBox = makeSpinBox(page, {"understeerGainDoubleSpinBox", -1, 0.02, 10, 1, true, 0.25, ""});
    oversteerGainDoubleSpinBox = makeSpinBox(page, {"oversteerGainDoubleSpinBox", -1, 0.02, 10, 1, true, 0.25, ""});
    understeerConstDoubleSpinBox = makeSpinBox(page, {"understeerConstDoubleSpinBox", -1, 0, 10, 0.1, true, 1.5, ""});
    understeerTextureCheckBox = makeCheckBox(page, "understeerTextureCheckBox", false, "Texture");
    understeerSmoothOnsetCheckBox = makeCheckBox(page, "understeerSmoothOnsetCheckBox", true, "Smooth Onset");
    oversteerConstDoubleSpinBox = makeSpinBox(page, {"oversteerConstDoubleSpinBox", -1, 0, 10, 0.1, true, 1.5, ""});
    oversteerTextureCheckBox = makeCheckBox(page, "oversteerTextureCheckBox", false, "Texture");
    oversteerSmoothOnsetCheckBox = makeCheckBox(page, "oversteerSmoothOnsetCheckBox", true, "Smooth Onset");

    underOverLayout->addWidget(makeLabel(page, "underOverThresholdLabel", "Slip Reference Angle", underOverThresholdDoubleSpinBox), 0, 0);
    underOverLayout->addWidget(underOverThresholdDoubleSpinBox, 0, 1);
    underOverLayout->addWidget(makeLabel(page, "underOverSpeedRefLabel", "Speed Ramp", underOverSpeedRefDoubleSpinBox), 0, 3);
    underOverLayout->addWidget(underOverSpeedRefDoubleSpinBox, 0, 4);
    underOverLayout->addWidget(understeerDecreaseCheckBox, 1, 0);
    underOverLayout->addWidget(understeerEffectWeightDoubleSpinBox, 1, 1);
    underOverLayout->addWidget(oversteerCountersteerAssistCheckBox, 1, 3);
    underOverLayout->addWidget(oversteerEffectWeightDoubleSpinBox, 1, 4);
    underOverLayout->addWidget(makeLabel(page, "understeerGainLabel", "Understeer Strength", understeerGainDoubleSpinBox), 2, 0);
    underOverLayout->addWidget(understeerGainDoubleSpinBox, 2, 1);
    underOverLayout->addWidget(makeLabel(page, "oversteerGainLabel", "Oversteer Strength", oversteerGainDoubleSpinBox), 2, 3);
    underOverLayout->addWidget(oversteerGainDoubleSpinBox, 2, 4);
    underOverLayout->addWidget(makeLabel(page, "understeerConstLabel", "Understeer Response Shape", understeerConstDoubleSpinBox), 3, 0);
    underOverLayout->addWidget(understeerConstDoubleSpinBox, 3, 1);
    underOverLayout->addWidget(makeLabel(page, "oversteerConstLabel", "Oversteer Response Shape", oversteerConstDoubleSpinBox), 3, 3);
    underOverLayout->addWidget(oversteerConstDoubleSpinBox, 3, 4);
    auto* understeerCueShapeLayout = new QHBoxLayout;
    understeerCueShapeLayout->addWidget(understeerTextureCheckBox);
    understeerCueShapeLayout->addWidget(understeerSmoothOnsetCheckBox);
    underOverLayout->addLayout(understeerCueShapeLayout, 4, 1);
    auto* oversteerCueShapeLayout = new QHBoxLayout;
    oversteerCueShapeLayout->addWidget(oversteerTextureCheckBox);
    oversteerCueShapeLayout->addWidget(oversteerSmoothOnsetCheckBox);
    underOverLayout->addLayout(oversteerCueShapeLayout, 4, 4);
    underOverLayout->setRowStretch(5, 1);
    underOverLayout->setColumnStretch(2, 1);
    underOverLayout->setColumnStretch(5, 1);
    tabWidget->addTab(underOversteerTab, tr("Under/Over Steer && Crash Protection"));

    settingsTab = makePage("settingsTab");
    auto* settingsLayout = new QVBoxLayout(settingsTab);
    showFFBWidgetCheckBox = makeCheckBox(settingsTab, "showFFBWidgetCheckBox", true, "Show Input/Output FFB Widget");
    showSlipAnglesWidgetCheckBox = makeCheckBox(settingsTab, "showSlipAnglesWidgetCheckBox", true, "Show Front/Rear Slip Angles Widget");
    showThrottleBrakeCheckBox = makeCheckBox(settingsTab, "showThrottleBrakeCheckBox", true, "Show Throttle/Brake Pedal Inputs");
    settingsLayout->addWidget(showFFBWidgetCheckBox);
    settingsLayout->addWidget(showSlipAnglesWidgetCheckBox);
    settingsLayout->addWidget(showThrottleBrakeCheckBox);
    settingsLayout->addStretch(1);
    tabWidget->addTab(settingsTab, tr("Settings"));

    debugTab = makePage("debugTab");
    auto* debugLayout = new QVBoxLayout(debugTab);
    // Both folder texts empty: the default "logs" folder, and Documents to browse from.
    logWidget = new LogWidget(debugTab, DialogFolders{});
    logWidget->setObjectName(QStringLiteral("logWidget"));
    debugLayout->addWidget(logWidget, 1);
    tabWidget->addTab(debugTab, tr("Debug"));

    window->setCentralWidget(centralwidget);
    statusbar = new QStatusBar(window);
    statusbar->setObjectName(QStringLiteral("statusbar"));
    window->setStatusBar(statusbar);
    tabWidget->setCurrentIndex(0);
}
