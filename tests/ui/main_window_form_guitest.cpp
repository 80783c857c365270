// The main window form against the hand-written manifest of its control tables, plus what the
// tables alone do not show: texts through the translator, the focus chain, Tab on a shown window,
// and page details.

#include "ui/main_window_form.h"

#include "app/log/log_widget.h"
#include "form_manifest.h"
#include "ui/calibration/rotated_image_label.h"
#include "ui/diagnostics/device_health_widget.h"
#include "ui/widgets/simple_plot_widget.h"
#include "ui/eq_editor/eq_graph_view.h"
#include "ui/playback/recording_playback_panel.h"
#include "ui/settings_editor/settings_editor_widget.h"
#include "ui/support_contact.h"
#include "ui/widgets/elided_combo_box.h"
#include "ui/widgets/elided_label.h"
#include "ui/widgets/labeled_line.h"
#include "ui/widgets/menu_tool_button.h"
#include "ui/widgets/lmu_ffb_rate_combo_box.h"
#include "ui/widgets/rounded_double_spin_box.h"
#include "ui/widgets/searchable_combo_box.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHelpEvent>
#include <QIcon>
#include <QPixmap>
#include <QKeySequence>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QMetaEnum>
#include <QMetaProperty>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QSet>
#include <QSlider>
#include <QSpinBox>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTextDocument>
#include <QTextFragment>
#include <QToolButton>
#include <QToolTip>
#include <QTranslator>
#include <QWindow>

#include <gtest/gtest.h>

#include <functional>
#include <typeinfo>
#include <utility>
#include <map>
#include <memory>

namespace {

// The manifest writes this in place of the window's name. The window's real name is not fixed: the
// form names it itself unless a name was set before, so parents are matched to the window by
// pointer and then spelt this way.
const QString kWindowName = QStringLiteral("@window");

// The manifest is read at the first call and then shared by the tests in this file. A read error
// does not stop anything here; it stays in the error field, so a test has to look at that before
// it trusts the rows.
const FormManifest& manifest()
{
    static const FormManifest loaded = readFormManifest(QStringLiteral(VANTOREL_FORM_MANIFEST));
    return loaded;
}

// A window with the form built on it, as the main window's constructor does.
struct BuiltForm
{
    // The name has to be set before setupUi, because the form gives the window its default name
    // where it finds none and keeps one that is already there. FrameRightAfterTheBuild covers both
    // cases.
    explicit BuiltForm(const QString& windowName = {})
    {
        window->setObjectName(windowName);
        form.setupUi(window.get());
    }

    // Searches the whole tree below the window and gives null when nothing matches. Where two
    // objects carry the name it returns just one of them, which is why checkWidget counts the
    // matches itself.
    template <typename T = QWidget>
    T* widget(const QString& name) const
    {
        return window->findChild<T*>(name);
    }

