/*
 * Fills in the tooltips of a widget tree in two passes that share nothing but a hash from object
 * name to text. The first pass reads the live widgets, expands the catalogue texts against them
 * and returns the hash without changing a widget. The second writes that hash to widgets, tab
 * bars, tabs and actions, and builds a sentence from the kind and shown name of a control that
 * still has no text. Labels copy from their neighbours at the very end, because by then the
 * tooltips they read are in place.
 */
#include "ui/catalog/auto_tool_tip_helper.h"

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDial>
#include <QDoubleSpinBox>
#include <QGraphicsView>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QSet>
#include <QSlider>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QTextEdit>
#include <QToolButton>
#include <QTreeView>

#include <algorithm>
#include <array>
#include <cmath>

namespace {

QString tr(const char* source)
{
    return QCoreApplication::translate("AutoToolTipHelper", source);
}

// Names the toolkit gives its own child widgets ("qt_spinbox_lineedit") never take part.
bool isCandidateName(const QString& name)
{
    // An inner line edit of a spin box would otherwise get its own generated tooltip and cover the
    // one set on the spin box.
    return !name.isEmpty() && !name.startsWith(QLatin1String("qt_"), Qt::CaseInsensitive);
}

// The first match wins and a single prefix is cut, with case respected: "chkLoop" becomes "Loop".
constexpr std::array<const char*, 7> kPrefixes{"m_", "ui_", "btn", "chk", "lbl", "cmb", "spin"};
// Order matters, as the first match ends the search: "DoubleSpinBox" stands before "SpinBox", or
// "overallGainDoubleSpinBox" would keep a stray "Double".
constexpr std::array<const char*, 16> kSuffixes{"CheckBox", "RadioButton", "PushButton", "ToolButton",
                                                "ComboBox", "DoubleSpinBox", "SpinBox",   "Slider",
                                                "Dial",     "LineEdit",      "Label",     "GroupBox",
                                                "Widget",   "View",          "Tab",       "Action"};

QString resolvedText(const QHash<QString, QString>& resolved, const QString& name)
{
    return name.isEmpty() ? QString() : resolved.value(name);
}

// root and every descendant widget in depth-first order, root first.
QList<QWidget*> widgetsDepthFirst(QWidget* root)
{
    QList<QWidget*> widgets{root};
    // findChildren leaves out root itself, hence the list that starts with it. The order decides
    // which of several widgets with one name is used.
    widgets += root->findChildren<QWidget*>();
    return widgets;
}

// The first widget of each object name under root (root included).
QHash<QString, QWidget*> widgetsByName(QWidget* root)
{
    QHash<QString, QWidget*> byName;
    for (QWidget* widget : widgetsDepthFirst(root)) {
        const QString name = widget->objectName();
        if (!name.isEmpty() && !byName.contains(name))
            byName.insert(name, widget);
    }
    return byName;
}

// Per tab the catalogue text comes first, then a tooltip that is already there, then a sentence
// from the tab's caption, and last one from the name of its page. A tab captioned "&Debug" gets
// "Switch to the Debug tab."
void applyTabToolTips(QTabWidget* tabs, const QHash<QString, QString>& resolved)
{
    for (int i = 0; i < tabs->count(); ++i) {
        // Catalogue entries carry the name of the page itself, so a scroll area around it has to
        // be looked through.
        QWidget* page = AutoToolTipHelper::tabPage(*tabs, i);
        const QString text = resolvedText(resolved, page != nullptr ? page->objectName() : QString());
        if (!text.isEmpty()) {
            tabs->setTabToolTip(i, text);
            continue;
        }
        if (!tabs->tabToolTip(i).isEmpty())
            continue;
        QString name = AutoToolTipHelper::cleanDisplayText(tabs->tabText(i));
        if (name.isEmpty())
            name = AutoToolTipHelper::displayNameOf(page);
        if (!name.isEmpty())
            tabs->setTabToolTip(i, tr("Switch to the %1 tab.").arg(name));
    }
}

// Tries the catalogue text, then leaves a tooltip set earlier alone, then generates one. Kinds
// without a pattern, such as plain containers, stay bare.
void applyToolTipToWidget(QWidget* widget, const QHash<QString, QString>& resolved)
{
    const QString text = resolvedText(resolved, widget->objectName());
    if (auto* tabs = qobject_cast<QTabWidget*>(widget)) {
        // A tab widget's tooltip would cover its pages; the bar is where it belongs.
        const QString barText = text.isEmpty() ? tabs->toolTip() : text;
        // On a repeated call without a catalogue text the tab widget's own tooltip is already
        // cleared; the test keeps the bar from losing its text then.
        if (!barText.isEmpty())
            tabs->tabBar()->setToolTip(barText);
        tabs->setToolTip(QString());
        applyTabToolTips(tabs, resolved);
        return;
    }
    if (!text.isEmpty()) {
        widget->setToolTip(text);
        return;
    }
    if (!widget->toolTip().isEmpty())
        return;
    const QString generated = AutoToolTipHelper::generatedToolTip(widget, AutoToolTipHelper::displayNameOf(widget));
    if (!generated.isEmpty())
        widget->setToolTip(generated);
}

void applyToolTipToAction(QAction* action, const QHash<QString, QString>& resolved)
{
    if (action == nullptr || action->isSeparator())
        return;
    const QString text = resolvedText(resolved, action->objectName());
    if (!text.isEmpty()) {
        action->setToolTip(text);
        return;
    }
    // QAction answers its text while no tooltip is set, so only actions without text get here.
    if (!action->toolTip().isEmpty())
        return;
    // With no text to show, the object name usually supplies the words: "exportAction" gives
    // Trigger the "Export" action.
    QString name = AutoToolTipHelper::cleanDisplayText(action->text());
    if (name.isEmpty())
        name = AutoToolTipHelper::humaniseObjectName(action->objectName());
    if (!name.isEmpty())
        action->setToolTip(tr("Trigger the \"%1\" action.").arg(name));
}

// Works in two rounds over the same labels: buddies first, then value labels that copy from a
// caption label. A caption may have got its tooltip in the first round, so swapping them would
// leave its value label bare.
void inheritLabelToolTips(QWidget* root)
{
    const QHash<QString, QWidget*> byName = widgetsByName(root);
    QList<QLabel*> labels = root->findChildren<QLabel*>();
    if (auto* rootLabel = qobject_cast<QLabel*>(root))
        labels.prepend(rootLabel);

    for (QLabel* label : std::as_const(labels)) {
        const QWidget* buddy = label->buddy();
        if (buddy == nullptr)
            continue;
        const QString buddyTip = buddy->toolTip();
        if (!buddyTip.trimmed().isEmpty() && buddyTip != label->toolTip())
            label->setToolTip(buddyTip);
    }
    for (QLabel* label : std::as_const(labels)) {
        if (!label->toolTip().isEmpty())
            continue;
        // A name cannot end in both suffixes, so trying them in turn is unambiguous:
        // "steeringWheelValueLabel" fails the first and gives "steeringWheelLabel" with the
        // second.
        QString caption = AutoToolTipHelper::captionLabelName(label->objectName(), QStringLiteral("ValLabel"));
        if (caption.isEmpty())
            caption = AutoToolTipHelper::captionLabelName(label->objectName(), QStringLiteral("ValueLabel"));
        const auto* captionLabel = qobject_cast<const QLabel*>(caption.isEmpty() ? nullptr : byName.value(caption));
        if (captionLabel != nullptr && !captionLabel->toolTip().trimmed().isEmpty())
            label->setToolTip(captionLabel->toolTip());
    }
}

} // namespace

