/*
 * Checks how widgets get their tooltips in two passes that must run in this order. The first puts
 * catalogue texts on the widgets they name, fills in placeholders and returns the resolved texts.
 * The second takes those texts and writes generated ones where a widget still has none. The main
 * test runs a table of small windows through both passes and reads the result afterwards; the
 * others check null and empty input and the helpers that turn names, numbers and captions into
 * readable text.
 */
#include "ui/catalog/auto_tool_tip_helper.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDial>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QToolButton>
#include <QWidget>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace {

using Entries = QList<ControlCatalog::ToolTipEntry>;
// Builds its widgets under the root and answers what the test reads once both passes ran.
using Scene = std::function<std::function<QString()>(QWidget& root)>;

// The parent owns the widget, so everything a scene builds goes away with its root. The object
// name matters, because catalogue entries find widgets by it and generated texts are derived from
// it.
template <typename W>
W* make(QWidget& parent, const char* name)
{
    auto* widget = new W(&parent);
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

// Returns a reader and not the text, because the scene runs before either pass has set a tooltip.
// The widget must still exist when the reader is called.
std::function<QString()> tipOf(const QWidget* widget)
{
    return [widget] { return widget->toolTip(); };
}

ControlCatalog::ToolTipEntry own(const char* name, const char* text)
{
    return {QString::fromLatin1(name), QString::fromUtf8(text), std::nullopt};
}

// An entry that borrows from the control named by the link. Its own text serves when that control
// is not in the window.
ControlCatalog::ToolTipEntry shared(const char* name, const char* linked, const char* text = "")
{
    return {QString::fromLatin1(name), QString::fromUtf8(text), QString::fromLatin1(linked)};
}

TEST(AutoToolTipHelper, CatalogueAndGeneratedTooltipsOfOneWindow)
{
    const struct
    {
        const char* what;
        Entries entries;
        Scene setUp;
        // The tooltip after both passes. Placeholders in capitals that nobody knows are removed
        // with the gap they leave, so "A %FOO% b" becomes "A b", while lower-case ones stay as
        // ordinary text.
        const char* expected;
    } cases[] = {
        {"catalogue range 0 to 100 %",
         {ControlCatalog::toolTipEntryIndex().value(QStringLiteral("blendOrigFFBSpinBox"))},
         [](QWidget& root) {
             // The entry of this case comes from the real catalogue, so the test also notices when
             // its wording or this control's name changes.
             auto* box = make<QSpinBox>(root, "blendOrigFFBSpinBox");
             box->setRange(0, 100);
             return tipOf(box);
         },
         "Mix the game's original force into the result (0 to 100 %). 0 is fully processed, 100 is the game's force."},
        {"decimals trimmed",
         {own("scaleDoubleSpinBox", "From %MIN% to %MAX%%SUFFIX%, now %VALUE%.")},
         [](QWidget& root) {
             auto* box = make<QDoubleSpinBox>(root, "scaleDoubleSpinBox");
             // With two decimals the limits would read 0.50 and 2.00; trailing zeros are dropped,
             // which gives 0.5 and 2. The blanks around the suffix go too, hence "2x".
             box->setDecimals(2);
             box->setRange(0.5, 2.0);
             box->setValue(1.25);
             box->setSuffix(QStringLiteral(" x "));
             return tipOf(box);
         },
         "From 0.5 to 2x, now 1.25."},
        {"slider takes its spin box's text and limits",
         {own("gainSpinBox", "Gain (%MIN% to %MAX%)."), shared("gainSlider", "gainSpinBox")},
         [](QWidget& root) {
             make<QSpinBox>(root, "gainSpinBox")->setRange(1, 50);
             auto* slider = make<QSlider>(root, "gainSlider");
             // A range unlike the spin box's, so the result shows whose limits were used: 1 to 50,
             // and not 0 to 1000.
             slider->setRange(0, 1000);
             return tipOf(slider);
         },
         "Gain (1 to 50)."},
        {"linked control missing: own text against itself",
         {shared("lonelySlider", "missingSpinBox", "Own (%MIN% to %MAX%, page %PAGE_STEP%).")},
         [](QWidget& root) {
             // The linked spin box is not in this window, so the entry's own text is used and
             // filled with the slider's own limits and page step.
             auto* slider = make<QSlider>(root, "lonelySlider");
             slider->setRange(0, 10);
             slider->setPageStep(5);
             return tipOf(slider);
         },
         "Own (0 to 10, page 5)."},
        {"two widgets of one name: expanded against the first",
         {own("twinSpinBox", "%MIN%-%MAX%")},
         [](QWidget& root) {
             auto* first = make<QSpinBox>(root, "twinSpinBox");
             first->setRange(1, 5);
             // The second widget sits one level deeper, so the one directly under the root is
             // found first. Both then show its limits, and the 0 to 9 of the second appears
             // nowhere.
             auto* holder = make<QWidget>(root, "holder");
             auto* second = make<QSpinBox>(*holder, "twinSpinBox");
             second->setRange(0, 9);
             return std::function<QString()>([first, second] { return first->toolTip() + "|" + second->toolTip(); });
         },
         "1-5|1-5"},
        {"unknown upper-case token removed, lower-case kept",
         {own("plainLineEdit", "A %FOO% b %foo% c %LABEL%.")},
         [](QWidget& root) { return tipOf(make<QLineEdit>(root, "plainLineEdit")); },
         "A b %foo% c Plain."},
        {"qt_ names take no catalogue text",
         {own("qt_spinbox", "Catalogue")},
         [](QWidget& root) { return tipOf(make<QSpinBox>(root, "qt_spinbox")); },
         ""},
        {"qt_ button with a visible text",
         {own("qt_button", "Catalogue")},
         [](QWidget& root) {
             // The qt_ prefix bars the catalogue text although an entry matches. The button still
             // gets a generated one, since its visible text, without the mnemonic's ampersand, is
             // enough to name it.
             auto* button = make<QPushButton>(root, "qt_button");
             button->setText(QStringLiteral("&Go"));
             return tipOf(button);
         },
         "Click to trigger \"Go\"."},
        {"check box with a mnemonic",
         {},
         [](QWidget& root) {
             auto* box = make<QCheckBox>(root, "optionCheckBox");
             // The ampersand marks the shortcut letter and is dropped, and the run of spaces
             // shrinks to one.
             box->setText(QStringLiteral("&Fast   mode"));
             return tipOf(box);
         },
         "Toggle the Fast mode option."},
        {"tool button", {}, [](QWidget& root) { return tipOf(make<QToolButton>(root, "menuToolButton")); },
         "Press the tool button."},
        {"dial", {}, [](QWidget& root) { return tipOf(make<QDial>(root, "volumeDial")); },
         "Rotate to adjust the Volume value."},
        {"slider", {}, [](QWidget& root) { return tipOf(make<QSlider>(root, "gainHorizontalSlider")); },
         "Adjust the Gain Horizontal value."},
        {"combo box", {}, [](QWidget& root) { return tipOf(make<QComboBox>(root, "cmbProfileComboBox")); },
         "Choose the Profile option from the list."},
        {"tabs: the page's catalogue text, else the tab text",
         {own("ffbTab", "Page text.")},
         [](QWidget& root) {
             // Three tabs for three sources in order of preference: a catalogue entry for the
             // page's name, the tab's visible text, and the page's object name when the text is
             // empty.
             auto* tabs = make<QTabWidget>(root, "pages");
             auto* catalogued = new QWidget;
             catalogued->setObjectName(QStringLiteral("ffbTab"));
             tabs->addTab(catalogued, QStringLiteral("FFB"));
             // A doubled ampersand shows as a real one on the tab, but the tooltip drops it with
             // the extra space and reads "Under Over Steer".
             tabs->addTab(new QWidget, QStringLiteral("Under && Over  Steer"));
             auto* named = new QWidget;
             named->setObjectName(QStringLiteral("vehicleTab"));
             tabs->addTab(named, QString());
             // The page itself is described by its tab only.
             return std::function<QString()>([tabs, catalogued] {
                 return tabs->tabToolTip(0) + "|" + tabs->tabToolTip(1) + "|" + tabs->tabToolTip(2) + "|"
                     + catalogued->toolTip();
             });
         },
         "Page text.|Switch to the Under Over Steer tab.|Switch to the Vehicle tab.|"},
        {"a tab widget's text goes to its bar",
         {own("tabWidget", "Switch tabs.")},
         [](QWidget& root) {
             auto* tabs = make<QTabWidget>(root, "tabWidget");
             // The old text must be gone afterwards: the catalogue text moves to the bar, and the
             // tab widget itself ends with none.
             tabs->setToolTip(QStringLiteral("old"));
             return std::function<QString()>(
                 [tabs] { return tabs->tabBar()->toolTip() + "|" + tabs->toolTip(); });
         },
         "Switch tabs.|"},
        {"value label takes its caption's text",
         {own("speedLabel", "Speed from telemetry.")},
         [](QWidget& root) {
             // No entry names the value label. Its name leads to the caption's by turning the
             // ending ValLabel into Label, and the caption's text is used for both.
             make<QLabel>(root, "speedLabel");
             return tipOf(make<QLabel>(root, "speedValLabel"));
         },
         "Speed from telemetry."},
        {"label takes its buddy's text",
         {own("gainSpinBox", "Gain.")},
         [](QWidget& root) {
             auto* label = make<QLabel>(root, "gainLabel");
             // An old tooltip on the label does not stop it from taking the text of the control it
             // belongs to.
             label->setToolTip(QStringLiteral("old"));
             label->setBuddy(make<QSpinBox>(root, "gainSpinBox"));
             return tipOf(label);
         },
         "Gain."},
        {"own tooltip kept without a catalogue text",
         {},
         [](QWidget& root) {
             auto* edit = make<QLineEdit>(root, "nameLineEdit");
             // A tooltip set by hand outranks a generated one but, as the next case shows, gives
             // way to a catalogue text.
             edit->setToolTip(QStringLiteral("Mine"));
             return tipOf(edit);
         },
         "Mine"},
        {"own tooltip replaced by a catalogue text",
         {own("nameLineEdit", "Catalogue")},
         [](QWidget& root) {
             auto* edit = make<QLineEdit>(root, "nameLineEdit");
             edit->setToolTip(QStringLiteral("Mine"));
             return tipOf(edit);
         },
         "Catalogue"},
        {"action without text",
         {},
         [](QWidget& root) {
             auto* action = new QAction(&root);
             // With no text to quote, the name is used instead: "saveAction" loses its type ending
             // and becomes "Save".
             action->setObjectName(QStringLiteral("saveAction"));
             return std::function<QString()>([action] { return action->toolTip(); });
         },
         "Trigger the \"Save\" action."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new root for every case keeps names from one scene out of the lookups of the next.
        QWidget root;
        root.setObjectName(QStringLiteral("root"));
        const std::function<QString()> read = c.setUp(root);
        const QHash<QString, QString> resolved = AutoToolTipHelper::applyCatalogToolTips(&root, c.entries);
        // Takes the map from the first pass, so the two must run in this order on the same root.
        AutoToolTipHelper::applyGeneratedToolTips(&root, resolved);
        EXPECT_EQ(read(), QString::fromUtf8(c.expected));
    }
}

TEST(AutoToolTipHelper, NullRootsAndEmptyListsDoNothing)
{
    EXPECT_TRUE(AutoToolTipHelper::applyCatalogToolTips(nullptr, ControlCatalog::toolTipEntries()).isEmpty());
    QWidget root;
    make<QSpinBox>(root, "blendOrigFFBSpinBox");
    // The window holds a widget that the real catalogue names, so the empty result comes from the
    // empty list alone.
    EXPECT_TRUE(AutoToolTipHelper::applyCatalogToolTips(&root, {}).isEmpty());
    // Nothing is returned here; the call only has to come back without touching the null root.
    AutoToolTipHelper::applyGeneratedToolTips(nullptr, {{QStringLiteral("root"), QStringLiteral("Root")}});
    EXPECT_TRUE(AutoToolTipHelper::placeholderValues(nullptr).isEmpty());
    EXPECT_TRUE(AutoToolTipHelper::displayNameOf(nullptr).isEmpty());
    EXPECT_TRUE(AutoToolTipHelper::generatedToolTip(&root, QString()).isEmpty());
}

TEST(AutoToolTipHelper, NamesAndNumbersReadAsAPersonWritesThem)
{
    // Prefixes such as chk and m_ and type endings such as DoubleSpinBox are dropped, a run of
    // capitals like FFB stays together, and digits stand apart. btnPushButton keeps all its words.
    // Names starting with qt_, in either case, give nothing.
    const std::pair<const char*, const char*> names[] = {
        {"blendOrigFFBSpinBox", "Blend Orig FFB"},
        {"label_8", "Label 8"},
        {"overallGainDoubleSpinBox", "Overall Gain"},
        {"chkEnabled", "Enabled"},
        {"m_speed2Value", "Speed 2 Value"},
        {"btnPushButton", "Btn Push Button"},
        {"qt_tabwidget_tabbar", ""},
        {"QT_Thing", ""},
        {"", ""},
    };
    for (const auto& [name, expected] : names)
        EXPECT_EQ(AutoToolTipHelper::humaniseObjectName(QString::fromLatin1(name)), QString::fromLatin1(expected))
            << name;

    // At most six decimals are kept, so 1.23456789 rounds to 1.234568 even when eight are asked
    // for. A negative count acts as zero, turning 2.6 into 3. Only zeros after the point are
    // trimmed, so 100.0 stays 100, and NaN or infinity gives an empty text.
    const struct
    {
        double value;
        int decimals;
        const char* expected;
    } numbers[] = {
        {0.5, 2, "0.5"},
        {2.0, 2, "2"},
        {100.0, 1, "100"},
        {1.23456789, 8, "1.234568"},
        {2.6, -3, "3"},
        {std::nan(""), 2, ""},
        {std::numeric_limits<double>::infinity(), 2, ""},
    };
    for (const auto& n : numbers)
        EXPECT_EQ(AutoToolTipHelper::formatPlaceholderNumber(n.value, n.decimals), QString::fromLatin1(n.expected))
            << n.value;

    // The single ellipsis character becomes three dots, the mnemonic's ampersand goes, and blanks
    // are trimmed at the ends and merged inside.
    EXPECT_EQ(AutoToolTipHelper::cleanDisplayText(QString::fromUtf8("  Save &As\u2026  now ")),
              QStringLiteral("Save As... now"));
    EXPECT_EQ(AutoToolTipHelper::captionLabelName(QStringLiteral("speedValLabel"), QStringLiteral("ValLabel")),
              QStringLiteral("speedLabel"));
    EXPECT_EQ(AutoToolTipHelper::captionLabelName(QStringLiteral("supportTelemetryOptInValueLabel"),
                                                  QStringLiteral("ValueLabel")),
              QStringLiteral("supportTelemetryOptInLabel"));
    // A name that is nothing but the ending has no stem left to build a caption from, so the
    // result is empty and not a bare "Label".
    EXPECT_TRUE(AutoToolTipHelper::captionLabelName(QStringLiteral("ValLabel"), QStringLiteral("ValLabel")).isEmpty());
}

} // namespace