    // Declared before the form, so it exists when setupUi runs and is destroyed after the form
    // object. The widgets are children of this window and go with it.
    std::unique_ptr<QMainWindow> window = std::make_unique<QMainWindow>();
    MainWindowForm form;
};

// Gives checks and messages a printable name even for a missing or unnamed object. Null becomes
// "(none)", which is not the manifest's "-" for "in no layout", so callers have to test for that
// case separately.
QString nameOrClass(const QObject* object)
{
    if (object == nullptr)
        return QStringLiteral("(none)");
    return object->objectName().isEmpty() ? QString::fromLatin1(object->metaObject()->className())
                                          : object->objectName();
}

// Qt's own helpers (the tab widget's page stack, a spin box's editor) do not count as parents.
QWidget* namedParent(const QWidget* widget)
{
    // A tab page, for example, sits in the tab widget's internal stack, whose name starts with
    // "qt_". The loop steps over that and arrives at the tab widget, which is the parent the
    // manifest names.
    QWidget* parent = widget->parentWidget();
    while (parent != nullptr && parent->objectName().startsWith(QLatin1String("qt_")))
        parent = parent->parentWidget();
    return parent;
}

// The window is recognised by its address, so a row's "@window" matches whatever object name the
// window was given.
QString parentName(QWidget* parent, const QMainWindow* window)
{
    return parent == window ? kWindowName : nameOrClass(parent);
}

// Turns the manifest's alignment keys into Qt's flag value. "AlignLeft+AlignTop" becomes
// "AlignLeft|AlignTop", which is 1 + 32 = 33. Empty text means no alignment, 0. An unknown key
// gives -1, which no real alignment equals, so a misspelling shows up as a mismatch.
int alignmentValue(const QString& keys)
{
    if (keys.isEmpty())
        return 0;
    const QMetaEnum alignment = QMetaEnum::fromType<Qt::Alignment>();
    bool ok = false;
    QByteArray qualified;
    for (const QString& key : keys.split(QLatin1Char('+')))
        qualified += (qualified.isEmpty() ? "" : "|") + key.toLatin1();
    const int value = alignment.keysToValue(qualified.constData(), &ok);
    return ok ? value : -1;
}

// An unknown or empty name comes back from Qt as -1. No real policy has that value, so a policy
// that is misspelt or left out makes the comparison fail instead of passing for a default.
QSizePolicy::Policy policyValue(const QString& name)
{
    const QMetaEnum policies = QMetaEnum::fromType<QSizePolicy::Policy>();
    return static_cast<QSizePolicy::Policy>(policies.keyToValue(name.toLatin1().constData()));
}

// Reads lists such as "1, 0,2" as 1, 0, 2. Empty parts are dropped, so "1,,2" gives two numbers
// and not three, and a part that is not a number reads as 0. Callers check or pad the length
// themselves.
QList<int> intList(const QString& text)
{
    QList<int> values;
    for (const QString& part : text.split(QLatin1Char(','), Qt::SkipEmptyParts))
        values.append(part.trimmed().toInt());
    return values;
}

// "20x40" gives a width of 20 and a height of 40. Text without exactly one "x" gives -1 by -1,
// Qt's invalid size.
QSize sizeValue(const QString& text)
{
    const QStringList parts = text.split(QLatin1Char('x'));
    return parts.size() == 2 ? QSize(parts[0].toInt(), parts[1].toInt()) : QSize(-1, -1);
}

// Two long texts are written in the manifest as a marker starting with "@", and the real text is
// fetched here, so the manifest need not repeat it. Other values pass through unchanged.
QString resolvedText(const QString& value)
{
    if (value == QLatin1String("@supportInfo"))
        return support_contact::supportInfoHtml();
    if (value == QLatin1String("@routineDiagnostics"))
        return QString::fromUtf8(support_contact::kRoutineDiagnosticsText);
    return value;
}

// A Qt property's value compared with the manifest's spelling of it.
bool propertyMatches(const QMetaProperty& property, const QVariant& actual, const QString& expected)
{
    // Enums and flags come first because their values do not carry the plain int type that the
    // switch below looks for. Keys joined with "+" are turned into Qt's "|" form, and an unknown
    // key counts as a mismatch.
    if (property.isEnumType() || property.isFlagType()) {
        const QMetaEnum enumerator = property.enumerator();
        bool ok = false;
        const int wanted =
            enumerator.keysToValue(QString(expected).replace(QLatin1Char('+'), QLatin1Char('|')).toLatin1(), &ok);
        return ok && actual.toInt() == wanted;
    }
    switch (actual.typeId()) {
    case QMetaType::Bool:
        // Any spelling other than exactly "true" is read as false.
        return actual.toBool() == (expected == QLatin1String("true"));
    case QMetaType::Int:
        return actual.toInt() == expected.toInt();
    case QMetaType::Double:
        // The manifest holds a decimal text and the widget a double, so they are compared within a
        // small tolerance instead of bit for bit.
        return qAbs(actual.toDouble() - expected.toDouble()) < 1e-9;
    case QMetaType::QSize:
        return actual.toSize() == sizeValue(expected);
    case QMetaType::QString:
        return actual.toString() == resolvedText(expected);
    default:
        return actual.toString() == expected;
    }
}

// Writes a property in the manifest's spelling.
void writeProperty(QObject* object, const QMetaProperty& property, const QString& text)
{
    // The counterpart of propertyMatches: it has to read the same spellings in the same way, or
    // the fresh widget that checkWidgetProperties compares against would be set up differently
    // from what the row says.
    if (property.isEnumType() || property.isFlagType()) {
        bool ok = false;
        const int value = property.enumerator().keysToValue(
            QString(text).replace(QLatin1Char('+'), QLatin1Char('|')).toLatin1(), &ok);
        // An unknown key leaves the property at its default. The mismatch itself is reported by
        // propertyMatches when the row is compared with the real widget.
        if (ok)
            property.write(object, value);
        return;
    }
    switch (property.typeId()) {
    case QMetaType::Bool:
        property.write(object, text == QLatin1String("true"));
        break;
    case QMetaType::Int:
        property.write(object, text.toInt());
        break;
    case QMetaType::Double:
        property.write(object, text.toDouble());
        break;
    case QMetaType::QSize:
        property.write(object, sizeValue(text));
        break;
    default:
        property.write(object, resolvedText(text));
    }
}

// For failure messages. QVariant has no text form for a size and would print nothing, so sizes are
// written in the manifest's own "20x40" style.
QString shown(const QVariant& value)
{
    if (value.typeId() == QMetaType::QSize)
        return QStringLiteral("%1x%2").arg(value.toSize().width()).arg(value.toSize().height());
    return value.toString();
}

// Each class the form uses: a fresh object for the defaults a row does not change, and the exact
// type (LabeledLine has no meta-object of its own, so its class name reads QLabel).
struct FormClass
{
    // The parent passed in becomes the owner of the new widget, so callers do not delete it.
    std::function<QWidget*(QWidget* parent)> make;
    // Looks at the widget's C++ type, so a subclass of the listed class is refused too.
    std::function<bool(const QWidget*)> isExactly;
};

// Builds the pair for one widget class. The default factory needs a constructor that takes just a
// parent; a class whose widgets start out differently passes its own, as QSlider does for its
// orientation. QWidget is polymorphic, so typeid sees the real type of the object behind the
// pointer.
template <typename T>
FormClass formClass(std::function<QWidget*(QWidget*)> make = [](QWidget* parent) { return new T(parent); })
{
    return {std::move(make), [](const QWidget* widget) { return typeid(*widget) == typeid(T); }};
}

// Looks up a row's class name. A class that is new to the form needs an entry here, since a null
// result makes checkWidget report the row and give up on it. The map is static and constant, so
// the returned pointer stays valid.
const FormClass* classNamed(const QString& className)
{
    static const std::map<QString, FormClass> classes = {
        {QStringLiteral("QWidget"), formClass<QWidget>()},
        {QStringLiteral("QCheckBox"), formClass<QCheckBox>()},
        {QStringLiteral("QRadioButton"), formClass<QRadioButton>()},
        {QStringLiteral("QPushButton"), formClass<QPushButton>()},
        {QStringLiteral("QToolButton"), formClass<QToolButton>()},
        {QStringLiteral("MenuToolButton"), formClass<MenuToolButton>()},
        {QStringLiteral("QLabel"), formClass<QLabel>()},
        // Every slider is horizontal.
        {QStringLiteral("QSlider"), formClass<QSlider>([](QWidget* parent) { return new QSlider(Qt::Horizontal, parent); })},
        {QStringLiteral("QSpinBox"), formClass<QSpinBox>()},
        {QStringLiteral("QDoubleSpinBox"), formClass<QDoubleSpinBox>()},
        {QStringLiteral("RoundedDoubleSpinBox"), formClass<RoundedDoubleSpinBox>()},
        {QStringLiteral("QComboBox"), formClass<QComboBox>()},
        {QStringLiteral("QGroupBox"), formClass<QGroupBox>()},
        {QStringLiteral("QFrame"), formClass<QFrame>()},
        {QStringLiteral("QTabWidget"), formClass<QTabWidget>()},
        {QStringLiteral("QScrollArea"), formClass<QScrollArea>()},
        {QStringLiteral("QMenuBar"), formClass<QMenuBar>()},
        {QStringLiteral("QStatusBar"), formClass<QStatusBar>()},
        {QStringLiteral("LabeledLine"), formClass<LabeledLine>()},
        {QStringLiteral("ElidedLabel"), formClass<ElidedLabel>()},
        {QStringLiteral("ElidedComboBox"), formClass<ElidedComboBox>()},
        {QStringLiteral("SearchableComboBox"), formClass<SearchableComboBox>()},
        {QStringLiteral("LmuFfbRateComboBox"), formClass<LmuFfbRateComboBox>()},
        {QStringLiteral("EqGraphView"), formClass<EqGraphView>()},
        {QStringLiteral("SimplePlotWidget"), formClass<SimplePlotWidget>()},
        {QStringLiteral("RotatedImageLabel"), formClass<RotatedImageLabel>()},
        {QStringLiteral("SettingsEditorWidget"), formClass<SettingsEditorWidget>()},
        {QStringLiteral("LogWidget"), formClass<LogWidget>()},
        {QStringLiteral("RecordingPlaybackPanel"), formClass<RecordingPlaybackPanel>()},
        {QStringLiteral("DeviceHealthWidget"), formClass<DeviceHealthWidget>()},
    };
    const auto found = classes.find(className);
    return found == classes.end() ? nullptr : &found->second;
}

// Icons and pictures have no equality of their own: compare whether they are set.
bool sameValue(const QVariant& a, const QVariant& b)
{
    // Two different icons that are both set count as equal here. For the one class with a
    // "picture" key, checkWidgetProperties compares the image itself.
    if (a.typeId() == QMetaType::QIcon && b.typeId() == QMetaType::QIcon)
        return a.value<QIcon>().isNull() == b.value<QIcon>().isNull();
    if (a.typeId() == QMetaType::QPixmap && b.typeId() == QMetaType::QPixmap)
        return a.value<QPixmap>().isNull() == b.value<QPixmap>().isNull();
    return a == b;
}

// Properties that describe where and how a widget stands rather than what the form set, or that
// a row checks in its own way.
bool comparedAsDefault(const QMetaProperty& property)
{
    // Several of these are covered elsewhere: "enabled" and "font" by tests on the widget's
    // attribute and font mask, "visible" by explicitlyHidden. The position and size depend on the
    // layout, so a lone fresh widget could not supply a default for them.
    static const QSet<QString> skipped = {
        QStringLiteral("objectName"), QStringLiteral("geometry"), QStringLiteral("pos"), QStringLiteral("size"),
        QStringLiteral("font"), QStringLiteral("palette"), QStringLiteral("visible"), QStringLiteral("locale"),
        QStringLiteral("enabled"), QStringLiteral("currentIndex"), QStringLiteral("windowTitle"),
    };
    // Read-only properties are left out because they follow from other state, as a size hint does,
    // and are nothing the form could have set.
    return property.isReadable() && property.isWritable() && property.isStored() && property.isDesignable() &&
           !skipped.contains(QString::fromLatin1(property.name()));
}

// Before a window is shown its children report themselves as not visible, and a new widget already
// carries the hidden mark. Both attributes together single out a widget on which hide() or
// setVisible(false) was really called.
bool explicitlyHidden(const QWidget* widget)
{
    return widget->testAttribute(Qt::WA_WState_ExplicitShowHide) && widget->testAttribute(Qt::WA_WState_Hidden);
}

// With tooltip mode 1 a tooltip that looks like rich text is shown as literal text.
bool showsToolTipsLiterally(ElidedLabel* label)
{
    // The mode is found out by behaviour: a tooltip event is sent to the label and the tip that
    // appears is read back. The label belongs to the form under test, so its own text and tooltip
    // are saved here and put back at the end, before checkTexts compares them.
    const QString savedTip = label->toolTip();
    const QString savedText = label->text();
    // The tags make Qt take this for rich text, so the two modes give different results.
    const QString tip = QStringLiteral("<b>wheel</b><img src=\"x.png\">");
    label->setText(QString()); // nothing elided: the tooltip alone is shown
    label->setToolTip(tip);
    QHelpEvent help(QEvent::ToolTip, QPoint(1, 1), label->mapToGlobal(QPoint(1, 1)));
    QCoreApplication::sendEvent(label, &help);
    // In literal mode the shown tip is the escaped form, in which "<b>" has become "&lt;b&gt;". In
    // the other mode the text stays as it was set and the comparison is false.
    const bool literal = QToolTip::text() == Qt::convertFromPlainText(tip, Qt::WhiteSpacePre);
    QToolTip::hideText();
    label->setToolTip(savedTip);
    label->setText(savedText);
    return literal;
}

// Compares a built form with a manifest in both directions: what the rows say must be true of the
// form, and what the form holds must have a row. Faults are collected as text instead of being
// raised as test failures, so that a test can also run the check on a manifest it has spoilt and
// read the messages. Both arguments are held by reference and must outlive the check.
class ManifestCheck
{
public:
    ManifestCheck(const BuiltForm& built, const FormManifest& manifest)
        : built_(built)
        , manifest_(manifest)
    {
    }