// Collects the names that matter, finds their widgets in one walk of the tree, then expands the
// plain entries and after them the linked ones. Entries whose own widget is not under root add
// nothing to the result.
QHash<QString, QString> AutoToolTipHelper::applyCatalogToolTips(QWidget* root,
                                                                const QList<ControlCatalog::ToolTipEntry>& entries)
{
    QHash<QString, QString> resolved;
    if (root == nullptr || entries.isEmpty())
        return resolved;

    QSet<QString> wanted;
    for (const ControlCatalog::ToolTipEntry& entry : entries) {
        if (isCandidateName(entry.objectName))
            wanted.insert(entry.objectName);
        if (entry.linkedControl && isCandidateName(*entry.linkedControl))
            wanted.insert(*entry.linkedControl);
    }
    QHash<QString, QWidget*> widgets;
    for (QWidget* widget : widgetsDepthFirst(root)) {
        const QString name = widget->objectName();
        if (isCandidateName(name) && wanted.contains(name) && !widgets.contains(name))
            widgets.insert(name, widget);
    }

    QList<const ControlCatalog::ToolTipEntry*> linked;
    for (const ControlCatalog::ToolTipEntry& entry : entries) {
        if (entry.objectName.isEmpty())
            continue;
        if (entry.linkedControl) {
            linked.append(&entry);
            continue;
        }
        if (QWidget* widget = widgets.value(entry.objectName)) {
            const QString text = expandPlaceholders(entry.toolTip, widget);
            if (!text.isEmpty())
                resolved.insert(entry.objectName, text);
        }
    }
    // Second, so that a linked control's own text is resolved already.
    for (const ControlCatalog::ToolTipEntry* entry : std::as_const(linked)) {
        QWidget* own = widgets.value(entry->objectName);
        if (own == nullptr)
            continue;
        // Taking the finished text means a slider shows the range of its spin box, decimals
        // included, rather than its own integer positions. A link to another linked entry works if
        // that entry comes earlier in the list.
        QString text = resolved.value(*entry->linkedControl);
        // The linked control yielded nothing, so the entry's own text is used, still with the
        // linked control's values where that widget exists.
        if (text.isEmpty() && !entry->toolTip.isEmpty()) {
            QWidget* other = widgets.value(*entry->linkedControl);
            text = expandPlaceholders(entry->toolTip, other != nullptr ? other : own);
        }
        // Text that came out empty against the other widget, for instance a lone token unknown to
        // it, gets a second try against its own.
        if (text.isEmpty() && !entry->toolTip.isEmpty())
            text = expandPlaceholders(entry->toolTip, own);
        if (!text.isEmpty())
            resolved.insert(entry->objectName, text);
    }
    return resolved;
}

