// The slew and under/oversteer panels on a real window: Attack Smoothness and its curve, the
// Simple/Advanced views with their stored state and still columns, and the feel boxes.

#include "main_window_fixture.h"
#include "main_window_test_access.h"
#include "presets/preset_library_fixture.h"

#include "lmu/input_rate.h"
#include "settings/settings_controller.h"
#include "settings/store/settings_broker.h"
#include "settings/store/settings_store.h"
#include "settings/store/widget_settings_keys.h"
#include "ui/slew_smoothness.h"
#include "ui/widgets/elided_combo_box.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

using Access = VantorelMainWindowTestAccess;

// Gives each test a fresh window and reaches its widgets through the form. Two helpers read a
// grid's columns: one takes the minimum widths so that two states can be compared, the other
// checks that what is shown fits them.
class PanelViewsTest : public ::testing::Test
{
protected:
    void SetUp() override { window = parts.makeWindow(parts.completeBundle()); }
    void TearDown() override { window.reset(); }

    // A reference to the window's own form, not a copy: a test that changes a pointer in it
    // changes what the window sees, and must put it back.
    MainWindowForm& form() { return Access::form(*window); }
    QList<int> columnMinimumWidths(QGridLayout* grid)
    {
        QList<int> widths;
        for (int c = 0; c < grid->columnCount(); ++c)
            widths.append(grid->columnMinimumWidth(c));
        return widths;
    }
    // Every single-column item shown now gets at least its size hint from its column's minimum.
    void expectItemsFit(QGridLayout* grid)
    {
        for (int i = 0; i < grid->count(); ++i) {
            QLayoutItem* item = grid->itemAt(i);
            int row = 0, column = 0, rowSpan = 0, columnSpan = 0;
            grid->getItemPosition(i, &row, &column, &rowSpan, &columnSpan);
            // A hidden widget's item counts as empty, so just the current view is measured. An
            // item over several columns is left out because no single column has to hold its
            // width.
            if (item->isEmpty() || columnSpan != 1)
                continue;
            EXPECT_GE(grid->columnMinimumWidth(column), item->sizeHint().width())
                << "row " << row << " column " << column;
        }
    }

    MainWindowParts parts;
    // Declared after the parts and so destroyed before them, which keeps the parts alive for as
    // long as the window uses them.
    std::unique_ptr<VantorelMainWindow> window;
};