    // Rows are checked one at a time first, then the three checks that need the whole manifest.
    // Nothing stops at the first fault, so one run shows the full list. The list is not cleared,
    // so use a new object for each run.
    QStringList run()
    {
        for (const ManifestRow& row : manifest_.rows) {
            if (row.isSpacer())
                checkSpacer(row);
            else if (row.isLayout())
                checkLayout(row);
            else
                checkWidget(row);
        }
        checkCreationOrder();
        checkSpacerOrder();
        checkNothingUnlisted();
        return failures_;
    }

private:
    // Adds the row's line in the manifest, so a message leads straight to the entry. Faults that
    // belong to no single row are appended to failures_ directly.
    void fail(const ManifestRow& row, const QString& what)
    {
        failures_.append(QStringLiteral("%1 (line %2): %3").arg(row.name).arg(row.line).arg(what));
    }

    // Finds nested layouts as well as top-level ones, since a nested layout is a child object of
    // the layout around it. Null if there is none of that name.
    QLayout* layoutNamed(const QString& name) const
    {
        return built_.window->findChild<QLayout*>(name);
    }

    // Checks where an item sits inside a layout that the caller has already matched by name; index
    // is the item's position there. Tab places are not handled here, because checkWidget compares
    // a page's index itself.
    void checkPlace(const ManifestRow& row, QLayout* layout, int index)
    {
        const auto place = parsePlace(row.place);
        if (!place) {
            fail(row, QStringLiteral("unreadable place %1").arg(row.place));
            return;
        }
        if (place->kind == ManifestPlace::Kind::Box) {
            if (index != place->index)
                fail(row, QStringLiteral("is item %1 of %2, not %3").arg(index).arg(nameOrClass(layout)).arg(place->index));
            return;
        }
        if (place->kind == ManifestPlace::Kind::Cell) {
            auto* grid = qobject_cast<QGridLayout*>(layout);
            if (grid == nullptr) {
                fail(row, QStringLiteral("%1 is not a grid").arg(nameOrClass(layout)));
                return;
            }
            // A grid's item index follows the order of adding and says nothing about the cell, so
            // row, column and spans are asked for separately.
            int r = -1, c = -1, rs = -1, cs = -1;
            grid->getItemPosition(index, &r, &c, &rs, &cs);
            // The alignment is compared as a number and printed as one: 130, for instance, is
            // AlignRight (2) plus AlignVCenter (128).
            const int alignment = static_cast<int>(grid->itemAt(index)->alignment());
            if (r != place->row || c != place->column || rs != place->rowSpan || cs != place->columnSpan ||
                alignment != alignmentValue(place->alignment))
                fail(row, QStringLiteral("sits at %1,%2 %3x%4 alignment %5").arg(r).arg(c).arg(rs).arg(cs).arg(alignment));
        }
    }

    // A missing or ambiguous name and an unknown class end the check of this row, because the
    // later steps need one widget and a class to build a fresh copy from. Other faults are noted
    // and the check goes on.
    void checkWidget(const ManifestRow& row)
    {
        const QList<QWidget*> found = built_.window->findChildren<QWidget*>(row.name);
        if (found.size() != 1) {
            fail(row, found.isEmpty() ? QStringLiteral("missing from the form")
                                      : QStringLiteral("%1 objects carry the name").arg(found.size()));
            return;
        }
        QWidget* widget = found.front();
        const FormClass* formClass = classNamed(row.className);
        if (formClass == nullptr) {
            fail(row, QStringLiteral("class %1 is unknown to the check").arg(row.className));
            return;
        }
        if (!formClass->isExactly(widget))
            fail(row, QStringLiteral("class %1").arg(QString::fromLatin1(widget->metaObject()->className())));
        const QString parent = parentName(namedParent(widget), built_.window.get());
        if (parent != row.parent)
            fail(row, QStringLiteral("parent %1").arg(parent));

        const auto place = parsePlace(row.place);
        if (place && place->kind == ManifestPlace::Kind::Tab) {
            // A page's place is its index in the tab widget, so layouts are not searched for it.
            if (built_.form.tabWidget->indexOf(widget) != place->index)
                fail(row, QStringLiteral("is page %1").arg(built_.form.tabWidget->indexOf(widget)));
        } else if (row.parent != kWindowName) {
            // A widget does not know which layout holds it, and its parent's top-level layout may
            // be just the outer one. So the form's layouts are searched for the one with the
            // widget among its direct items. Children of the window itself are skipped, since
            // QMainWindow places those.
            QLayout* holder = nullptr;
            int index = -1;
            for (QLayout* candidate : built_.window->findChildren<QLayout*>()) {
                if (candidate != built_.window->layout() && candidate->indexOf(widget) >= 0) {
                    holder = candidate;
                    index = candidate->indexOf(widget);
                }
            }
            // "-" in the row means the widget is in no layout, which here is a null holder. The
            // exact place is compared only when the layout is the right one, as an index in
            // another layout would mean nothing.
            if (nameOrClass(holder) != row.layout && !(holder == nullptr && row.layout == QLatin1String("-")))
                fail(row, QStringLiteral("in layout %1").arg(nameOrClass(holder)));
            else if (holder != nullptr)
                checkPlace(row, holder, index);
        }
        checkWidgetProperties(row, widget);
        checkTexts(row, widget);
    }

