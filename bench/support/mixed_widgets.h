#pragma once

// Widgets of twelve kinds in turn, each holding a value away from its default, with the text a
// reopened store gives back for a value of its kind (the last kind gets a text it refuses).

#include "ui/eq_editor/eq_graph_view.h"
#include "ui/widgets/searchable_combo_box.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QSlider>
#include <QSpinBox>
#include <QStringList>
#include <QTabWidget>
#include <QTextEdit>
#include <QVariant>

namespace benchsupport {

struct StoredWidget
{
    QWidget* widget;
    QVariant stored; // what a reopened store gives back for the widget's value
};

// The i-th widget: the kinds in turn, under parent.
inline StoredWidget makeMixedWidget(int i, QWidget* parent)
{
    switch (i % 12) {
    case 0: {
        auto* spin = new QSpinBox(parent);
        spin->setRange(0, 1000);
        return {spin, QString::number(i)};
    }
    case 1:
        return {new QDoubleSpinBox(parent), QStringLiteral("12.5")};
    case 2:
        return {new QCheckBox(parent), QStringLiteral("true")};
    case 3:
        return {new QSlider(parent), QStringLiteral("40")};
    case 4:
        return {new QLineEdit(parent), QStringLiteral("LMU Telemetry")};
    case 5: {
        auto* combo = new QComboBox(parent);
        for (int item = 0; item < 20; ++item)
            combo->addItem(QStringLiteral("item %1").arg(item), item);
        combo->setCurrentIndex(3);
        return {combo, QStringLiteral("7")};
    }
    case 6: {
        auto* combo = new SearchableComboBox(parent);
        combo->dataMode = 2;
        for (int item = 0; item < 20; ++item)
            combo->addItem(QStringLiteral("Wheel %1").arg(item), QStringLiteral("{wheel-%1}").arg(item));
        combo->setCurrentSourceIndex(combo->sourceIndex(4));
        return {combo, QStringLiteral("{WHEEL-11}")};
    }
    case 7: {
        auto* graph = new EqGraphView(parent);
        graph->setEqCentersHz({50.0, 200.0, 800.0, 3200.0});
        return {graph, QStringList{QStringLiteral("1.5"), QStringLiteral("-2"), QStringLiteral("0"),
                                   QStringLiteral("3.25")}};
    }
    case 8:
        return {new QDateEdit(parent), QStringLiteral("2024-05-01")};
    case 9: {
        auto* tabs = new QTabWidget(parent);
        tabs->addTab(new QWidget, QStringLiteral("a"));
        tabs->addTab(new QWidget, QStringLiteral("b"));
        return {tabs, QStringLiteral("1")};
    }
    case 10:
        return {new QTextEdit(parent), QStringLiteral("<p>Notes for <b>Spa</b></p>")};
    default:
        return {new QSpinBox(parent), QStringLiteral("not a number")};
    }
}

} // namespace benchsupport