TEST_F(PanelViewsTest, TheCurveMeetsTheFormsRangesAtItsEndsAndDefaultsAtItsMiddle)
{
    struct Case
    {
        int step;
        double rise, fall, jerk, softKnee, smoothing;
    };
    // Steps outside 0 to 100 are held at the nearer end: -5 gives the values of step 0 and 250
    // those of step 100. A higher step means lower rates, a wider soft knee and more smoothing.
    const Case cases[] = {
        {-5, 100, 100, 10, 0, 0.02}, {0, 100, 100, 10, 0, 0.02},   {50, 2.5, 3.0, 0.15, 30, 0.1},
        {100, 1.0, 1.5, 0.05, 50, 0.2}, {250, 1.0, 1.5, 0.05, 50, 0.2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        const SlewParams params = slewParamsForSmoothness(form(), c.step);
        // The numbers below mean something only when the curve could be worked out, so an invalid
        // result ends the test.
        ASSERT_TRUE(params.valid);
        EXPECT_NEAR(params.rise, c.rise, 1e-9);
        EXPECT_NEAR(params.fall, c.fall, 1e-9);
        EXPECT_NEAR(params.jerk, c.jerk, 1e-9);
        EXPECT_NEAR(params.softKnee, c.softKnee, 1e-9);
        EXPECT_NEAR(params.smoothing, c.smoothing, 1e-9);
    }
    // The form's defaults are the middle step, and the window found it at start-up.
    EXPECT_EQ(form().slewAttackSmoothnessSpinBox->value(), 50);
    EXPECT_EQ(form().slewAttackSmoothnessHorizontalSlider->value(), 50);
    const SlewParams defaults = slewParamsForSmoothness(form(), 50);
    // Goes the whole way round: step 50 gives five values, these give a lag area at a period of
    // 2.5 ms, and the search for that area comes back to 50. Area and search must use the same
    // period.
    EXPECT_EQ(slewSmoothnessStepFor(form(), slewStepLagArea(defaults, 2.5), 2.5), 50);
}

TEST_F(PanelViewsTest, TheLagAreaIsInfiniteOutsideItsHorizonAndTheSearchThenShowsTheSlowestStep)
{
    const SlewParams defaults = slewParamsForSmoothness(form(), 50);
    const double area = slewStepLagArea(defaults, 2.5);
    // The comparisons below need a finite area; with an infinite one the check against step 0
    // would pass without proving anything.
    ASSERT_TRUE(std::isfinite(area));
    EXPECT_GT(area, 0.0);
    EXPECT_LT(slewStepLagArea(slewParamsForSmoothness(form(), 0), 2.5), area) << "faster settings lag less";
    // Together with the line above this shows that the area grows from step 0 through 50 to 100,
    // the order that lets an area stand for a step.
    EXPECT_GT(slewStepLagArea(slewParamsForSmoothness(form(), 100), 2.5), area);

    constexpr double inf = std::numeric_limits<double>::infinity();
    // Zero, negative, too long, infinite and not-a-number periods all give an infinite area
    // instead of a loop that cannot finish or a meaningless sum. Searching for infinity then ends
    // at 100, the slowest step.
    for (const double dt : {0.0, -1.0, 2560.5, inf, std::nan("")}) {
        SCOPED_TRACE(dt);
        EXPECT_EQ(slewStepLagArea(defaults, dt), inf);
        EXPECT_EQ(slewSmoothnessStepFor(form(), slewStepLagArea(defaults, dt), dt), 100);
    }
    SlewParams slow = defaults;
    // A usable value can also run past the horizon: the response does not settle in time, so the
    // area is infinite although the period is a normal one.
    slow.rise = 0.01; // 10 s to full force
    EXPECT_EQ(slewStepLagArea(slow, 2.5), inf);
    EXPECT_EQ(slewSmoothnessStepFor(form(), slewStepLagArea(slow, 2.5), 2.5), 100);
    // Values the limiter cannot use are taken as its defaults, not integrated.
    SlewParams broken = defaults;
    // Not-a-number and infinity are replaced by 2.5 and 30, the very values the defaults hold, so
    // the area must equal the one computed above.
    broken.rise = std::nan("");
    broken.softKnee = inf;
    EXPECT_DOUBLE_EQ(slewStepLagArea(broken, 2.5), area);
}

TEST_F(PanelViewsTest, MovingAttackSmoothnessWritesEachValueOnceAndIsNotMovedBack)
{
    // The order matches the expected values further down, which are compared by index.
    QDoubleSpinBox* boxes[] = {form().riseSlewRateDoubleSpinBox, form().fallSlewRateDoubleSpinBox,
                               form().jerkSlewRateDoubleSpinBox, form().softKneeSlewRateDoubleSpinBox,
                               form().smoothingFactorSlewRateDoubleSpinBox};
    // Held by pointer because a signal spy is a QObject and cannot be copied or moved into the
    // vector.
    std::vector<std::unique_ptr<QSignalSpy>> spies;
    for (QDoubleSpinBox* box : boxes)
        spies.push_back(std::make_unique<QSignalSpy>(box, &QDoubleSpinBox::valueChanged));
    QSignalSpy smoothness(form().slewAttackSmoothnessSpinBox, &QSpinBox::valueChanged);

    // The window starts at 50, so this is a real change and the signal fires.
    form().slewAttackSmoothnessSpinBox->setValue(0);
    const double expected[] = {100, 100, 10, 0, 0.02};
    for (int i = 0; i < 5; ++i) {
        // A count of 2 would mean that a value was written twice, or written and then corrected.
        EXPECT_EQ(spies[i]->count(), 1) << boxes[i]->objectName().toStdString();
        EXPECT_DOUBLE_EQ(boxes[i]->value(), expected[i]) << boxes[i]->objectName().toStdString();
    }
    // Each of the five writes could start a search for the nearest step, and a search between two
    // writes would see a mix of old and new values and move the box away from 0.
    EXPECT_EQ(smoothness.count(), 1) << "the writes did not search and move it again";
    EXPECT_EQ(form().slewAttackSmoothnessHorizontalSlider->value(), 0);

    // A value edited by hand moves it to the nearest step, with its slider.
    form().riseSlewRateDoubleSpinBox->setValue(2.5);
    form().fallSlewRateDoubleSpinBox->setValue(3.0);
    form().jerkSlewRateDoubleSpinBox->setValue(0.15);
    form().softKneeSlewRateDoubleSpinBox->setValue(30);
    form().smoothingFactorSlewRateDoubleSpinBox->setValue(0.1);
    EXPECT_EQ(form().slewAttackSmoothnessSpinBox->value(), 50);
    EXPECT_EQ(form().slewAttackSmoothnessHorizontalSlider->value(), 50);
    // The link runs one way here: moving the step to fit the values must not write the curve's
    // values back over what was typed.
    EXPECT_DOUBLE_EQ(form().riseSlewRateDoubleSpinBox->value(), 2.5) << "the search writes no value";
}

TEST_F(PanelViewsTest, WithoutTheSoftKneeBoxSmoothnessShowsZeroAndMovesWriteNothing)
{
    // Takes the box out of the form while keeping its pointer, as if the form had none. The checks
    // up to its return do not end the test, so the pointer is put back even when one fails.
    QDoubleSpinBox* knee = std::exchange(form().softKneeSlewRateDoubleSpinBox, nullptr);
    Access::syncSlewAttackSmoothness(*window, 0);
    EXPECT_EQ(form().slewAttackSmoothnessSpinBox->value(), 0);
    Access::applySlewAttackSmoothness(*window, 100);
    // Step 100 would have set the rise rate to 1.0. It stays at 2.5, because a move that cannot
    // write all five values writes none.
    EXPECT_DOUBLE_EQ(form().riseSlewRateDoubleSpinBox->value(), 2.5);
    form().softKneeSlewRateDoubleSpinBox = knee;
    Access::syncSlewAttackSmoothness(*window, 1);
    // With the box back, the same values lead to the middle step again, so the 0 shown in between
    // was not lasting.
    EXPECT_EQ(form().slewAttackSmoothnessSpinBox->value(), 50);
}

TEST_F(PanelViewsTest, StoredPanelStatesOpenTheAdvancedViewOnlyForTrueOrOne)
{
    struct Case
    {
        QVariant stored;
        bool advanced;
    };
    // Case and surrounding spaces do not matter, as the first text shows, while a word such as yes
    // does not count as true. The empty variant stands for a key that is not stored.
    const Case cases[] = {
        {QStringLiteral("TRUE "), true}, {QStringLiteral("1"), true}, {QStringLiteral("yes"), false},
        {QVariant(true), true},          {QVariant(), false},         {QStringLiteral("0"), false},
    };
    QSettings* store = Access::broker(*window)->store();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored.toString().toStdString());
        // Both panels get the same state, so each case checks that the two are restored by the
        // same rule.
        for (const char* name : {"slew", "underOver"}) {
            const QString key = QStringLiteral("Runtime/AdvancedPanels/") + QLatin1String(name);
            // The cases share one store, so the key has to be removed for the empty case;
            // otherwise the true stored by the case before it would still be read.
            if (c.stored.isValid())
                store->setValue(key, c.stored);
            else
                store->remove(key);
        }
        Access::restoreAdvancedViewToggles(*window);
        EXPECT_EQ(form().advancedSlewParametersPushButton->isChecked(), c.advanced);
        // Reads the widget's own hidden flag, which does not depend on the window being on screen
        // as visibility would.
        EXPECT_EQ(form().riseSlewRateDoubleSpinBox->isHidden(), !c.advanced);
        // The smoothness box and the raw values take turns: the simple view shows the first, the
        // advanced view the second.
        EXPECT_EQ(form().slewAttackSmoothnessSpinBox->isHidden(), c.advanced);
        EXPECT_EQ(form().underOverAdvancedPushButton->isChecked(), c.advanced);
        EXPECT_EQ(form().understeerConstDoubleSpinBox->isHidden(), !c.advanced);
        // The label names the view a click leads to, not the one being shown.
        EXPECT_EQ(form().advancedSlewParametersPushButton->text(),
                  c.advanced ? QStringLiteral("Simple Parameters") : QStringLiteral("Advanced Parameters"));
    }
}