    void checkWidgetProperties(const ManifestRow& row, QWidget* widget)
    {
        // Collects the keys the row mentions. The second half of this method demands the class's
        // default for what is not in these sets, so a key that is handled but not recorded would
        // be reported as an unwanted change.
        QSet<QString> given;
        QSet<QString> dynamicGiven;
        for (const ManifestEntry& entry : row.properties) {
            given.insert(entry.key);
            const QString& key = entry.key;
            const QString& value = entry.value;
            // Four characters are cut off, so "dyn:logarithmicSlider" reads the property
            // "logarithmicSlider". Values are compared as text, where a bool reads "true" or
            // "false". An invalid value means the property was not set.
            if (key.startsWith(QLatin1String("dyn:"))) {
                const QByteArray name = key.mid(4).toLatin1();
                dynamicGiven.insert(key.mid(4));
                const QVariant actual = widget->property(name.constData());
                if (!actual.isValid() || actual.toString() != value)
                    fail(row, QStringLiteral("dynamic property %1 is '%2'").arg(key.mid(4), actual.toString()));
            } else if (key == QLatin1String("hidden")) {
                // The window is not shown during this check, so isVisible() would be false for the
                // whole form. The explicit mark is what tells a hidden control apart.
                if (explicitlyHidden(widget) != (value == QLatin1String("true")))
                    fail(row, QStringLiteral("hidden is %1").arg(explicitlyHidden(widget)));
            } else if (key == QLatin1String("enabled")) {
                // The fault is when both sides agree: disabled although the row says "true", or
                // enabled although it says otherwise. An enabled widget with "true" gives false ==
                // true, so nothing is reported.
                if (widget->testAttribute(Qt::WA_Disabled) == (value == QLatin1String("true")))
                    fail(row, QStringLiteral("enabled is %1").arg(widget->isEnabled()));
            } else if (key == QLatin1String("sizePolicy")) {
                // Horizontal before vertical, as in "Expanding/Fixed". If one half is missing,
                // value() gives an empty name, which policyValue turns into a policy that matches
                // nothing.
                const QStringList policies = value.split(QLatin1Char('/'));
                if (widget->sizePolicy().horizontalPolicy() != policyValue(policies.value(0)) ||
                    widget->sizePolicy().verticalPolicy() != policyValue(policies.value(1)))
                    fail(row, QStringLiteral("size policy differs"));
            } else if (key == QLatin1String("buddy")) {
                auto* label = qobject_cast<QLabel*>(widget);
                if (label == nullptr || nameOrClass(label->buddy()) != value)
                    fail(row, QStringLiteral("buddy %1").arg(label ? nameOrClass(label->buddy()) : QString()));
            } else if (key == QLatin1String("font.bold")) {
                // The resolve mask records which font attributes were set on the widget itself.
                // Requiring the weight bit alone catches a form that also changes, say, the size.
                if (!widget->font().bold() || widget->font().resolveMask() != QFont::WeightResolved)
                    fail(row, QStringLiteral("font sets more or less than bold"));
            } else if (key == QLatin1String("picture")) {
                auto* label = qobject_cast<RotatedImageLabel*>(widget);
                // A wrong path loads as a null image, and two null images are equal, so the null
                // test is needed to keep a misspelt path from matching a label without a picture.
                const QImage expected = QPixmap(value).toImage();
                if (label == nullptr || expected.isNull() || label->sourcePixmap().toImage() != expected)
                    fail(row, QStringLiteral("picture is not %1").arg(value));
            } else if (key == QLatin1String("toolTipMode")) {
                auto* label = qobject_cast<ElidedLabel*>(widget);
                if (label == nullptr || showsToolTipsLiterally(label) != (value == QLatin1String("1")))
                    fail(row, QStringLiteral("tooltip mode is not %1").arg(value));
            } else if (key == QLatin1String("actions")) {
                if (widget->actions().size() != value.toInt())
                    fail(row, QStringLiteral("%1 actions").arg(widget->actions().size()));
            } else if (key == QLatin1String("geometry")) {
                const QList<int> g = intList(value);
                // The count is tested first because the four numbers are indexed right after it.
                if (g.size() != 4 || widget->geometry() != QRect(g[0], g[1], g[2], g[3]))
                    fail(row, QStringLiteral("geometry differs"));
            } else {
                // Keys without special handling above are Qt properties of the widget, looked up
                // by name. Inherited ones are found too.
                const int index = widget->metaObject()->indexOfProperty(key.toLatin1().constData());
                if (index < 0) {
                    fail(row, QStringLiteral("has no property %1").arg(key));
                    continue;
                }
                const QMetaProperty property = widget->metaObject()->property(index);
                const QVariant actual = property.read(widget);
                if (!propertyMatches(property, actual, value))
                    fail(row, QStringLiteral("%1 is %2, not %3").arg(key, shown(actual), value));
            }
        }
        // Texts count as given so that the comparison with defaults skips them; checkTexts
        // compares them. A tab title belongs to the tab widget and is no property of the page, so
        // an empty name, which matches no property, is entered instead.
        for (const ManifestEntry& entry : row.texts)
            given.insert(entry.key == QLatin1String("tabTitle") ? QString() : entry.key);

        // Everything the row does not give keeps the class's default.
        if (!given.contains(QStringLiteral("hidden")) && !row.place.startsWith(QLatin1String("tab")) &&
            explicitlyHidden(widget))
            fail(row, QStringLiteral("is hidden"));
        // "enabled" is left out of the general comparison of defaults, so a control that is
        // disabled without its row saying so has to be caught here.
        if (!given.contains(QStringLiteral("enabled")) && widget->testAttribute(Qt::WA_Disabled))
            fail(row, QStringLiteral("is disabled"));
        // A mask of 0 means the widget takes its whole font from its surroundings.
        if (!given.contains(QStringLiteral("font.bold")) && widget->font().resolveMask() != 0)
            fail(row, QStringLiteral("sets a font"));
        if (auto* label = qobject_cast<QLabel*>(widget); label && !given.contains(QStringLiteral("buddy")) && label->buddy())
            fail(row, QStringLiteral("has buddy %1").arg(nameOrClass(label->buddy())));

        // The fresh object gets the row's own properties too, so what they imply (a label that
        // opens links tracks the mouse) is not counted as a change.
        // It is a child widget like the form's own: a window would take its layout's minimum size.
        QWidget host;
        // The lookup cannot be null here, since checkWidget leaves before this call when the class
        // is unknown. The host owns the fresh widget and deletes it at the end of the method.
        QWidget* fresh = classNamed(row.className)->make(&host);
        QList<ManifestEntry> ownValues = row.properties;
        for (const ManifestEntry& text : row.texts) {
            if (text.key != QLatin1String("tabTitle"))
                ownValues.append(text);
        }
        // Values are written in the row's order, properties before texts. Keys that name no Qt
        // property, such as "buddy" or those starting with "dyn:", have no index and are passed
        // over.
        for (const ManifestEntry& entry : ownValues) {
            const int index = fresh->metaObject()->indexOfProperty(entry.key.toLatin1().constData());
            if (index >= 0)
                writeProperty(fresh, fresh->metaObject()->property(index), entry.value);
        }
        // A hosted view may mark itself (the playback panel keeps itself out of the settings);
        // only what differs from a fresh object of its class is the form's doing.
        for (const QByteArray& name : widget->dynamicPropertyNames()) {
            // Names starting with "_q_" are Qt's internal marks and not the form's.
            if (!name.startsWith("_q_") && !dynamicGiven.contains(QString::fromLatin1(name)) &&
                !sameValue(widget->property(name.constData()), fresh->property(name.constData())))
                fail(row, QStringLiteral("carries dynamic property %1").arg(QString::fromLatin1(name)));
        }
        // Goes through inherited properties as well, so a changed minimum size is noticed on every
        // class. If the form turned on word wrap for a label and the row did not say so, the
        // message would be "wordWrap is true, default false".
        const QMetaObject* meta = widget->metaObject();
        for (int i = 0; i < meta->propertyCount(); ++i) {
            const QMetaProperty property = meta->property(i);
            const QString name = QString::fromLatin1(property.name());
            if (given.contains(name) || !comparedAsDefault(property))
                continue;
            const QVariant actual = property.read(widget);
            const QVariant expected = property.read(fresh);
            if (!sameValue(actual, expected))
                fail(row, QStringLiteral("%1 is %2, default %3").arg(name, shown(actual), shown(expected)));
        }
    }

    // Compares the texts exactly as stored, so a mnemonic's "&" and a doubled "&&" have to stand
    // in the manifest too.
    void checkTexts(const ManifestRow& row, QWidget* widget)
    {
        for (const ManifestEntry& entry : row.texts) {
            const QString expected = resolvedText(entry.value);
            if (entry.key == QLatin1String("tabTitle")) {
                const QString actual = built_.form.tabWidget->tabText(built_.form.tabWidget->indexOf(widget));
                if (actual != expected)
                    fail(row, QStringLiteral("tab title '%1'").arg(actual));
                continue;
            }
            const QVariant actual = widget->property(entry.key.toLatin1().constData());
            if (!actual.isValid() || actual.toString() != expected)
                fail(row, QStringLiteral("%1 '%2'").arg(entry.key, actual.toString()));
        }
    }