// Goes through root, the other widgets with tab pages left out, the actions, then the labels.
// Widgets that share a name share the catalogue text too, although its placeholders were read from
// the first of them.
void AutoToolTipHelper::applyGeneratedToolTips(QWidget* root, const QHash<QString, QString>& resolved)
{
    if (root == nullptr)
        return;
    applyToolTipToWidget(root, resolved);

    // Tab pages are described by their tabs; what lies on a page is handled like anything else.
    QList<QTabWidget*> tabWidgets = root->findChildren<QTabWidget*>();
    if (auto* rootTabs = qobject_cast<QTabWidget*>(root))
        tabWidgets.prepend(rootTabs);
    // Qt passes an unanswered tooltip event on to the parent widget, so a tooltip on a page would
    // pop up over its bare contents. These widgets are skipped below.
    QSet<const QWidget*> pages;
    for (const QTabWidget* tabs : std::as_const(tabWidgets)) {
        for (int i = 0; i < tabs->count(); ++i) {
            // For a page inside a scroll area the loop below climbs page, viewport, scroll area
            // and stops at the widget the tab holds; without a scroll area it does not run, as
            // both are the same.
            QWidget* page = tabPage(*tabs, i);
            pages.insert(page);
            // A scroll area around the page, and its viewport, are the page too.
            for (const QWidget* frame = page; frame != tabs->widget(i) && frame != nullptr;)
                pages.insert(frame = frame->parentWidget());
        }
    }
    const QList<QWidget*> descendants = root->findChildren<QWidget*>();
    for (QWidget* widget : descendants) {
        if (!pages.contains(widget))
            applyToolTipToWidget(widget, resolved);
    }
    const QList<QAction*> actions = root->findChildren<QAction*>();
    for (QAction* action : actions)
        applyToolTipToAction(action, resolved);
    // Has to stay last: labels copy tooltips that the steps above set.
    inheritLabelToolTips(root);
}

QString AutoToolTipHelper::expandPlaceholders(const QString& text, const QObject* widget)
{
    static const QRegularExpression kUnknownToken(QStringLiteral("%[A-Z_]+%"));
    // Most texts hold no token: reading the control's values for them is wasted at start.
    if (!text.contains(QLatin1Char('%')))
        return text.simplified();
    QString expanded = text;
    const QHash<QString, QString> values = placeholderValues(widget);
    // Keys are matched with both percent signs, so %STEP% does not hit inside %PAGE_STEP%,
    // whatever order the hash gives. "%MIN% to %MAX%x" with limits 0 and 2 becomes "0 to 2x".
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        expanded.replace(QLatin1Char('%') + it.key() + QLatin1Char('%'), it.value());
    expanded.remove(kUnknownToken);
    return expanded.simplified();
}