TEST_F(PanelViewsTest, SwitchingViewsMovesNoColumnAndNoToggle)
{
    struct Panel
    {
        QGridLayout* grid;
        QPushButton* toggle;
    };
    const Panel panels[] = {{form().extraEffectsGridLayout, form().advancedSlewParametersPushButton},
                            {form().underOverCrashGridLayout, form().underOverAdvancedPushButton}};
    for (const Panel& panel : panels) {
        SCOPED_TRACE(panel.toggle->objectName().toStdString());
        // Measured before any switch, so the widths already have to make room for both views at
        // set-up. Widths fitted to the current view would differ after the first switch.
        const QList<int> widths = columnMinimumWidths(panel.grid);
        const int toggleWidth = panel.toggle->width();
        EXPECT_EQ(panel.toggle->minimumWidth(), panel.toggle->maximumWidth()) << "a fixed width";
        for (const bool advanced : {true, false}) {
            // Both captions have to fit the one fixed width, since the text changes with the view.
            panel.toggle->setChecked(advanced);
            EXPECT_EQ(columnMinimumWidths(panel.grid), widths);
            EXPECT_EQ(panel.toggle->minimumWidth(), panel.toggle->maximumWidth());
            EXPECT_EQ(panel.toggle->width(), toggleWidth);
            // Equal widths are not enough: columns that stay still but are too narrow would pass
            // the check above and cut off the view now shown.
            expectItemsFit(panel.grid);
        }
    }
    QPushButton* eq = form().advancedEqControlsPushButton;
    EXPECT_GT(eq->minimumWidth(), 0);
    EXPECT_EQ(eq->maximumWidth(), QWIDGETSIZE_MAX) << "the EQ toggle may grow";

    // The understeer and oversteer halves stand alike.
    QGridLayout* grid = form().underOverCrashGridLayout;
    // The halves are compared column by column, which needs an even count. With 8 columns, for
    // example, column 0 is compared with 4 and column 3 with 7.
    ASSERT_EQ(grid->columnCount() % 2, 0);
    const int half = grid->columnCount() / 2;
    for (int i = 0; i < half; ++i)
        EXPECT_EQ(grid->columnMinimumWidth(i), grid->columnMinimumWidth(half + i)) << "column " << i;
}

