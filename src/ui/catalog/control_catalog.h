#pragma once

// The compiled-in table of the main window's named controls: for each, its label and the widget
// that shows it, its display group and settings path, its tree label, its preset-panel parameter
// and its tooltip template. It is the one source of the labels, the catalogue tooltips and the
// list of controls the settings bind. The tables are built on first use (thread-safe static
// initialisation, with the language installed then) and never change; all users are on the GUI
// thread.

#include <QHash>
#include <QList>
#include <QString>

#include <optional>

class QWidget;

class ControlCatalog
{
public:
    // One control, with its texts translated in the context "ControlCatalog".
    struct Entry
    {
        QString objectName;
        QString controlId;     // "C" and four digits
        bool unbound = true;   // group 0: labels and tooltips only, never bound to the settings
        QString label;
        QString buddyName;     // the widget that shows the label; empty when none does
        QString toolTip;       // template with placeholders such as %MIN%, or empty
        QString linkedControl; // the control whose tooltip this one shares, or empty
        QString releasedPath;  // the value's key path in the 0.1.0 settings layout, or empty
        QString treeLabel;     // the settings tree's name when it differs from the label, or empty
        int group = 0;
        QString parameterKey;  // "slew/…" or "under_oversteer/…" for preset-panel parameters, or empty
    };

    // One catalogued tooltip: the control, its template (placeholders not expanded) and the
    // control whose tooltip it shares, when it names one.
    struct ToolTipEntry
    {
        QString objectName;
        QString toolTip;
        std::optional<QString> linkedControl;
    };

    ControlCatalog() = delete;

    // Every entry, in table order (control ids rising).
    static const QList<Entry>& controls();
    // The entries with a tooltip or a linked control, in table order.
    static const QList<ToolTipEntry>& toolTipEntries();
    // toolTipEntries by object name; the first entry of a name wins.
    static const QHash<QString, ToolTipEntry>& toolTipEntryIndex();

    // 1 "Global", 2 "Force Feedback", 3 "Slew Rate", 4 "Under & Oversteer", 5 "Crash Protection",
    // 6 "Extra Effects" (translated); empty for any other number.
    static QString groupName(int group);
    // "FFB Settings/" followed by the control id for a bound entry; empty for an unbound one.
    static QString settingsTreePath(const Entry& entry);

    // Puts each entry's label on its buddy under root (root included): a label's or button's text,
    // a group box's title, or the tab text of a tab page. overrides maps object names to
    // replacement labels. A null root or a buddy that is not there is skipped.
    static void applyLabels(QWidget* root, const QHash<QString, QString>& overrides);
};