QHash<QString, QString> AutoToolTipHelper::placeholderValues(const QObject* widget)
{
    QHash<QString, QString> values;
    if (widget == nullptr)
        return values;
    const QString label = displayNameOf(widget);
    if (!label.isEmpty())
        values.insert(QStringLiteral("LABEL"), label);
    if (!widget->objectName().isEmpty())
        values.insert(QStringLiteral("OBJECT_NAME"), widget->objectName());

    const auto affixes = [&values](const QString& suffix, const QString& prefix) {
        if (!suffix.trimmed().isEmpty())
            values.insert(QStringLiteral("SUFFIX"), suffix.trimmed());
        if (!prefix.trimmed().isEmpty())
            values.insert(QStringLiteral("PREFIX"), prefix.trimmed());
    };
    if (const auto* box = qobject_cast<const QDoubleSpinBox*>(widget)) {
        const int decimals = box->decimals();
        values.insert(QStringLiteral("MIN"), formatPlaceholderNumber(box->minimum(), decimals));
        values.insert(QStringLiteral("MAX"), formatPlaceholderNumber(box->maximum(), decimals));
        values.insert(QStringLiteral("VALUE"), formatPlaceholderNumber(box->value(), decimals));
        if (box->singleStep() > 0)
            values.insert(QStringLiteral("STEP"), formatPlaceholderNumber(box->singleStep(), decimals));
        affixes(box->suffix(), box->prefix());
    } else if (const auto* box = qobject_cast<const QSpinBox*>(widget)) {
        values.insert(QStringLiteral("MIN"), QString::number(box->minimum()));
        values.insert(QStringLiteral("MAX"), QString::number(box->maximum()));
        values.insert(QStringLiteral("VALUE"), QString::number(box->value()));
        if (box->singleStep() > 0)
            values.insert(QStringLiteral("STEP"), QString::number(box->singleStep()));
        affixes(box->suffix(), box->prefix());
    } else if (const auto* slider = qobject_cast<const QSlider*>(widget)) {
        values.insert(QStringLiteral("MIN"), QString::number(slider->minimum()));
        values.insert(QStringLiteral("MAX"), QString::number(slider->maximum()));
        if (slider->singleStep() > 0)
            values.insert(QStringLiteral("STEP"), QString::number(slider->singleStep()));
        values.insert(QStringLiteral("PAGE_STEP"), QString::number(slider->pageStep()));
    }
    return values;
}

QString AutoToolTipHelper::formatPlaceholderNumber(double value, int decimals)
{
    if (!std::isfinite(value))
        return {};
    QString text = QString::number(value, 'f', std::clamp(decimals, 0, 6));
    // Zeros are cut only behind a point, or "100" would shrink to "1". With two decimals 2.5 goes
    // from "2.50" to "2.5" and 3 from "3.00" over "3." to "3".
    if (text.contains(QLatin1Char('.'))) {
        while (text.endsWith(QLatin1Char('0')))
            text.chop(1);
        if (text.endsWith(QLatin1Char('.')))
            text.chop(1);
    }
    return text;
}

QWidget* AutoToolTipHelper::tabPage(const QTabWidget& tabs, int index)
{
    QWidget* page = tabs.widget(index);
    if (const auto* area = qobject_cast<const QScrollArea*>(page); area != nullptr && area->widget() != nullptr)
        return area->widget();
    return page;
}

QString AutoToolTipHelper::displayNameOf(const QObject* object)
{
    if (object == nullptr)
        return {};
    // Spin boxes, combo boxes and line edits leave this empty, as does a button with an icon and
    // no text; the object name then steps in.
    QString shown;
    if (const auto* button = qobject_cast<const QAbstractButton*>(object))
        shown = cleanDisplayText(button->text());
    else if (const auto* group = qobject_cast<const QGroupBox*>(object))
        shown = cleanDisplayText(group->title());
    else if (const auto* label = qobject_cast<const QLabel*>(object))
        shown = cleanDisplayText(label->text());
    else if (const auto* menu = qobject_cast<const QMenu*>(object))
        shown = cleanDisplayText(menu->title());
    else if (qobject_cast<const QMenuBar*>(object) != nullptr)
        shown = cleanDisplayText(object->objectName());
    return shown.isEmpty() ? humaniseObjectName(object->objectName()) : shown;
}

// Cuts one prefix and one suffix, splits the rest into words and raises the first letter.
// "m_speedLabel" goes over "speedLabel" and "speed" to "Speed".
QString AutoToolTipHelper::humaniseObjectName(const QString& name)
{
    if (!isCandidateName(name))
        return {};
    QString core = name;
    for (const char* prefix : kPrefixes) {
        if (core.startsWith(QLatin1String(prefix))) {
            core.remove(0, static_cast<qsizetype>(qstrlen(prefix)));
            break;
        }
    }
    for (const char* suffix : kSuffixes) {
        if (core.endsWith(QLatin1String(suffix))) {
            core.chop(static_cast<qsizetype>(qstrlen(suffix)));
            break;
        }
    }
    QString words = splitIdentifierWords(core).simplified();
    // A name made up of affixes alone, such as "btnLabel", has nothing left after the cuts, so the
    // whole name is split: "Btn Label".
    if (words.isEmpty())
        words = splitIdentifierWords(name).trimmed();
    if (!words.isEmpty())
        words[0] = words.at(0).toUpper();
    return words;
}