TEST_F(PanelViewsTest, AViewSwitchedWhileHiddenIsLaidOutWhenShownAsAShownSwitchLaysItOut)
{
    // Lists the rectangles of the items now shown, in the grid's item order, so two lists are
    // equal only if the same number of items stand in the same places.
    const auto geometries = [](QGridLayout* grid) {
        QList<QRect> shown;
        for (int i = 0; i < grid->count(); ++i) {
            if (!grid->itemAt(i)->isEmpty())
                shown.append(grid->itemAt(i)->geometry());
        }
        return shown;
    };
    struct Panel
    {
        QGridLayout* grid;
        QPushButton* toggle;
        QWidget* page;
        QWidget* eachView; // shown in one view only
    };
    const Panel panels[] = {
        {form().extraEffectsGridLayout, form().advancedSlewParametersPushButton, form().extraEffectsTab,
         form().riseSlewRateDoubleSpinBox},
        {form().underOverCrashGridLayout, form().underOverAdvancedPushButton, form().underOversteerTab,
         form().understeerGainDoubleSpinBox},
    };
    for (const Panel& panel : panels) {
        SCOPED_TRACE(panel.toggle->objectName().toStdString());
        // Indexed by the view's flag: 0 holds the simple layout and 1 the advanced one.
        QList<QRect> laidOutOnShow[2];
        for (const bool advanced : {true, false}) {
            // Hiding comes before the switch, so the toggle acts on a window that is off screen.
            // The page is made current as well, because a page behind another tab would not be
            // laid out by the show.
            window->hide();
            form().tabWidget->setCurrentWidget(panel.page);
            panel.toggle->setChecked(advanced);
            window->show();
            laidOutOnShow[advanced] = geometries(panel.grid);
            EXPECT_EQ(panel.eachView->isVisible(), advanced);
            // An item that was shown but given no place would have an empty rectangle, and
            // comparing two such lists later would prove nothing.
            EXPECT_TRUE(std::all_of(laidOutOnShow[advanced].begin(), laidOutOnShow[advanced].end(),
                                    [](const QRect& r) { return r.isValid(); }));
        }
        // Guards the loop below: if both views had the same rectangles, a switch that laid out
        // nothing would pass.
        EXPECT_NE(laidOutOnShow[true], laidOutOnShow[false]);
        // Shown, a switch is laid out at once, with no event handled in between.
        for (const bool advanced : {true, false, true}) {
            // The loop above ended shown in the simple view, so the first step is a real switch.
            // Events are not processed before the check, so a layout left for the event loop would
            // fail here.
            panel.toggle->setChecked(advanced);
            EXPECT_EQ(geometries(panel.grid), laidOutOnShow[advanced]) << "advanced " << advanced;
        }
    }
}