    // Checks class, owner, place, spacing, margins and stretch. Layout defaults depend on the
    // style and on where the layout sits, so they are read from a fresh layout and not written
    // here as numbers.
    void checkLayout(const ManifestRow& row)
    {
        QLayout* layout = layoutNamed(row.name);
        if (layout == nullptr) {
            fail(row, QStringLiteral("missing from the form"));
            return;
        }
        if (QString::fromLatin1(layout->metaObject()->className()) != row.className)
            fail(row, QStringLiteral("class %1").arg(QString::fromLatin1(layout->metaObject()->className())));
        // For a nested layout this is the widget that the outermost layout belongs to, so the
        // row's parent is a widget in either case.
        QWidget* owner = layout->parentWidget();
        if (owner != nullptr && owner->objectName().startsWith(QLatin1String("qt_")))
            owner = namedParent(owner);
        if (nameOrClass(owner) != row.parent)
            fail(row, QStringLiteral("belongs to %1").arg(nameOrClass(owner)));
        // A nested layout has the outer layout as its object parent, while a top-level one has a
        // widget there, which makes this cast null. So outer tells the two cases apart here and
        // when the fresh layout is built below.
        auto* outer = qobject_cast<QLayout*>(layout->parent());
        if (nameOrClass(outer) != row.layout && !(outer == nullptr && row.layout == QLatin1String("-")))
            fail(row, QStringLiteral("in layout %1").arg(nameOrClass(outer)));
        else if (outer != nullptr)
            checkPlace(row, outer, outer->indexOf(layout));

        // A fresh layout of the same class in the same situation (on a child widget, top-level
        // or nested) gives the defaults.
        QWidget window;
        QWidget host(&window);
        QLayout* fresh = nullptr;
        auto* hostLayout = outer != nullptr ? new QVBoxLayout(&host) : nullptr;
        if (row.className == QLatin1String("QGridLayout"))
            fresh = hostLayout ? new QGridLayout : new QGridLayout(&host);
        else if (row.className == QLatin1String("QHBoxLayout"))
            fresh = hostLayout ? new QHBoxLayout : new QHBoxLayout(&host);
        else
            fresh = hostLayout ? new QVBoxLayout : new QVBoxLayout(&host);
        // Must come before the defaults are read: a nested layout has no margins of its own by
        // default, while a top-level one takes them from the style, and Qt decides by the parent
        // at the time of asking.
        if (hostLayout != nullptr)
            hostLayout->addLayout(fresh);

        const auto given = [&](const char* key) { return row.property(QString::fromLatin1(key)); };
        const int spacing = given("spacing") ? given("spacing")->toInt() : fresh->spacing();
        if (layout->spacing() != spacing)
            fail(row, QStringLiteral("spacing %1").arg(layout->spacing()));

        // A negative side stands for the default. With a fresh layout's margins at 9, "0,-1,0,-1"
        // becomes 0, 9, 0, 9, and a row without the key becomes four times 9.
        QList<int> margins = given("contentsMargins") ? intList(*given("contentsMargins")) : QList<int>{-1, -1, -1, -1};
        const QMargins freshMargins = fresh->contentsMargins();
        const int freshSides[] = {freshMargins.left(), freshMargins.top(), freshMargins.right(), freshMargins.bottom()};
        for (int side = 0; side < 4 && side < margins.size(); ++side) {
            if (margins[side] < 0)
                margins[side] = freshSides[side];
        }
        const QMargins actualMargins = layout->contentsMargins();
        // The count comes first, so a list that does not hold four numbers is reported and not
        // indexed.
        if (margins.size() != 4 ||
            actualMargins != QMargins(margins[0], margins[1], margins[2], margins[3]))
            fail(row, QStringLiteral("margins %1,%2,%3,%4")
                          .arg(actualMargins.left())
                          .arg(actualMargins.top())
                          .arg(actualMargins.right())
                          .arg(actualMargins.bottom()));

        // Lets a row leave out trailing zeros: "1" for a box of three items becomes 1, 0, 0. A
        // list longer than the layout keeps its length and so fails the comparison, instead of
        // being cut down until it fits.
        const auto padded = [](QList<int> values, int count) {
            values.resize(qMax(count, static_cast<int>(values.size())), 0);
            return values;
        };
        // Spacers and nested layouts are items too, so they take a position in the stretch list
        // just as widgets do.
        if (auto* box = qobject_cast<QBoxLayout*>(layout)) {
            QList<int> actual;
            for (int i = 0; i < box->count(); ++i)
                actual.append(box->stretch(i));
            if (actual != padded(given("stretch") ? intList(*given("stretch")) : QList<int>{}, box->count()))
                fail(row, QStringLiteral("item stretch differs"));
        }
        if (auto* grid = qobject_cast<QGridLayout*>(layout)) {
            QList<int> columnStretch, rowStretch, columnWidth;
            for (int c = 0; c < grid->columnCount(); ++c) {
                columnStretch.append(grid->columnStretch(c));
                columnWidth.append(grid->columnMinimumWidth(c));
            }
            for (int r = 0; r < grid->rowCount(); ++r)
                rowStretch.append(grid->rowStretch(r));
            const auto listed = [&](const char* key, int count) {
                return padded(given(key) ? intList(*given(key)) : QList<int>{}, count);
            };
            if (columnStretch != listed("columnStretch", grid->columnCount()))
                fail(row, QStringLiteral("column stretch differs"));
            if (rowStretch != listed("rowStretch", grid->rowCount()))
                fail(row, QStringLiteral("row stretch differs"));
            if (columnWidth != listed("columnMinimumWidth", grid->columnCount()))
                fail(row, QStringLiteral("column minimum widths differ"));
            // The stretch and width lists are padded to the grid's actual size, so they would not
            // show an extra empty column or row. A row that cares about this gives the count
            // itself.
            if (given("columnCount") && grid->columnCount() != given("columnCount")->toInt())
                fail(row, QStringLiteral("%1 columns").arg(grid->columnCount()));
            if (given("rowCount") && grid->rowCount() != given("rowCount")->toInt())
                fail(row, QStringLiteral("%1 rows").arg(grid->rowCount()));
        }
    }

    // The spacer the row describes: found by its layout and place.
    QLayoutItem* spacerAt(const ManifestRow& row, int* index) const
    {
        // Spacers are not QObjects and carry no name in Qt, so they cannot be searched for as
        // widgets and layouts are.
        QLayout* layout = layoutNamed(row.layout);
        const auto place = parsePlace(row.place);
        if (layout == nullptr || !place)
            return nullptr;
        if (place->kind == ManifestPlace::Kind::Box) {
            *index = place->index;
            // Null if the index is past the end. The item may also turn out to be a widget, so the
            // caller still has to ask for its spacerItem().
            return layout->itemAt(place->index);
        }
        auto* grid = qobject_cast<QGridLayout*>(layout);
        for (int i = 0; grid != nullptr && i < grid->count(); ++i) {
            int r = -1, c = -1, rs = -1, cs = -1;
            grid->getItemPosition(i, &r, &c, &rs, &cs);
            // Widgets in the same cell are passed over, since a cell may hold more than one item.
            if (grid->itemAt(i)->spacerItem() != nullptr && r == place->row && c == place->column) {
                *index = i;
                return grid->itemAt(i);
            }
        }
        return nullptr;
    }

    // Compares the size hint and both policies. A policy missing from the row turns into a value
    // that no spacer has, so it is reported and not ignored.
    void checkSpacer(const ManifestRow& row)
    {
        int index = -1;
        QLayoutItem* item = spacerAt(row, &index);
        QSpacerItem* spacer = item ? item->spacerItem() : nullptr;
        if (spacer == nullptr) {
            fail(row, QStringLiteral("no spacer at %1 in %2").arg(row.place, row.layout));
            return;
        }
        const QSize size = sizeValue(row.property(QStringLiteral("size")).value_or(QString()));
        const QSizePolicy policy = spacer->sizePolicy();
        if (spacer->sizeHint() != size ||
            policy.horizontalPolicy() != policyValue(row.property(QStringLiteral("hPolicy")).value_or(QString())) ||
            policy.verticalPolicy() != policyValue(row.property(QStringLiteral("vPolicy")).value_or(QString())))
            fail(row, QStringLiteral("spacer at %1 in %2 differs").arg(row.place, row.layout));
        const auto place = parsePlace(row.place);
        if (place && place->kind == ManifestPlace::Kind::Cell) {
            // Not null here: for a cell place, spacerAt has found the item in this same grid.
            auto* grid = qobject_cast<QGridLayout*>(layoutNamed(row.layout));
            int r = -1, c = -1, rs = -1, cs = -1;
            grid->getItemPosition(index, &r, &c, &rs, &cs);
            // Spacers are expected to fill one cell without alignment; spans or alignment given in
            // the row's place are not looked at.
            if (rs != 1 || cs != 1 || item->alignment() != 0)
                fail(row, QStringLiteral("spacer at %1 spans or aligns").arg(row.place));
        }
    }