// A blank goes before a capital after a small letter, between letters and digits, and before the
// last capital of a run that a small letter follows. "EQGain2" becomes "EQ Gain 2".
QString AutoToolTipHelper::splitIdentifierWords(const QString& text)
{
    QString out;
    out.reserve(text.size() + 8);
    const auto endsWithBlank = [&out] { return out.endsWith(QLatin1Char(' ')); };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('_') || c == QLatin1Char('-')) {
            if (!endsWithBlank())
                out.append(QLatin1Char(' '));
            continue;
        }
        if (i > 0 && !endsWithBlank()) {
            const QChar p = text.at(i - 1);
            // At the end of the text this is false, which keeps a closing run of capitals such as
            // "FFB" in one piece.
            const bool nextIsLower = i + 1 < text.size() && text.at(i + 1).isLower();
            const bool wordStarts = (p.isLower() && c.isUpper()) || (p.isLetter() && c.isDigit())
                || (p.isDigit() && c.isLetter()) || (p.isUpper() && c.isUpper() && nextIsLower);
            if (wordStarts)
                out.append(QLatin1Char(' '));
        }
        out.append(c);
    }
    return out.simplified();
}

QString AutoToolTipHelper::cleanDisplayText(const QString& text)
{
    QString cleaned = text;
    cleaned.remove(QLatin1Char('&'));
    cleaned = cleaned.trimmed();
    cleaned.replace(QChar(0x2026), QLatin1String("..."));
    return cleaned.simplified();
}

// Goes from special to general, since a cast also succeeds for derived classes: check boxes, radio
// buttons and tool buttons come before QAbstractButton, and QDial before QAbstractSlider. Swapped,
// the general sentence would win.
QString AutoToolTipHelper::generatedToolTip(const QObject* widget, const QString& label)
{
    // An object without a usable name gets no text, even for kinds whose sentence does not mention
    // the label. This also keeps unnamed inner widgets of the toolkit bare.
    if (widget == nullptr || label.isEmpty())
        return {};
    const char* pattern = nullptr;
    if (qobject_cast<const QCheckBox*>(widget) != nullptr)
        pattern = "Toggle the %1 option.";
    else if (qobject_cast<const QRadioButton*>(widget) != nullptr)
        pattern = "Select the %1 option.";
    else if (qobject_cast<const QToolButton*>(widget) != nullptr)
        return tr("Press the tool button.");
    else if (qobject_cast<const QAbstractButton*>(widget) != nullptr)
        pattern = "Click to trigger \"%1\".";
    else if (qobject_cast<const QComboBox*>(widget) != nullptr)
        pattern = "Choose the %1 option from the list.";
    else if (qobject_cast<const QSpinBox*>(widget) != nullptr || qobject_cast<const QDoubleSpinBox*>(widget) != nullptr)
        pattern = "Adjust the %1 value.";
    else if (qobject_cast<const QDial*>(widget) != nullptr)
        pattern = "Rotate to adjust the %1 value.";
    else if (qobject_cast<const QAbstractSlider*>(widget) != nullptr)
        pattern = "Adjust the %1 value.";
    else if (qobject_cast<const QLineEdit*>(widget) != nullptr)
        pattern = "Enter the %1.";
    else if (qobject_cast<const QTextEdit*>(widget) != nullptr
             || qobject_cast<const QPlainTextEdit*>(widget) != nullptr)
        pattern = "Edit the %1 text.";
    else if (qobject_cast<const QGroupBox*>(widget) != nullptr)
        pattern = "Settings related to %1.";
    else if (qobject_cast<const QTabWidget*>(widget) != nullptr)
        return {};
    else if (qobject_cast<const QTreeView*>(widget) != nullptr)
        return tr("Browse the tree view.");
    else if (qobject_cast<const QTableView*>(widget) != nullptr)
        return tr("Inspect the table contents.");
    else if (qobject_cast<const QListView*>(widget) != nullptr)
        return tr("Browse the list.");
    else if (qobject_cast<const QGraphicsView*>(widget) != nullptr)
        return tr("Visualises related data.");
    else if (qobject_cast<const QMenu*>(widget) != nullptr)
        return tr("Open the menu.");
    return pattern != nullptr ? tr(pattern).arg(label) : QString();
}

QString AutoToolTipHelper::captionLabelName(const QString& name, const QString& suffix)
{
    if (!name.endsWith(suffix) || name.size() <= suffix.size())
        return {};
    return name.chopped(suffix.size()) + QLatin1String("Label");
}