TEST_F(PanelViewsTest, ALaterUndersteerWidgetFollowsTheViewAndOthersDoNot)
{
    auto* understeer = new QCheckBox(QStringLiteral("Extra"), form().underOversteerTab);
    // The name has to be set before the switch, as it is what ties the widget to the view. The one
    // named for crash sits on the same tab and is left alone.
    understeer->setObjectName(QStringLiteral("understeerExtraCheckBox"));
    auto* crash = new QCheckBox(QStringLiteral("Crash"), form().underOversteerTab);
    crash->setObjectName(QStringLiteral("crashExtraCheckBox"));
    // The widgets are found at the time of the switch and not from a list made at set-up, or this
    // one, created afterwards, would stay as it was.
    Access::setUnderOverAdvancedVisible(*window, false);
    EXPECT_TRUE(understeer->isHidden());
    EXPECT_FALSE(crash->isHidden());
    // Its name does not start with either side's word but with the panel's, and it remains in the
    // simple view.
    EXPECT_FALSE(form().underOverClassSelectionComboBox->isHidden()) << "exempt";
    Access::setUnderOverAdvancedVisible(*window, true);
    EXPECT_FALSE(understeer->isHidden());
}

TEST_F(PanelViewsTest, TheFeelBoxesOfferThePulseShapesAndSmoothHidesItsWeight)
{
    // The order counts, not just the set: the code below picks shapes by index, 0 for Smooth and 2
    // and 3 for two of the pulses.
    const QStringList shapes{"Smooth", "Triangle Pulse", "Square Pulse", "Sine Pulse"};
    for (QComboBox* feel : {form().understeerFeelComboBox, form().oversteerFeelComboBox}) {
        QStringList items;
        for (int i = 0; i < feel->count(); ++i)
            items.append(feel->itemText(i));
        EXPECT_EQ(items, shapes);
    }
    // The advanced view comes first, because in the simple view the weights are hidden whatever
    // the shape.
    Access::setUnderOverAdvancedVisible(*window, true);
    form().understeerFeelComboBox->setCurrentIndex(0);
    // The two sides are set differently to show that each weight follows its own feel box.
    form().oversteerFeelComboBox->setCurrentIndex(2);
    EXPECT_TRUE(form().understeerEffectWeightDoubleSpinBox->isHidden());
    EXPECT_FALSE(form().oversteerEffectWeightDoubleSpinBox->isHidden());
    form().understeerFeelComboBox->setCurrentIndex(3);
    EXPECT_FALSE(form().understeerEffectWeightDoubleSpinBox->isHidden());
    // In the simple view the feel boxes are hidden, and so is every weight.
    Access::setUnderOverAdvancedVisible(*window, false);
    // The shapes are still pulses, except for none of them being Smooth, so it is the view that
    // hides both weights here.
    EXPECT_TRUE(form().understeerEffectWeightDoubleSpinBox->isHidden());
    EXPECT_TRUE(form().oversteerEffectWeightDoubleSpinBox->isHidden());
}