    // Siblings in creation order: where two share a cell, the later one lies on top.
    void checkCreationOrder()
    {
        // The widget names under each parent, in the order of the manifest's rows. That order is
        // therefore part of what the manifest states, and sorting its rows would make this check
        // fail.
        std::map<QString, QStringList> listed;
        for (const ManifestRow& row : manifest_.rows) {
            if (row.isWidget())
                listed[row.parent].append(row.name);
        }
        for (const auto& [parent, names] : listed) {
            QWidget* parentWidget = parent == kWindowName ? built_.window.get() : built_.widget(parent);
            if (parentWidget == nullptr)
                continue;
            if (qobject_cast<QTabWidget*>(parentWidget) != nullptr || qobject_cast<QScrollArea*>(parentWidget) != nullptr)
                continue; // pages: their order is the tab order; a scroll area holds one
            QStringList actual;
            for (const QObject* child : parentWidget->children()) {
                // children() keeps the order in which children were added. Names that no row lists
                // under this parent are left out, so layouts and Qt's helpers do not disturb the
                // comparison.
                if (names.contains(child->objectName()))
                    actual.append(child->objectName());
            }
            if (actual != names)
                failures_.append(QStringLiteral("children of %1 in creation order: %2").arg(parent, actual.join(u' ')));
        }
    }

    // A spacer has no creation order that could be read, so its index in the layout is used. The
    // indexes must rise strictly in row order: 3, 7 passes, while 7, 3 fails, and so does 3, 3,
    // where two rows describe the same spacer.
    void checkSpacerOrder()
    {
        std::map<QString, QList<int>> indexes;
        for (const ManifestRow& row : manifest_.rows) {
            int index = -1;
            if (row.isSpacer() && spacerAt(row, &index) != nullptr)
                indexes[row.layout].append(index);
        }
        for (const auto& [layout, order] : indexes) {
            for (qsizetype i = 1; i < order.size(); ++i) {
                if (order[i] <= order[i - 1])
                    failures_.append(QStringLiteral("spacers of %1 are not in creation order").arg(layout));
            }
        }
    }

    // Every named widget and layout that the form puts in its containers has a row.
    void checkNothingUnlisted()
    {
        // The containers are the parents that the rows name. A widget that no row names as a
        // parent is not looked into, so the inner parts of a hosted view or a spin box need no
        // rows.
        QSet<QString> containers;
        QSet<QString> listed;
        for (const ManifestRow& row : manifest_.rows) {
            containers.insert(row.parent);
            listed.insert(row.name);
        }
        containers.remove(kWindowName);
        // Goes down into nested layouts but not into child widgets; a child widget that is itself
        // a container gets its own visit from the loop below.
        const std::function<void(const QObject*, const QString&)> visit = [&](const QObject* object, const QString& in) {
            for (const QObject* child : object->children()) {
                if (!child->isWidgetType() && qobject_cast<const QLayout*>(child) == nullptr)
                    continue;
                const QString name = child->objectName();
                if (name.startsWith(QLatin1String("qt_")))
                    continue;
                if (name.isEmpty())
                    failures_.append(QStringLiteral("an unnamed %1 in %2").arg(
                        QString::fromLatin1(child->metaObject()->className()), in));
                else if (!listed.contains(name))
                    failures_.append(QStringLiteral("%1 (in %2) is not in the manifest").arg(name, in));
                if (qobject_cast<const QLayout*>(child) != nullptr)
                    visit(child, name);
            }
        };
        for (const QString& container : containers) {
            const QWidget* widget = built_.widget(container);
            if (widget == nullptr)
                continue;
            // The pages hang below the tab widget's internal stack, which visit would skip for its
            // "qt_" name, so they are read through the tab widget.
            if (auto* tabs = qobject_cast<const QTabWidget*>(widget)) {
                for (int i = 0; i < tabs->count(); ++i) {
                    if (!listed.contains(tabs->widget(i)->objectName()))
                        failures_.append(QStringLiteral("page %1 (%2) is not in the manifest")
                                             .arg(i)
                                             .arg(nameOrClass(tabs->widget(i))));
                }
                continue;
            }
            visit(widget, container);
        }
    }

    const BuiltForm& built_;
    const FormManifest& manifest_;
    QStringList failures_;
};

TEST(MainWindowForm, MatchesEveryRowOfTheManifest)
{
    ASSERT_TRUE(manifest().error.isEmpty()) << manifest().error.toStdString();
    // A floor against a manifest that was cut short. With no rows there would be nothing to check
    // and no containers to search, and the test would pass without having compared anything.
    ASSERT_GT(manifest().rows.size(), 250);
    BuiltForm built;
    const QStringList failures = ManifestCheck(built, manifest()).run();
    for (const QString& failure : failures)
        ADD_FAILURE() << failure.toStdString();
}

// Tests the check itself, with one fault for each direction: a row without a widget and a widget
// without a row.
TEST(MainWindowForm, ManifestCheckNamesAMissingRowAndAnUnlistedObject)
{
    FormManifest edited = manifest();
    ASSERT_TRUE(edited.error.isEmpty());
    // Taken as a copy, since the append below may move the rows in memory. The ghost keeps the
    // class, parent and line of a real row, so its name is what is wrong with it.
    ManifestRow ghost = *edited.row(QStringLiteral("calibratePushButton"));
    ghost.name = QStringLiteral("ghostPushButton");
    edited.rows.append(ghost);
    edited.rows.removeIf([](const ManifestRow& row) { return row.name == QLatin1String("testFfbDevicePushButton"); });

    BuiltForm built;
    const QString failures = ManifestCheck(built, edited).run().join(u'\n');
    EXPECT_TRUE(failures.contains(QStringLiteral("ghostPushButton (line"))) << failures.toStdString();
    EXPECT_TRUE(failures.contains(QStringLiteral("missing from the form"))) << failures.toStdString();
    EXPECT_TRUE(failures.contains(QStringLiteral("testFfbDevicePushButton (in ffbTab) is not in the manifest")))
        << failures.toStdString();
}

TEST(MainWindowForm, FrameRightAfterTheBuild)
{
    for (const QString& given : {QString(), QStringLiteral("AlreadyNamed")}) {
        BuiltForm built(given);
        EXPECT_EQ(built.window->objectName(), given.isEmpty() ? QStringLiteral("VantorelMainWindow") : given);
        EXPECT_EQ(built.window->size(), QSize(1094, 1037));
        EXPECT_TRUE(built.window->windowTitle().isEmpty());
        EXPECT_TRUE(built.window->windowIcon().isNull());
    }

    BuiltForm built;
    MainWindowForm& form = built.form;
    EXPECT_EQ(built.window->centralWidget(), form.centralwidget);
    EXPECT_EQ(built.window->menuBar(), form.menubar);
    EXPECT_EQ(built.window->statusBar(), form.statusbar);
    EXPECT_EQ(form.menubar->geometry(), QRect(0, 0, 1094, 33));
    EXPECT_TRUE(form.menubar->actions().isEmpty());
    EXPECT_EQ(form.statusbar->styleSheet(), QStringLiteral("QStatusBar::item { border: none; }"));
    EXPECT_EQ(form.tabWidget->count(), 9);
    EXPECT_EQ(form.tabWidget->currentWidget(), form.ffbTab);

    int checked = 0;
    // Counts the checked switches in the group, so a default that flips is noticed even where the
    // switch is not named below.
    for (QCheckBox* box : form.enableDisablePipeline->findChildren<QCheckBox*>())
        checked += box->isChecked() ? 1 : 0;
    EXPECT_EQ(checked, 7);
    EXPECT_FALSE(form.enableSlewRateCheckBox->isChecked());
    EXPECT_FALSE(form.enableLUTCheckBox->isChecked());
    EXPECT_FALSE(form.enableLUTCheckBox->isEnabled());
}

// Records every text the form asks the translator for.
class RecordingTranslator : public QTranslator
{
public:
    struct Request
    {
        QString context;
        QString text;
        bool disambiguated = false;
        // -1 is what Qt passes for a text without a plural count.
        int n = -1;
    };

    // Returning a null string means "no translation", so the form keeps its source texts and they
    // can still be compared. The base method is const, which is why the list of requests is
    // mutable.
    QString translate(const char* context, const char* sourceText, const char* disambiguation, int n) const override
    {
        requests.append({QString::fromUtf8(context), QString::fromUtf8(sourceText), disambiguation != nullptr, n});
        return {};
    }
    // No translation file is loaded, so the base class would call this translator empty, and
    // installTranslator returns false for an empty one.
    bool isEmpty() const override { return false; }

