#pragma once

// A tuning-style panel with one widget of every kind the settings store persists, laid out in
// labelled sections. Its widgets' keys are "Demo/{section}/{name}".

#include "ui/eq_editor/eq_graph_view.h"
#include "ui/widgets/searchable_combo_box.h"

#include <QByteArray>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDateTimeEdit>
#include <QDial>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTextEdit>
#include <QTimeEdit>
#include <QWidget>

#include <vector>

// Shows the bytes its own saveState() and restoreState(QByteArray) carry.
class DemoStateLabel : public QLabel
{
    Q_OBJECT

public:
    explicit DemoStateLabel(QWidget* parent = nullptr);

    Q_INVOKABLE QByteArray saveState() const { return state_; }
    Q_INVOKABLE void restoreState(const QByteArray& state);

private:
    QByteArray state_;
};

// Inherits both methods without declaring them: the store keeps no state for it.
class DemoInheritedStateLabel : public DemoStateLabel
{
    Q_OBJECT

public:
    using DemoStateLabel::DemoStateLabel;
};

class SettingsDemoPanel : public QWidget
{
    Q_OBJECT

public:
    explicit SettingsDemoPanel(QWidget* parent = nullptr);

    // Values a driver might have set, away from every construction default.
    void fillSampleValues();
    // Every persisted widget, section by section.
    std::vector<QWidget*> widgets() const { return widgets_; }

private:
    template <typename T>
    T* add(QWidget* section, const char* name, const QString& label);

    std::vector<QWidget*> widgets_;

    QCheckBox* ffbEnabled_;
    QRadioButton* linearResponse_;
    QRadioButton* progressiveResponse_;
    QGroupBox* lockStops_;
    QGroupBox* notes_;
    QSpinBox* forceGain_;
    QDoubleSpinBox* smoothing_;
    QSlider* damping_;
    QDial* rotation_;
    QLineEdit* profileName_;
    QLineEdit* serialNumber_;
    QLineEdit* telemetryPort_;
    QLineEdit* apiToken_;
    QPlainTextEdit* setupNotes_;
    QTextEdit* trackNotes_;
    QDateEdit* raceDate_;
    QTimeEdit* raceStart_;
    QDateTimeEdit* lastSession_;
    QTabWidget* pages_;
    QStackedWidget* views_;
    QComboBox* tyre_;
    QComboBox* track_;
    QComboBox* ffbRate_;
    SearchableComboBox* carClass_;
    SearchableComboBox* curve_;
    SearchableComboBox* wheel_;
    EqGraphView* eq_;
    DemoStateLabel* layout_;
    DemoInheritedStateLabel* inheritedLayout_;
};