TEST_F(PanelViewsTest, LinkedTwinsFollowEachOtherOnceAndOnlyWhileLinked)
{
    QCheckBox* link = form().underOverLinkCheckBox;
    QDoubleSpinBox* underGain = form().understeerGainDoubleSpinBox;
    QDoubleSpinBox* overGain = form().oversteerGainDoubleSpinBox;
    ASSERT_TRUE(link->isChecked()) << "linked in the form";
    QSignalSpy underChanges(underGain, &QDoubleSpinBox::valueChanged);
    QSignalSpy overChanges(overGain, &QDoubleSpinBox::valueChanged);
    // Changes the oversteer side, while a later step changes the understeer side, so the link is
    // tried in both directions.
    overGain->setValue(2.0);
    EXPECT_DOUBLE_EQ(underGain->value(), 2.0);
    // A copy that set off another copy back would raise one of the two counts above 1.
    EXPECT_EQ(underChanges.count(), 1) << "one copy, none back";
    EXPECT_EQ(overChanges.count(), 1);
    // The profile holds both sides.
    SettingsController* settings = Access::settings(*window);
    SettingsBroker* broker = Access::broker(*window);
    // Reads the profile and not the boxes, since a twin changed by the link must be stored just
    // like the one the user changed.
    for (QDoubleSpinBox* box : {underGain, overGain})
        EXPECT_DOUBLE_EQ(broker->value(settings->activeProfileKeyOf(box) + QStringLiteral("/value")).toDouble(), 2.0)
            << box->objectName().toStdString();

    form().oversteerTextureCheckBox->setChecked(!form().oversteerTextureCheckBox->isChecked());
    EXPECT_EQ(form().understeerTextureCheckBox->isChecked(), form().oversteerTextureCheckBox->isChecked());
    form().understeerFeelComboBox->setCurrentIndex(2);
    // The index set on the understeer side is 2 and the other stays at 0, although the link is
    // still on.
    EXPECT_EQ(form().oversteerFeelComboBox->currentIndex(), 0) << "the feel is never linked";

    // Switching the link on copies the understeer side over; off copies nothing and unlinks.
    link->setChecked(false);
    // The link is off, so the two sides can be set apart: 0.3 and 0.8. The next check shows that
    // the second write did not reach the first box.
    form().understeerEffectWeightDoubleSpinBox->setValue(0.3);
    form().oversteerEffectWeightDoubleSpinBox->setValue(0.8);
    EXPECT_DOUBLE_EQ(form().understeerEffectWeightDoubleSpinBox->value(), 0.3);
    link->setChecked(true);
    // Switching on has to pick a side: 0.8 is replaced by 0.3, not the other way round.
    EXPECT_DOUBLE_EQ(form().oversteerEffectWeightDoubleSpinBox->value(), 0.3);
    link->setChecked(false);
    EXPECT_DOUBLE_EQ(form().oversteerEffectWeightDoubleSpinBox->value(), 0.3);
    EXPECT_DOUBLE_EQ(form().understeerEffectWeightDoubleSpinBox->value(), 0.3);
}