    mutable QList<Request> requests;
};

TEST(MainWindowForm, EveryTextGoesThroughTheTranslatorInTheWindowContext)
{
    RecordingTranslator translator;
    // Installed around the build alone, so that the requests recorded are those made while the
    // form is set up.
    QCoreApplication::installTranslator(&translator);
    BuiltForm built;
    QCoreApplication::removeTranslator(&translator);

    QSet<QString> requested;
    for (const RecordingTranslator::Request& request : translator.requests) {
        // Widgets of Qt or hosted views may ask in their own context; those texts are not the
        // form's.
        if (request.context != QLatin1String("VantorelMainWindow"))
            continue;
        requested.insert(request.text);
        EXPECT_FALSE(request.disambiguated) << request.text.toStdString();
        EXPECT_EQ(request.n, -1) << request.text.toStdString();
    }

    QSet<QString> tableTexts;
    for (const ManifestRow& row : manifest().rows) {
        for (const ManifestEntry& text : row.texts) {
            // The support text is left out because the translator sees it before the addresses are
            // filled in, so the finished text would not be found among the requests.
            if (!text.value.isEmpty() && text.value != QLatin1String("@supportInfo"))
                tableTexts.insert(resolvedText(text.value));
        }
    }
    for (const QString& text : tableTexts)
        EXPECT_TRUE(requested.contains(text)) << "not translated: " << text.toStdString();

    // The support help text is one document with the addresses filled in afterwards.
    QStringList others;
    for (const QString& text : requested) {
        if (!tableTexts.contains(text))
            others.append(text);
    }
    // The reverse direction: one requested text may be missing from the manifest, and it has to be
    // the support text. A fatal check, because front() needs an entry.
    ASSERT_EQ(others.size(), 1) << others.join(u'\n').toStdString();
    EXPECT_TRUE(others.front().contains(QStringLiteral("Become a Supporter on ")));
    EXPECT_EQ(built.form.supportInfoLabel->text(), support_contact::supportInfoHtml());
}

TEST(MainWindowForm, DoubledAmpersandsInTabTitlesShowAsOne)
{
    BuiltForm built;
    QTabWidget* tabs = built.form.tabWidget;
    const std::pair<int, const char*> titles[] = {
        {1, "Under/Over Steer & Crash Protection"},
        {2, "Slew Rate & Extra Effects"},
    };
    // tabText() returns the title with its "&&", so the title as a user meets it is read through
    // the accessibility interface, which gives it with a single "&".
    QAccessibleInterface* tabBar = QAccessible::queryAccessibleInterface(tabs->tabBar());
    ASSERT_NE(tabBar, nullptr);
    for (const auto& [index, shownTitle] : titles) {
        // A lone "&" would turn the next character into a shortcut; a doubled one stands for the
        // character itself and gives no mnemonic.
        EXPECT_TRUE(QKeySequence::mnemonic(tabs->tabText(index)).isEmpty()) << "no mnemonic";
        ASSERT_NE(tabBar->child(index), nullptr);
        EXPECT_EQ(tabBar->child(index)->text(QAccessible::Name), QString::fromUtf8(shownTitle));
    }
}

TEST(MainWindowForm, SupportTextLinksTheFourAddresses)
{
    BuiltForm built;
    QTextDocument document;
    // The HTML is parsed the way Qt reads rich text, so the test looks at the resulting links and
    // formats and does not depend on how the markup is written.
    document.setHtml(built.form.supportInfoLabel->text());
    EXPECT_TRUE(document.toPlainText().startsWith(QStringLiteral("Visit ")));
    EXPECT_TRUE(document.toPlainText().contains(QStringLiteral("Reach us through our contact form, or email ")));
    EXPECT_TRUE(document.toPlainText().contains(QStringLiteral("Become a Supporter on ")));
    EXPECT_EQ(document.firstBlock().blockFormat().alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);

    QList<std::pair<QString, QString>> links; // href, shown text
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        // A fragment is a run of text with one format, so each link comes out with its address and
        // shown words together.
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const QTextCharFormat format = fragment.charFormat();
            if (!format.isAnchor())
                continue;
            links.append({format.anchorHref(), fragment.text()});
            EXPECT_TRUE(format.fontUnderline()) << fragment.text().toStdString();
            EXPECT_EQ(format.foreground().color(), QColor(QStringLiteral("#2980b9")));
        }
    }
    using namespace support_contact;
    const QList<std::pair<QString, QString>> expected = {
        {QString::fromLatin1(kWebsiteUrl), QString::fromLatin1(kWebsiteText)},
        {QString::fromLatin1(kContactUrl), QStringLiteral("contact form")},
        {QStringLiteral("mailto:") + QString::fromLatin1(kSupportEmail), QString::fromLatin1(kSupportEmail)},
        {QString::fromLatin1(kDonationPageUrl), QString::fromLatin1(kSupporterText)},
    };
    // Compares the whole list, so a fifth link or a changed order fails as well.
    EXPECT_EQ(links, expected);
}

// The named form widget that owns a focus target (a spin box's editor, the tab bar).
QString ownerName(QWidget* widget, const QSet<QString>& names)
{
    // Starts with the widget itself and climbs, so a listed control that takes the focus directly
    // is found at once. Gives an empty name if nothing on the way up is listed; withoutRepeats
    // drops those.
    for (QWidget* w = widget; w != nullptr; w = w->parentWidget()) {
        if (names.contains(w->objectName()))
            return w->objectName();
    }
    return {};
}

// Merges neighbouring repeats and drops empty names: a, a, "", a, b, a becomes a, b, a. The later
// return to "a" is kept, so a control that is reached twice stays visible to the tests.
QStringList withoutRepeats(const QStringList& names)
{
    QStringList out;
    for (const QString& name : names) {
        if (!name.isEmpty() && (out.isEmpty() || out.back() != name))
            out.append(name);
    }
    return out;
}

TEST(MainWindowForm, FocusChainRunsInTheListedOrder)
{
    const QStringList chain = manifest().focusChain;
    // The number of stops is fixed here, so a control added to the focus chain needs this count
    // changed along with the manifest.
    ASSERT_EQ(chain.size(), 127);
    const QSet<QString> names(chain.begin(), chain.end());
    BuiltForm built;
    QWidget* first = built.widget(chain.front());
    ASSERT_NE(first, nullptr);

    QStringList walked;
    QWidget* widget = first;
    // The walk follows Qt's focus ring on a window that was not shown, so hidden controls and
    // those on other pages are included. The body runs before the test because the walk starts on
    // the widget it also ends at; the size limit stops a walk that does not come back.
    do {
        // Only what Tab can land on: labels and a line edit's icon buttons take no focus.
        if ((widget->focusPolicy() & Qt::TabFocus) == Qt::TabFocus)
            walked.append(ownerName(widget, names));
        widget = widget->nextInFocusChain();
    } while (widget != first && walked.size() < 10000);
    // A listed control can come up again later, when another part of it has its own place in the
    // ring. Only its first appearance is held against the manifest.
    QStringList firstVisits;
    for (const QString& name : withoutRepeats(walked)) {
        if (!firstVisits.contains(name))
            firstVisits.append(name);
    }
    EXPECT_EQ(firstVisits.join(u' ').toStdString(), chain.join(u' ').toStdString());
}

// Real key presses need an active window with a focus widget, so this fixture shows the form and
// waits. If the window does not become active, the fatal check in SetUp keeps the test body from
// running.
class ShownForm : public ::testing::Test
{
protected:
    void SetUp() override
    {
        built.window->show();
        built.window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(built.window.get()));
    }

    // Presses Tab from the first switch until focus comes back to it; the owners in order.
    QStringList tabbedThrough()
    {
        const QStringList chain = manifest().focusChain;
        const QSet<QString> names(chain.begin(), chain.end());
        QWidget* first = built.widget(chain.front());
        first->setFocus(Qt::TabFocusReason);
        QStringList visited;
        // The limit ends the loop when the focus is caught somewhere and does not return to the
        // first control.
        for (int presses = 0; presses < 400; ++presses) {
            // The focus widget is asked for again at each press, since the previous Tab has moved
            // it.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            const QString owner = ownerName(QApplication::focusWidget(), names);
            if (owner == chain.front())
                break;
            visited.append(owner);
        }
        return withoutRepeats(visited);
    }

    // The listed controls that Tab can reach as the window stands.
    QStringList reachable() const
    {
        QStringList names;
        for (const QString& name : manifest().focusChain) {
            QWidget* widget = built.widget(name);
            // The first control is left out because tabbedThrough stops on reaching it and does
            // not record it. Controls on pages that are not current are not visible, so they drop
            // out here.
            if (name != manifest().focusChain.front() && widget->isVisible() && widget->isEnabled())
                names.append(name);
        }
        return names;
    }

    BuiltForm built;
};

