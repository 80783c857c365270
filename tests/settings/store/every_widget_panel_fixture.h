#pragma once

// A panel with one widget of every kind the settings store persists, for tests that capture,
// store and restore widget state (and later the settings controller's tests).
//
// The panel is the root of its widgets' keys ("panel/{objectName}"). A fresh panel holds each
// widget's construction default; fillSampleValues moves every value away from it, so a restore
// into a fresh panel shows whether each value arrived.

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
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QStackedWidget>
#include <QString>
#include <QTabWidget>
#include <QTextEdit>
#include <QTimeEdit>
#include <QWidget>

#include <vector>

namespace settingstest {

// Declares saveState() and restoreState(QByteArray) itself; the state is the bytes it holds.
class StatefulWidget : public QWidget
{
    Q_OBJECT

public:
    using QWidget::QWidget;

    Q_INVOKABLE QByteArray saveState() const { return state; }
    Q_INVOKABLE void restoreState(const QByteArray& bytes) { state = bytes; }

    QByteArray state;
};

// Inherits both methods; its own class declares neither, so the store leaves its state alone.
class InheritedStateWidget : public StatefulWidget
{
    Q_OBJECT

public:
    using StatefulWidget::StatefulWidget;
};

// A kind the store knows no value property for, persisted through its user property.
class UserPropertyWidget : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(QString token READ token WRITE setToken USER true)

public:
    using QWidget::QWidget;

    QString token() const { return token_; }
    void setToken(const QString& token) { token_ = token; }

private:
    QString token_;
};

class EveryWidgetPanel : public QWidget
{
    Q_OBJECT

public:
    explicit EveryWidgetPanel(QWidget* parent = nullptr);

    // Every value away from its construction default; the password edit gets a text too.
    void fillSampleValues();
    // Every persisted widget, in a fixed order.
    std::vector<QWidget*> widgets() const;

    QCheckBox* check;
    QRadioButton* radioA;
    QRadioButton* radioB;
    QGroupBox* checkableGroup;
    QGroupBox* plainGroup;
    QSpinBox* spin;
    QDoubleSpinBox* doubleSpin;
    QSlider* slider;
    QDial* dial;
    QLineEdit* plainEdit;
    QLineEdit* maskedEdit;
    QLineEdit* validatedEdit;
    QLineEdit* passwordEdit;
    QPlainTextEdit* plainText;
    QTextEdit* richText;
    QDateEdit* date;
    QTimeEdit* time;
    QDateTimeEdit* dateTime;
    QTabWidget* tabs;
    QStackedWidget* stack;
    QComboBox* indexCombo;    // items without data: stored as its index
    QComboBox* textCombo;     // editable, with a typed text: stored as its text
    QComboBox* dataCombo;     // distinct integer data: stored as the item's data
    SearchableComboBox* searchIndex; // data mode 0
    SearchableComboBox* searchAny;   // data mode 1, integer data
    SearchableComboBox* searchText;  // data mode 2, text data
    EqGraphView* eq;
    StatefulWidget* stateful;
    InheritedStateWidget* inheritedState;
};

} // namespace settingstest