// A move of Attack Smoothness on a custom slew preset is one edit: one automatic save, after
// the release while its slider is held.
TEST(AttackSmoothnessPreset, AMoveIsOneSaveOfTheSlewPreset)
{
    presettest::PresetFolders folders;
    // Written before the window is built, so that the preset is there when the list is filled. The
    // list's key holds the file name in lower case.
    presettest::writeJson(folders.customVehicle() + "/Mine.json", presettest::validVehicleDocument());
    MainWindowParts parts;
    VantorelMainWindow window(parts.completeBundle(), nullptr, nullptr, nullptr,
                              VantorelMainWindow::TrayAvailability::Unavailable, nullptr,
                              QStringList{folders.install()}, folders.user());
    MainWindowForm& form = Access::form(window);
    const int row = form.slewPresetComboBox->findData(QStringLiteral("vehicle:custom/mine.json"));
    ASSERT_GE(row, 0);
    form.slewPresetComboBox->setCurrentIndex(row);
    // Changing the index in code does not make a combo box emit this signal, which Qt keeps for a
    // user's choice, so it is emitted by hand.
    emit form.slewPresetComboBox->activated(row);

    int written = 0;
    vantorel::presets::PresetWriteSeams seams;
    seams.atStep = [&written](vantorel::presets::PresetWriteStep step, const QString&) {
        // A write passes through several steps; counting the commit alone makes one finished save
        // count as one.
        written += step == vantorel::presets::PresetWriteStep::Committed ? 1 : 0;
    };
    // Installed after the preset was chosen, so the count starts from zero with the first move
    // below.
    Access::presetLibrary(window).setWriteSeamsForTesting(seams);

    // Picks an end that differs from the present step, 100 when it is 0 and 0 otherwise. Setting
    // an equal value would emit nothing, and no save would follow.
    form.slewAttackSmoothnessSpinBox->setValue(form.slewAttackSmoothnessSpinBox->value() == 0 ? 100 : 0);
    EXPECT_EQ(written, 1) << "five values, one save";

    QSlider* slider = form.slewAttackSmoothnessHorizontalSlider;
    slider->setSliderDown(true);
    // Three moves of five values each while the slider is down: the count stays at 1 here and goes
    // up by one at the release.
    for (const int step : {10, 20, 30})
        form.slewAttackSmoothnessSpinBox->setValue(step);
    EXPECT_EQ(written, 1) << "deferred while held";
    slider->setSliderDown(false);
    EXPECT_EQ(written, 2);
    // Reads the file from disk, which shows that the save put a slew section into the preset and
    // did not merely report a commit.
    const QJsonObject slew = QJsonDocument::fromJson(presettest::readBytes(folders.customVehicle() + "/Mine.json"))
                                 .object()
                                 .value(QStringLiteral("slew"))
                                 .toObject();
    EXPECT_FALSE(slew.isEmpty());
}

