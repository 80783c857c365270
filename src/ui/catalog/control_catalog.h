#pragma once

// The compiled-in table of the main window's named controls: labels, settings paths and tooltip
// templates by object name.
//
// Least form: the table has no rows yet, so toolTipEntries() is empty and nothing is labelled or
// given a catalogue tooltip. The settings tree and editor work fills the table and adds the
// labels, groups, settings paths and the tooltip index.

#include <QHash>
#include <QList>
#include <QString>

#include <optional>

class QWidget;

class ControlCatalog
{
public:
    // One catalogued tooltip: the control, its template (placeholders not expanded) and the
    // control whose tooltip it shares, when it names one.
    struct ToolTipEntry
    {
        QString objectName;
        QString toolTip;
        std::optional<QString> linkedControl;
    };

    ControlCatalog() = delete;

    // The program-wide tooltip entries in table order, built once on first use.
    static const QList<ToolTipEntry>& toolTipEntries();

    // Puts each entry's label on its buddy widget under root; overrides maps object names to
    // replacement labels. With no rows it labels nothing.
    static void applyLabels(QWidget* root, const QHash<QString, QString>& overrides);
};
