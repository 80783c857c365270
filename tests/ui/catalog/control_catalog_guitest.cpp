/*
 * Checks the control catalogue as data and then as a source of visible texts. Two tests walk the
 * whole table and the whole tooltip list for counts, id order, unique names and the split into
 * bound and unbound controls; a third pins sample rows. The last builds a small widget tree, lets
 * applyLabels write on it and reads the texts back. The counts are exact, so adding a control
 * means raising them together with the table.
 */
#include "ui/catalog/control_catalog.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <QTabWidget>

#include <gtest/gtest.h>

namespace {

// Walks the table from the front and gives nullptr for an unknown name. The pointer leads into the
// list controls() hands out, so it is good only while that list lives.
const ControlCatalog::Entry* entryNamed(const QString& name)
{
    for (const ControlCatalog::Entry& entry : ControlCatalog::controls()) {
        if (entry.objectName == name)
            return &entry;
    }
    return nullptr;
}

TEST(ControlCatalog, TableHoldsEveryControlOnceInRisingIdOrder)
{
    const QList<ControlCatalog::Entry>& controls = ControlCatalog::controls();
    ASSERT_EQ(controls.size(), 186);
    const QRegularExpression idPattern(QStringLiteral("^C\\d{4}$"));
    QSet<QString> names;
    QString previousId;
    int bound = 0;
    for (const ControlCatalog::Entry& entry : controls) {
        SCOPED_TRACE(entry.objectName.toStdString());
        EXPECT_TRUE(idPattern.match(entry.controlId).hasMatch());
        // Ids are compared as text. With four fixed digits that equals numeric order, C0049 before
        // C0204, and the strict comparison also rules out a repeated id. The first id only has to
        // exceed a null string.
        EXPECT_GT(entry.controlId, previousId);
        previousId = entry.controlId;
        EXPECT_FALSE(names.contains(entry.objectName));
        names.insert(entry.objectName);
        EXPECT_FALSE(entry.label.isEmpty());
        EXPECT_EQ(entry.unbound, entry.group == 0);
        EXPECT_TRUE(entry.group >= 0 && entry.group <= 6);
        // An unbound row must carry no released path, tree label or parameter key. The continue
        // also keeps it out of the bound count: 186 rows less 62 bound ones leave 124 for this
        // branch.
        if (entry.unbound) {
            EXPECT_TRUE(entry.releasedPath.isEmpty());
            EXPECT_TRUE(entry.treeLabel.isEmpty());
            EXPECT_TRUE(entry.parameterKey.isEmpty());
            continue;
        }
        ++bound;
        EXPECT_FALSE(entry.toolTip.isEmpty()) << "every bound control explains itself";
        EXPECT_TRUE(entry.linkedControl.isEmpty());
        // A released path sits under its group's untranslated name.
        if (!entry.releasedPath.isEmpty()) {
            EXPECT_TRUE(entry.releasedPath.startsWith(QStringLiteral("FFB Settings/%1/").arg(
                ControlCatalog::groupName(entry.group))));
        }
    }
    EXPECT_EQ(bound, 62);
}

TEST(ControlCatalog, TooltipsAreOwnOrSharedAndRangesSitInParentheses)
{
    const QList<ControlCatalog::ToolTipEntry>& tips = ControlCatalog::toolTipEntries();
    EXPECT_EQ(tips.size(), 154);
    // The index is keyed by object name, so an equal size shows that no two tooltip entries share
    // a name.
    EXPECT_EQ(ControlCatalog::toolTipEntryIndex().size(), 154);

    // Accepts (%MIN% to %MAX%), a unit with or without a space before it, such as (%MIN% to %MAX%
    // ms), and a percent sign after a space. A percent sign straight after %MAX% or a unit of two
    // words does not match.
    const QRegularExpression range(QStringLiteral("\\(%MIN% to %MAX%(| ?[^)% ]+| %)\\)"));
    int ranged = 0;
    for (const ControlCatalog::ToolTipEntry& tip : tips) {
        SCOPED_TRACE(tip.objectName.toStdString());
        if (tip.linkedControl) {
            EXPECT_TRUE(tip.toolTip.isEmpty());
            // Sharing goes to a control with a text of its own, never along a chain.
            const auto linked = ControlCatalog::toolTipEntryIndex().constFind(*tip.linkedControl);
            ASSERT_NE(linked, ControlCatalog::toolTipEntryIndex().constEnd());
            EXPECT_FALSE(linked->toolTip.isEmpty());
            EXPECT_FALSE(linked->linkedControl.has_value());
            continue;
        }
        if (tip.toolTip.contains(QStringLiteral("%MIN%"))) {
            ++ranged;
            EXPECT_TRUE(range.match(tip.toolTip).hasMatch()) << tip.toolTip.toStdString();
        }
        // The range placeholders are the only ones the catalogue uses.
        EXPECT_FALSE(QString(tip.toolTip).remove(QStringLiteral("%MIN%")).remove(QStringLiteral("%MAX%"))
                         .contains(QRegularExpression(QStringLiteral("%[A-Z_]+%"))));
    }
    EXPECT_EQ(ranged, 28);
}

TEST(ControlCatalog, ColumnsOfSampleEntries)
{
    // A slash that belongs to a name is written %2F in the released path, so it does not split the
    // name into two path steps. The last column tells whether the name has a tooltip entry. The
    // row label_8 stands for a control that is in the table but has no paths, key or tooltip.
    const struct
    {
        const char* name;
        const char* treePath;
        const char* releasedPath;
        const char* parameterKey;
        bool indexed;
    } cases[] = {
        {"riseSlewRateDoubleSpinBox", "FFB Settings/C0049", "FFB Settings/Slew Rate/Rise Percent%2Fmillis",
         "slew/rise_percent_per_ms", true},
        {"enableSlipUnderOversteerCheckBox", "FFB Settings/C0003", "FFB Settings/Global/Enable Under%2FOver Steer",
         "", true},
        {"understeerFeelComboBox", "FFB Settings/C0032", "FFB Settings/Under & Oversteer/Understeer Feel",
         "under_oversteer/understeer_feel_index", true},
        {"overallGainDoubleSpinBox", "FFB Settings/C0020", "FFB Settings/Force Feedback/Overall Gain", "", true},
        {"jerkSlewRateDoubleSpinBox", "FFB Settings/C0051", "FFB Settings/Slew Rate/Jerk Percent%2Fmillis2",
         "slew/jerk_percent_per_ms2", true},
        {"enableAbsEffectCheckBox", "FFB Settings/C0204", "", "", true},
        {"enableEqCheckBox", "FFB Settings/C0001", "FFB Settings/Global/Enable FFB Equalizer", "", true},
        {"label_8", "", "", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ControlCatalog::Entry* entry = entryNamed(QString::fromLatin1(c.name));
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(ControlCatalog::settingsTreePath(*entry), QString::fromLatin1(c.treePath));
        EXPECT_EQ(entry->releasedPath, QString::fromUtf8(c.releasedPath));
        EXPECT_EQ(entry->parameterKey, QString::fromLatin1(c.parameterKey));
        EXPECT_EQ(ControlCatalog::toolTipEntryIndex().contains(entry->objectName), c.indexed);
    }
    EXPECT_EQ(entryNamed(QStringLiteral("jerkSlewRateDoubleSpinBox"))->label, QString::fromUtf8("Jerk %/ms²"));
    EXPECT_EQ(entryNamed(QStringLiteral("showEqdBCheckBox"))->treeLabel, QStringLiteral("EQ Gain Display"));

    const auto& index = ControlCatalog::toolTipEntryIndex();
    EXPECT_EQ(index.value(QStringLiteral("overallGainHorizontalSlider")).linkedControl,
              std::optional<QString>(QStringLiteral("overallGainDoubleSpinBox")));
    // value() returns a default-made entry for an unknown name, which has no link either. The
    // check means something because the sample rows above already showed that this spin box is
    // indexed.
    EXPECT_FALSE(index.value(QStringLiteral("overallGainDoubleSpinBox")).linkedControl.has_value());

    const char* const groups[] = {"", "Global", "Force Feedback", "Slew Rate", "Under & Oversteer",
                                  "Crash Protection", "Extra Effects", ""};
    // Index 0 and 7, the first number past the last group, both give an empty name. The bound must
    // stay within the array's eight strings.
    for (int group = 0; group <= 7; ++group)
        EXPECT_EQ(ControlCatalog::groupName(group), QString::fromLatin1(groups[group])) << group;
    EXPECT_TRUE(ControlCatalog::groupName(-1).isEmpty());
}

TEST(ControlCatalog, LabelsGoOnTheirBuddiesWhereverTheyAre)
{
    ControlCatalog::applyLabels(nullptr, {});

    // The root is a buddy itself: a check box that shows its own label.
    QCheckBox root;
    // findChild() looks only at descendants, so a buddy that is the root itself has to be matched
    // separately.
    root.setObjectName(QStringLiteral("enableEqCheckBox"));
    auto* tabs = new QTabWidget(&root);
    tabs->setObjectName(QStringLiteral("tabWidget"));
    auto* ffbPage = new QWidget;
    ffbPage->setObjectName(QStringLiteral("ffbTab"));
    auto* underOverPage = new QWidget;
    underOverPage->setObjectName(QStringLiteral("underOversteerTab"));
    auto* vehiclePage = new QWidget;
    vehiclePage->setObjectName(QStringLiteral("vehicleTab"));
    // addTab() takes over the parentless pages, so they go with the root. A tab's text belongs to
    // the tab widget, not to the page, and has to be set through the page's index.
    tabs->addTab(ffbPage, QStringLiteral("page 0"));
    tabs->addTab(underOverPage, QStringLiteral("page 1"));
    tabs->addTab(vehiclePage, QStringLiteral("page 3"));
    auto* gainLabel = new QLabel(QStringLiteral("old"), ffbPage);
    gainLabel->setObjectName(QStringLiteral("overallGainLabel"));
    auto* calibrate = new QPushButton(QStringLiteral("old"), ffbPage);
    calibrate->setObjectName(QStringLiteral("calibratePushButton"));
    auto* playback = new QGroupBox(QStringLiteral("old"), vehiclePage);
    playback->setObjectName(QStringLiteral("developerPlaybackGroupBox"));
    // A label with no catalogue entry and a buddy that is not a label, button, box or page.
    auto* stranger = new QLabel(QStringLiteral("mine"), ffbPage);
    stranger->setObjectName(QStringLiteral("strangerLabel"));
    auto* plainBuddy = new QWidget(ffbPage);
    // Nothing is read back from this widget: it has a buddy's name but no text to set, and only
    // has to be passed over.
    plainBuddy->setObjectName(QStringLiteral("dataStaleLabel"));

    // Overrides are keyed by the control, not by the widget that shows the text: the one for
    // overallGainDoubleSpinBox lands on overallGainLabel. Controls without an override take the
    // catalogue's label.
    ControlCatalog::applyLabels(&root, {{QStringLiteral("vehicleTab"), QStringLiteral("Car")},
                                        {QStringLiteral("overallGainDoubleSpinBox"), QStringLiteral("Gain")}});

    EXPECT_EQ(root.text(), QStringLiteral("Enable FFB Equalizer"));
    EXPECT_EQ(tabs->tabText(0), QStringLiteral("Force Feedback"));
    // Doubled, so the tab shows one "&" and no mnemonic.
    EXPECT_EQ(tabs->tabText(1), QStringLiteral("Under/Over Steer && Crash Protection"));
    EXPECT_EQ(tabs->tabText(2), QStringLiteral("Car"));
    EXPECT_EQ(gainLabel->text(), QStringLiteral("Gain"));
    EXPECT_EQ(calibrate->text(), QStringLiteral("Calibrate"));
    EXPECT_EQ(playback->title(), QStringLiteral("Recording playback"));
    EXPECT_EQ(stranger->text(), QStringLiteral("mine"));

    // The root may be the tab widget itself.
    ControlCatalog::applyLabels(tabs, {});
    // The empty map brings the catalogue texts back, "Car" to "Vehicle" and "Gain" to "Overall
    // Gain", so an override lasts only until the next call.
    EXPECT_EQ(tabs->tabText(2), QStringLiteral("Vehicle"));
    EXPECT_EQ(gainLabel->text(), QStringLiteral("Overall Gain"));
}

} // namespace