// Attack Smoothness holds no state: whatever a profile stores for it, every start with the same
// five values and rate shows the same step. On a fresh home the game's first car makes its
// profile and activates it, and that restore writes the stored step (0) with signals blocked
// after the set-up found another; later starts begin on that profile.
TEST(AttackSmoothnessStarts, EveryStartWithTheSameStoredValuesAndRateShowsTheSameStep)
{
    const std::optional<lmu::InputRateSpec> rate = lmu::inputRateSpec(lmu::InputRate::Rate100Hz);
    ASSERT_TRUE(rate);
    // Nanoseconds to milliseconds, the unit the lag area takes: a period of 10,000,000 ns gives
    // 10.
    const double dtMs = static_cast<double>(rate->periodNs) / 1'000'000.0;
    const QString car = QStringLiteral("GT3 car");
    // Kept outside the loop so that all three windows start from the same parts, while each window
    // is destroyed at the end of its round.
    MainWindowParts parts;
    std::optional<int> firstStart;
    for (const char* start : {"first start", "second start", "third start"}) {
        SCOPED_TRACE(start);
        auto window = parts.makeWindow(parts.completeBundle());
        MainWindowForm& form = Access::form(*window);
        SettingsController* settings = Access::settings(*window);
        // The rate has to be set before the refresh, which works from it, and both come before the
        // profile so that the step is worked out at the same period in each round.
        Access::setConfiguredInputRate(*window, rate);
        Access::refreshEqPreviewRate(*window);
        EXPECT_EQ(settings->activateProfileForTelemetry(car, nullptr, {}, false), car);

        const QString stored = Access::broker(*window)->profileGroup(car) + QLatin1Char('/')
            + widgetSettingsKey(form.slewAttackSmoothnessSpinBox) + QStringLiteral("/value");
        // The stored 0 is the trap: a window that showed what the profile holds would show 0, not
        // the step that fits the five values.
        EXPECT_EQ(Access::broker(*window)->value(stored).toInt(), 0) << "the profile stores a step of its own";
        // Filled by position: rise, fall, jerk, soft knee, smoothing, then the valid flag.
        const SlewParams current{form.riseSlewRateDoubleSpinBox->value(), form.fallSlewRateDoubleSpinBox->value(),
                                 form.jerkSlewRateDoubleSpinBox->value(), form.softKneeSlewRateDoubleSpinBox->value(),
                                 form.smoothingFactorSlewRateDoubleSpinBox->value(), true};
        const int expected = slewSmoothnessStepFor(form, slewStepLagArea(current, dtMs), dtMs);
        // If the fitting step were 0 as well, the checks below could not tell a worked-out step
        // from the stored one.
        EXPECT_NE(expected, 0);
        EXPECT_EQ(form.slewAttackSmoothnessSpinBox->value(), expected);
        EXPECT_EQ(form.slewAttackSmoothnessHorizontalSlider->value(), expected);
        if (!firstStart)
            firstStart = form.slewAttackSmoothnessSpinBox->value();
        // Compares with the first round, which made the profile, while the later rounds found it
        // already there.
        EXPECT_EQ(form.slewAttackSmoothnessSpinBox->value(), *firstStart);
    }
}

// The first period the window learns re-derives the step as a changed one does: the set-up may
// have stepped the limiter at another and shown what that gave.
TEST_F(PanelViewsTest, TheFirstKnownPeriodReDerivesAttackSmoothness)
{
    const std::optional<lmu::InputRateSpec> rate = lmu::inputRateSpec(lmu::InputRate::Rate100Hz);
    ASSERT_TRUE(rate);
    const double dtMs = static_cast<double>(rate->periodNs) / 1'000'000.0;
    const SlewParams defaults = slewParamsForSmoothness(form(), 50);
    // Worked out from the defaults at the new period, before the widgets are disturbed. It need
    // not be 50, since the period has a part in the search.
    const int expected = slewSmoothnessStepFor(form(), slewStepLagArea(defaults, dtMs), dtMs);
    {
        // Signals are blocked so that the 0 is merely shown. Without this the move would write
        // step 0's values, such as a rise rate of 100, and the expected step would no longer fit.
        // The blockers end with the scope, before the refresh.
        const QSignalBlocker boxBlocker(form().slewAttackSmoothnessSpinBox);
        const QSignalBlocker sliderBlocker(form().slewAttackSmoothnessHorizontalSlider);
        form().slewAttackSmoothnessSpinBox->setValue(0);
        form().slewAttackSmoothnessHorizontalSlider->setValue(0);
    }
    // Makes the window forget the period it knows, so that the refresh below meets a first period
    // and not a changed or an equal one.
    Access::forgetEqPreviewTiming(*window);
    Access::setConfiguredInputRate(*window, rate);
    Access::refreshEqPreviewRate(*window);
    EXPECT_EQ(form().slewAttackSmoothnessSpinBox->value(), expected);
    // The slider was set to 0 with its signals blocked too, so it has to be moved along with the
    // box.
    EXPECT_EQ(form().slewAttackSmoothnessHorizontalSlider->value(), expected);
}

} // namespace