TEST_F(ShownForm, TabSkipsHiddenDisabledAndOtherPagesControls)
{
    struct Case
    {
        QWidget* page;
        // Names that must not be reached. They are spelt out because the other comparison takes
        // visibility from the form itself: a control shown by mistake would be in both lists there
        // and go unnoticed.
        QStringList absent;
    };
    MainWindowForm& form = built.form;
    const Case cases[] = {
        {form.ffbTab, {"enableLUTCheckBox", "underOverLinkCheckBox", "useAutomaticLMUFolderPushButton"}},
        {form.extraEffectsTab,
         {"enableLUTCheckBox", "gearJoltIntensityDoubleSpinBox", "lateralSlipFrequencySpinBox",
          "gyroPrecessionSensitivityHorizontalSlider", "fFBDeviceSelectionComboBox"}},
        {form.ffbDeviceTab, {"ffbDeviceRetryButton", "viewRequiredUpdateButton"}},
        {form.supportTab, {"viewRequiredUpdateButton", "ffbDeviceRetryButton"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page->objectName().toStdString());
        form.tabWidget->setCurrentWidget(c.page);
        const QStringList visited = tabbedThrough();
        QStringList listed;
        for (const QString& name : visited) {
            if (manifest().focusChain.contains(name))
                listed.append(name);
        }
        // Compared as one string each, so order and repeats count, and a failure prints both
        // sequences in full.
        EXPECT_EQ(listed.join(u' ').toStdString(), reachable().join(u' ').toStdString());
        for (const QString& name : c.absent)
            EXPECT_FALSE(visited.contains(name)) << name.toStdString();
    }
    // The tuning page reaches its controls in order after the switches and the tabs.
    form.tabWidget->setCurrentWidget(form.extraEffectsTab);
    const QStringList visited = tabbedThrough();
    EXPECT_GT(visited.indexOf(QStringLiteral("jerkSlewRateHorizontalSlider")),
              visited.indexOf(QStringLiteral("riseSlewRateDoubleSpinBox")));
    EXPECT_LT(visited.indexOf(QStringLiteral("tabWidget")), visited.indexOf(QStringLiteral("advancedSlewParametersPushButton")));
}

// The Settings page scrolls, and its scroll area is no stop of its own: it would show no focus.
TEST_F(ShownForm, TabFromTheTabsEntersTheSettingsPageAtItsFirstControl)
{
    MainWindowForm& form = built.form;
    form.tabWidget->setCurrentWidget(form.settingsScrollArea);
    QTabBar* tabs = form.tabWidget->tabBar();
    tabs->setFocus(Qt::TabFocusReason);
    // Sent to the native window and not to a widget, so Qt itself finds the focus widget that
    // receives the key.
    QTest::keyClick(built.window->windowHandle(), Qt::Key_Tab);
    EXPECT_EQ(nameOrClass(QApplication::focusWidget()).toStdString(), "useAutomaticLMUFolderPushButton");
    // Shift+Tab arrives as its own key, Backtab, with Shift held. Going back must lead straight to
    // the tab bar, which shows that the scroll area is no stop in this direction either.
    QTest::keyClick(built.window->windowHandle(), Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget(), tabs);
}

TEST_F(ShownForm, HiddenControlsStayHiddenOnTheirShownPages)
{
    MainWindowForm& form = built.form;
    // Each page with a control on it that starts hidden. The page is shown and checked first, so
    // that the control being invisible cannot be put down to its page.
    const std::pair<QWidget*, QWidget*> cases[] = {
        {form.debugTab, form.developerPlaybackGroupBox},
        {form.ffbDeviceTab, form.ffbDeviceRetryButton},
        {form.supportTab, form.viewRequiredUpdateButton},
    };
    for (const auto& [page, hidden] : cases) {
        form.tabWidget->setCurrentWidget(page);
        EXPECT_TRUE(page->isVisible());
        EXPECT_FALSE(hidden->isVisible()) << hidden->objectName().toStdString();
    }
    form.tabWidget->setCurrentWidget(form.ffbDeviceTab);
    // Lets pending layout events run, so that the height is the one the page has given the widget.
    QTest::qWait(0);
    EXPECT_GE(form.deviceHealthWidget->height(), 220);
}

TEST(MainWindowForm, ProfileModesAreOneChoiceWithoutAGroup)
{
    BuiltForm built;
    MainWindowForm& form = built.form;
    // The buttons exclude each other because Qt does this for radio buttons with the same parent
    // widget. Moving one of them into another container would break that without an error
    // elsewhere.
    QRadioButton* const modes[] = {form.autoProfileManualRadioButton, form.autoProfileSavedOnlyRadioButton,
                                   form.autoProfileSavedAndNewRadioButton,
                                   form.autoProfileSavedAndNewForCircuitsRadioButton};
    // Each button is clicked in turn, so each is seen switched on by its own click and off by
    // another's.
    for (QRadioButton* chosen : modes) {
        chosen->click();
        for (QRadioButton* mode : modes) {
            EXPECT_EQ(mode->group(), nullptr);
            EXPECT_EQ(mode->isChecked(), mode == chosen) << mode->objectName().toStdString();
        }
    }
}

TEST(MainWindowForm, DataStaleIntervalStepsByFiftyOnceTheWindowGivesItsRange)
{
    BuiltForm built;
    QSpinBox* box = built.form.dataStaleSpinBox;
    EXPECT_EQ(box->minimum(), 0); // the form gives only the step and the suffix
    EXPECT_EQ(box->maximum(), 99);
    // Needed before the value is set: with the default maximum of 99, a value of 100 would be cut
    // to 99. With the wider range, one step goes from 100 to 150.
    box->setRange(30, 2000); // as the window's constructor does
    box->setValue(100);
    box->stepUp();
    EXPECT_EQ(box->value(), 150);
    EXPECT_EQ(box->text(), QStringLiteral("150 ms"));
}

TEST(MainWindowForm, OnlyTheThreeSlewSlidersAreLogarithmic)
{
    BuiltForm built;
    QStringList logarithmic;
    for (const QSlider* slider : built.window->findChildren<QSlider*>()) {
        // Asks whether the property is there, whatever its value, since an unset dynamic property
        // reads as invalid.
        if (slider->property("logarithmicSlider").isValid())
            logarithmic.append(slider->objectName());
    }
    // findChildren follows the object tree, so sorting keeps the result independent of the order
    // in which the sliders are created.
    logarithmic.sort();
    EXPECT_EQ(logarithmic, (QStringList{QStringLiteral("fallSlewRateHorizontalSlider"),
                                        QStringLiteral("jerkSlewRateHorizontalSlider"),
                                        QStringLiteral("riseSlewRateHorizontalSlider")}));
}

TEST(MainWindowForm, HostedViewsAreCreatedAsTheirOwnersExpect)
{
    BuiltForm built;
    MainWindowForm& form = built.form;
    EXPECT_EQ(form.recordingPlaybackPanel->parentWidget(), form.developerPlaybackGroupBox);
    EXPECT_EQ(form.steeringWheelIconLabel->minimumSize(), QSize(128, 128));
    EXPECT_FALSE(form.steeringWheelIconLabel->hasScaledContents());
    EXPECT_EQ(form.understeerDisplayWidget->xMin(), -1.0);
    EXPECT_EQ(form.understeerDisplayWidget->yMax(), 1.0);
    EXPECT_TRUE(form.oversteerDisplayWidget->isGridVisible());
    EXPECT_TRUE(form.settingsEditorWidget->folders().dataRoot.isEmpty());
    EXPECT_TRUE(form.settingsEditorWidget->folders().browseFallback.isEmpty());
    // A picture missing from the compiled resources loads as a null pixmap without an error, so
    // the paths are tried here.
    for (const char* resource : {":/images/wheel.png", ":/images/yellow_dot.png", ":/images/red_dot.png",
                                 ":/images/green_dot.png"})
        EXPECT_FALSE(QPixmap(QString::fromLatin1(resource)).isNull()) << resource;
}

} // namespace
