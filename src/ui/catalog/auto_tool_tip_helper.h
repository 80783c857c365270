#pragma once

// Gives the controls of a freshly built window their tooltips: first the catalogue texts with
// their placeholders (%MIN%, %MAX%, %LABEL%, ...) filled from the live widgets, then a short
// generated text for every widget, tab and action that still has none. A window calls
// applyCatalogToolTips, then applyGeneratedToolTips with its result, once after it is built;
// later changes of a widget's limits do not update the texts. GUI thread only; generated texts
// are translated in the context "AutoToolTipHelper".

#include "ui/catalog/control_catalog.h"

#include <QHash>
#include <QList>
#include <QString>

class QObject;
class QTabWidget;
class QWidget;

class AutoToolTipHelper
{
public:
    AutoToolTipHelper() = delete;

    // The catalogue tooltips of the widgets under root (root included), expanded against those
    // widgets, by object name; sets no tooltip itself. A linked entry takes its linked control's
    // text, which carries the linked control's limits.
    static QHash<QString, QString> applyCatalogToolTips(QWidget* root,
                                                        const QList<ControlCatalog::ToolTipEntry>& entries);
    // Puts the resolved texts on their widgets under root (root included), moves a tab widget's
    // text to its tab bar, gives tabs, actions and still bare widgets a generated text, and lets
    // labels take the tooltip of their buddy or of their caption label.
    static void applyGeneratedToolTips(QWidget* root, const QHash<QString, QString>& resolved);

    // The rules the two passes are built from.

    // Each %KEY% of the widget's placeholder table replaced by its value, any other %UPPER_CASE%
    // token removed, white space simplified.
    static QString expandPlaceholders(const QString& text, const QObject* widget);
    // LABEL and OBJECT_NAME for any widget; MIN, MAX, VALUE, STEP, SUFFIX, PREFIX for spin boxes;
    // MIN, MAX, STEP, PAGE_STEP for sliders. Empty for null.
    static QHash<QString, QString> placeholderValues(const QObject* widget);
    // x in fixed notation with 0 to 6 decimals, trailing zeros and point removed; empty when not
    // finite.
    static QString formatPlaceholderNumber(double value, int decimals);
    // The page tab index shows: the widget a scroll area in the tab holds, else the tab's widget.
    static QWidget* tabPage(const QTabWidget& tabs, int index);
    // The text a person reads on the widget, else its humanised object name.
    static QString displayNameOf(const QObject* object);
    // "overallGainDoubleSpinBox" -> "Overall Gain"; empty for "qt_" names.
    static QString humaniseObjectName(const QString& name);
    // Blanks between the words of an identifier: "blendOrigFFB" -> "blend Orig FFB".
    static QString splitIdentifierWords(const QString& text);
    // Without "&", with "..." for the ellipsis character, white space simplified.
    static QString cleanDisplayText(const QString& text);
    // The generated text for the widget's kind with label in it; empty when the kind has none.
    static QString generatedToolTip(const QObject* widget, const QString& label);
    // "speedValLabel" with "ValLabel" -> "speedLabel"; empty when name does not end in suffix.
    static QString captionLabelName(const QString& name, const QString& suffix);
};
