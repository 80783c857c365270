// The EQ panel as one, on a window with real runtime buffers: what the band count, spacing and
// cut-max controls send, the band-editing lock, the simple view, the EQ weight, the live band
// energies and the preview rate with its tooltip line. EQ updates are popped from the EQ ring.

#include "main_window_fixture.h"
#include "main_window_test_access.h"
#include "settings/store/settings_broker.h"
#include "settings/store/widget_settings_keys.h"
#include "support/log_lines.h"
#include "support/modal_handler.h"
#include "ui/eq_editor/eq_frequency_regions.h"
#include "ui/eq_editor/eq_graph_view.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

namespace {

using Access = VantorelMainWindowTestAccess;

// An input status as if force had been measured. The cut frequency is taken as given and not
// worked out from the period, so a case can pair any two values; 2'500'000 ns is 400 Hz.
fp::UiInputStats measuredStats(int64_t periodNs, double cutHz)
{
    fp::UiInputStats stats;
    stats.captureState = 2;
    stats.timing.periodNs = periodNs;
    stats.timing.telemetryPeriodNs = periodNs;
    stats.timing.maxFrequencyHz = cutHz;
    stats.timing.valid = true;
    stats.inputEpoch = 5;
    // The receipt time names the force frame. Cases that need several frames overwrite it, because
    // a repeated time counts as the same frame.
    stats.lastForceReceiptNs = 77;
    return stats;
}

// Builds the window with a spectrum source of the test's own and looks up the EQ controls by
// object name. Cases work the controls, then read the graph, the stored settings and the queued EQ
// updates.
class EqPanelTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        window = std::make_unique<VantorelMainWindow>(
            parts.completeBundle(), nullptr,
            [this](std::vector<double>& levels, uint64_t token) {
                // Takes the engine's place as the source of levels: it counts each read, keeps the
                // frame's token and hands out whatever the case put in spectrum. An empty spectrum
                // means the frame has no levels yet.
                ++spectrumCalls;
                lastToken = token;
                levels = spectrum;
            },
            nullptr, VantorelMainWindow::TrayAvailability::Unavailable);
        graph = named<EqGraphView>("eqGraphicsView");
        bands = named<QSpinBox>("eqBandSpinBox");
        bandSlider = named<QSlider>("eqBandHorizontalSlider");
        spacing = named<QCheckBox>("logLinFreqCheckBox");
        cutMax = named<QCheckBox>("cutMaxFreqCheckBox");
        weight = named<QSpinBox>("eqWeightSpinBox");
        weightSlider = named<QSlider>("eqWeightHorizontalSlider");
        // Throws away what construction queued, so that a case counts just the updates it caused.
        takeEqUpdates();
    }

    // The window must go before the members: its spectrum callback holds this fixture and writes
    // to them.
    void TearDown() override { window.reset(); }

    // The window shown (offscreen) with the EQ graph's page in front: a graph no one sees takes
    // no energies.
    void showGraph()
    {
        // Qt then treats the window as visible without putting it on a screen, which the
        // visibility checks need.
        window->setAttribute(Qt::WA_DontShowOnScreen);
        window->show();
        // Walks from the graph up to the window. Wherever the parent is a stacked widget, the
        // child on the path becomes its current page, so nested stacks are opened at every level.
        for (QWidget* child = graph; child != nullptr; child = child->parentWidget()) {
            if (auto* stack = qobject_cast<QStackedWidget*>(child->parentWidget()))
                stack->setCurrentWidget(child);
        }
        // A fatal failure leaves this helper but not the test that called it; the test carries on
        // after the recorded failure.
        ASSERT_TRUE(graph->seenByUser());
    }

    template <typename T>
    T* named(const char* name) const
    {
        // A missing widget is recorded as a failure and null is returned, because a fatal
        // assertion cannot be used in a function that returns a value.
        T* found = window->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }

    // Taking empties the queue, so a second call returns just what arrived after the first.
    std::vector<fp::EqUpdate> takeEqUpdates() { return parts.takeEqUpdates(); }

    // The updates the 50 ms flush delivers, once it has run.
    std::vector<fp::EqUpdate> awaitFlush()
    {
        // Runs the event loop until the timer has stopped, and returns at once if it was not
        // running. The 20 seconds are an upper bound for slow machines and not a wait.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !Access::eqFlushTimer(*window).isActive(); }, 20000));
        return takeEqUpdates();
    }

    // The graph's gains as a profile stores them.
    QList<double> storedGains(const QString& profile) const
    {
        // Reads through the settings broker and not from the graph, so a preview that was never
        // saved does not show up here.
        SettingsBroker* broker = Access::broker(*window);
        const QVariant stored = broker->value(broker->profileGroup(profile) + QLatin1Char('/') + widgetSettingsKey(graph)
                                              + QStringLiteral("/eqGainsDb"));
        // A profile without stored gains gives an empty list, since an invalid variant converts to
        // one.
        QList<double> gains;
        for (const QVariant& gain : stored.toList())
            gains.append(gain.toDouble());
        return gains;
    }
    // Two profiles of the same layout: the active one with 2 dB in every band, "Second" with
    // -6 dB. Returns the active one's name.
    QString setUpTwoProfiles()
    {
        SettingsController& settings = *Access::settings(*window);
        const QString first = settings.activeProfileName();
        const qsizetype bandCount = graph->gainsDb().size();
        EXPECT_EQ(settings.activateProfileForTelemetry(QStringLiteral("Second"), nullptr, QString(), false),
                  QStringLiteral("Second"));
        // The commit has to come while "Second" is active, so that the -6 dB land in its group and
        // not in the first profile's.
        graph->setGainsDb(QList<double>(bandCount, -6.0));
        graph->commitGains();
        EXPECT_EQ(settings.activateProfileForTelemetry(first, nullptr, QString(), false), first);
        graph->setGainsDb(QList<double>(bandCount, 2.0));
        graph->commitGains();
        // Proves the two profiles really differ before a case relies on it; otherwise a save into
        // the wrong one could go unseen.
        EXPECT_EQ(storedGains(first), QList<double>(bandCount, 2.0));
        EXPECT_EQ(storedGains(QStringLiteral("Second")), QList<double>(bandCount, -6.0));
        takeEqUpdates();
        return first;
    }

    // Declared before the window, so it is built first and destroyed last.
    MainWindowParts parts;
    std::unique_ptr<VantorelMainWindow> window;
    std::vector<double> spectrum;
    int spectrumCalls = 0;
    uint64_t lastToken = 0;
    EqGraphView* graph = nullptr;
    QSpinBox* bands = nullptr;
    QSlider* bandSlider = nullptr;
    QCheckBox* spacing = nullptr;
    QCheckBox* cutMax = nullptr;
    QSpinBox* weight = nullptr;
    QSlider* weightSlider = nullptr;
};

TEST_F(EqPanelTest, TheBandCountSendsOneAutomaticLayoutLaterAndAHeldSliderOnlyOnRelease)
{
    bands->setValue(5);
    EXPECT_TRUE(takeEqUpdates().empty()) << "nothing before the flush";
    EXPECT_EQ(Access::eqFlushTimer(*window).interval(), 50);
    std::vector<fp::EqUpdate> updates = awaitFlush();
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(updates[0].kind, fp::EqUpdateKind::LogSpaced);
    EXPECT_EQ(updates[0].bandCount, 5);
    // The last argument picks the spacing: false goes with the LogSpaced update here, true with
    // LinearSpaced in the spacing test.
    EXPECT_EQ(graph->centersHz(), EqGraphView::defaultCentersHz(5, 0.5, 48.0, false));

    bandSlider->setSliderDown(true);
    bandSlider->setValue(4);
    bandSlider->setValue(3);
    EXPECT_EQ(bands->value(), 3) << "the pairing writes the box";
    EXPECT_FALSE(Access::eqFlushTimer(*window).isActive()) << "no flush while held";
    // 80 ms outlasts the 50 ms flush interval, so a timer started by mistake would have fired by
    // now.
    QTest::qWait(80);
    EXPECT_TRUE(takeEqUpdates().empty());
    bandSlider->setSliderDown(false);
    // Taken without waiting: the release flushes within the call. The one update carries the last
    // count, 3, and the 4 passed on the way is not sent.
    updates = takeEqUpdates();
    ASSERT_EQ(updates.size(), 1u) << "the release flushes once";
    EXPECT_EQ(updates[0].bandCount, 3);
}

TEST_F(EqPanelTest, SpacingOnlySavesInCustomModeAndRebuildsTheLayoutInAutoMode)
{
    // With custom centres the box changes just how the axis is drawn. The bands stay where the
    // user put them, so the engine has nothing to learn.
    graph->setEqTopologyMode(EqGraphView::TopologyMode::Custom);
    const QList<double> centres = graph->centersHz();
    spacing->setChecked(false);
    EXPECT_FALSE(graph->logFrequencyAxis());
    EXPECT_TRUE(takeEqUpdates().empty());
    EXPECT_FALSE(Access::pendingEqSubmit(*window).has_value()) << "saved at once";
    // Equal revisions mean that no edit is waiting to be saved; here they agree without the flush
    // timer having run.
    EXPECT_EQ(Access::eqSavedRevision(*window), Access::eqRevision(*window));
    EXPECT_EQ(graph->centersHz(), centres);

    graph->setEqTopologyMode(EqGraphView::TopologyMode::Auto);
    // Two toggles inside one flush interval. They collapse into a single update that carries the
    // final state, linear spacing.
    spacing->setChecked(true);
    spacing->setChecked(false);
    EXPECT_TRUE(Access::eqFlushTimer(*window).isActive());
    const std::vector<fp::EqUpdate> updates = awaitFlush();
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(updates[0].kind, fp::EqUpdateKind::LinearSpaced);
    EXPECT_EQ(graph->centersHz(), EqGraphView::defaultCentersHz(3, 0.5, 48.0, true));

    // A restore writes the box with its signals blocked; the pass after it brings the axis along.
    {
        const QSignalBlocker blocker(spacing);
        spacing->setChecked(true);
    }
    EXPECT_FALSE(graph->logFrequencyAxis());
    Access::reapplyRestoredSettings(*window, true);
    EXPECT_TRUE(graph->logFrequencyAxis());
}

TEST_F(EqPanelTest, CutMaxRedrawsAndSavesWithoutATopologyUpdate)
{
    const uint64_t revision = Access::eqRevision(*window);
    cutMax->setChecked(true);
    EXPECT_TRUE(graph->property("eqCutMaxFreq").toBool());
    EXPECT_EQ(Access::eqRevision(*window), revision + 1);
    // The edit raised the revision by one and the saved revision caught up within the same call,
    // so the setting does not depend on a later flush.
    EXPECT_EQ(Access::eqSavedRevision(*window), Access::eqRevision(*window));
    EXPECT_FALSE(Access::pendingEqSubmit(*window).has_value());
    QTest::qWait(80);
    EXPECT_TRUE(takeEqUpdates().empty());
}

TEST_F(EqPanelTest, CustomizeBandsLocksTheTopologyControlsAndRestoresThemAsTheyWere)
{
    auto* label = named<QLabel>("eqBandsLabel");
    spacing->setEnabled(false); // already off before editing: stays off after
    graph->setEditBandsEnabled(true);
    EXPECT_TRUE(Access::eqBandEditingEnabled(*window));
    for (QWidget* widget : {static_cast<QWidget*>(spacing), static_cast<QWidget*>(bands), static_cast<QWidget*>(label)}) {
        EXPECT_FALSE(widget->isEnabled()) << widget->objectName().toStdString();
        // The state from before the lock is kept as a dynamic property on the widget itself;
        // whether the property exists tells if the widget is locked.
        EXPECT_TRUE(widget->property("vantorel.eqEditBands.prevEnabled").isValid());
    }
    // A second enable must not store the disabled state as the prior one.
    graph->setEditBandsEnabled(false);
    // Unlocking and locking again stores true for the band box. The repeated enable below finds
    // the box disabled; if it read the state anew it would store false, and the box would stay off
    // after editing.
    graph->setEditBandsEnabled(true);
    bands->setEnabled(false);
    graph->setEditBandsEnabled(true);
    EXPECT_EQ(bands->property("vantorel.eqEditBands.prevEnabled"), QVariant(true));

    graph->setEditBandsEnabled(false);
    // The spacing box was off before the lock, so unlocking leaves it off, while the band box and
    // its label come back on.
    EXPECT_FALSE(spacing->isEnabled());
    EXPECT_TRUE(bands->isEnabled());
    EXPECT_TRUE(label->isEnabled());
    // Removing the property lets the next lock store a fresh state.
    EXPECT_FALSE(bands->property("vantorel.eqEditBands.prevEnabled").isValid());
}

TEST_F(EqPanelTest, AnAddedBandSetsTheCountSilentlyAndIsOneCustomEditOnlyWhileEditing)
{
    QSignalSpy boxChanges(bands, &QSpinBox::valueChanged);
    const uint64_t revision = Access::eqRevision(*window);
    graph->setEditBandsEnabled(true);
    // The window starts with three bands, so the new one makes four.
    ASSERT_TRUE(graph->addBand(20.0, 3.0));
    EXPECT_EQ(bands->value(), 4);
    EXPECT_EQ(bandSlider->value(), 4);
    // A change signal from the box would start the automatic layout for the new count, as in the
    // band count test, and overwrite the band just placed.
    EXPECT_EQ(boxChanges.count(), 0) << "written with signals blocked";
    EXPECT_EQ(Access::eqRevision(*window), revision + 1);
    EXPECT_EQ(Access::pendingEqSubmit(*window), 1);
    const std::vector<fp::EqUpdate> updates = awaitFlush();
    ASSERT_EQ(updates.size(), 1u);
    // A hand-placed band fits neither even spacing, so the update has to be of the kind that
    // carries the centres.
    EXPECT_EQ(updates[0].kind, fp::EqUpdateKind::Centres);

    graph->setEditBandsEnabled(false);
    const uint64_t after = Access::eqRevision(*window);
    // Emits the signal by hand with the graph's own state. Outside band editing it must not count
    // as an edit, or a plain redraw could turn into a custom layout.
    graph->emitTopologyChanged(graph->propertySnapshot());
    EXPECT_EQ(Access::eqRevision(*window), after) << "ignored outside band editing";
    EXPECT_EQ(bands->value(), 4);
}

TEST_F(EqPanelTest, TheSimpleViewShowsTheWeightRowAndResetsTheWeight)
{
    // isVisible() is true only when every ancestor is shown as well, so the checks below need the
    // window itself shown.
    window->show();
    auto* button = named<QPushButton>("advancedEqControlsPushButton");
    Access::setEqAdvancedVisible(*window, true);
    EXPECT_EQ(button->text(), "Simple EQ");
    EXPECT_TRUE(bands->isVisible());
    EXPECT_FALSE(weight->isVisible());
    {
        // With signals blocked the 80 reaches the box without tilting the curve. The 50 read later
        // must therefore come from the switch to the simple view.
        const QSignalBlocker blocker(weight);
        weight->setValue(80);
    }
    Access::setEqAdvancedVisible(*window, false);
    EXPECT_EQ(button->text(), "Advanced EQ");
    EXPECT_TRUE(weight->isVisible());
    EXPECT_TRUE(weightSlider->isVisible());
    for (QWidget* hidden : {static_cast<QWidget*>(bands), static_cast<QWidget*>(bandSlider),
                            static_cast<QWidget*>(spacing), static_cast<QWidget*>(cutMax)})
        EXPECT_FALSE(hidden->isVisible()) << hidden->objectName().toStdString();
    // The hidden controls keep their room in the layout, so the panel does not jump between the
    // two views.
    EXPECT_TRUE(bands->sizePolicy().retainSizeWhenHidden());
    EXPECT_EQ(weight->value(), 50);
    EXPECT_EQ(weightSlider->value(), 50);
}

TEST(EqWeightTilt, TiltsAroundTheReferenceWithinTheGainLimits)
{
    // Centres 1, 10 and 100 Hz: K = 0, 0.5 and 1.
    const QList<double> centres{1.0, 10.0, 100.0};
    // K is the place of a band on a logarithmic scale from the lowest to the highest centre: log
    // 10 / log 100 = 0.5 for the middle one. The low-band part is 4 dB at K = 0 and has fallen to
    // 4 x 0.5^1.25, about 1.68 dB, there.
    const double middle = 4.0 * std::pow(0.5, 1.25);
    // Weight 50 is neutral. The two ends are not mirror images: 100 lowers the top band by 10 dB,
    // while 0 leaves it alone. Sums are held between -12 and 14 dB: 12 + 4 = 16 becomes 14, and -5
    // - 10 = -15 becomes -12.
    const struct
    {
        QList<double> reference;
        int weight;
        QList<double> expected;
    } cases[] = {
        {{0, 0, 0}, 50, {0, 0, 0}},
        {{0, 0, 0}, 100, {4.0, middle, -10.0}},
        {{0, 0, 0}, 0, {-4.0, -middle, 0.0}},
        {{12, 0, 0}, 100, {14.0, middle, -10.0}},
        {{0, 0, -5}, 140, {4.0, middle, -12.0}}, // weight clamped to 100, gain to -12
    };
    for (const auto& c : cases) {
        const QList<double> gains = Access::weightedEqGains(c.reference, centres, c.weight);
        ASSERT_EQ(gains.size(), 3);
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(gains[i], c.expected[i], 1e-9) << "weight " << c.weight << " band " << i;
    }
    EXPECT_NEAR(middle, 1.68, 0.005);
}

TEST_F(EqPanelTest, TheWeightPreviewsWhileDraggedAndCommitsOnceOnRelease)
{
    const QList<double> reference = graph->gainsDb();
    // Holding the slider splits preview from commit: moves redraw the curve from the reference
    // gains, and the release sends the result.
    weightSlider->setSliderDown(true);
    weightSlider->setValue(100);
    EXPECT_EQ(weight->value(), 100);
    EXPECT_NE(graph->gainsDb(), reference) << "the curve previews";
    EXPECT_TRUE(takeEqUpdates().empty()) << "nothing reaches the engine while dragged";
    weightSlider->setSliderDown(false);
    const std::vector<fp::EqUpdate> updates = takeEqUpdates();
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(updates[0].kind, fp::EqUpdateKind::GainsOnly);
    // Weight 100 adds the full 4 dB to the lowest band, measured from the gains before the drag.
    EXPECT_NEAR(updates[0].gainsDb[0], reference[0] + 4.0, 1e-6);
    EXPECT_EQ(Access::eqWeightReferenceGains(*window), reference) << "the weight is never cumulative";

    // A gain edited by hand becomes the new reference, the gains as they are.
    graph->setEqGainsDb({1.0, 2.0, 3.0});
    // The commit makes the edited curve the reference, so the weight has to return to 50. Left at
    // 100, it would tilt the new gains a second time.
    graph->commitGains();
    EXPECT_EQ(weight->value(), 50);
    EXPECT_EQ(weightSlider->value(), 50);
    EXPECT_EQ(graph->gainsDb(), (QList<double>{1.0, 2.0, 3.0}));
    EXPECT_EQ(Access::eqWeightReferenceGains(*window), (QList<double>{1.0, 2.0, 3.0}));
}

// An automatic profile switch can come while the weight slider is held: the gesture, made on the
// gains of the profile that went, ends there. The hand's further moves and its release tilt and
// save nothing, the new profile's stored gains least of all.
TEST_F(EqPanelTest, AProfileAppliedUnderAHeldWeightSliderEndsItsGestureWithoutACommit)
{
    const QString first = setUpTwoProfiles();
    const QList<double> second = storedGains(QStringLiteral("Second"));
    showGraph();
    Access::setEqAdvancedVisible(*window, false);
    ASSERT_TRUE(weightSlider->isVisible());
    const QPoint middle = weightSlider->rect().center();
    // At weight 50 the handle should lie in the middle of the slider, so a press there grabs it;
    // the next line makes sure that it did.
    QTest::mousePress(weightSlider, Qt::LeftButton, {}, middle);
    ASSERT_TRUE(weightSlider->isSliderDown());
    QTest::mouseMove(weightSlider, middle + QPoint(weightSlider->width() / 4, 0));
    ASSERT_GT(weight->value(), 50);
    ASSERT_NE(graph->gainsDb(), QList<double>(second.size(), 2.0)) << "the curve previews";

    SettingsController& settings = *Access::settings(*window);
    // Switches the profile while the mouse button is still down, as telemetry would. Applying the
    // new profile has to release the slider and set the weight to neutral without committing the
    // preview.
    ASSERT_EQ(settings.activateProfileForTelemetry(QStringLiteral("Second"), nullptr, QString(), false),
              QStringLiteral("Second"));
    EXPECT_FALSE(weightSlider->isSliderDown());
    EXPECT_EQ(weight->value(), 50);
    EXPECT_EQ(weightSlider->value(), 50);
    EXPECT_EQ(graph->gainsDb(), second);
    // Drops the updates caused by the switch itself, so that the later check for an empty queue
    // covers the rest of the gesture alone.
    takeEqUpdates();

    // A move almost to the right end: a slider still following the hand would show a weight far
    // from 50.
    QTest::mouseMove(weightSlider, QPoint(weightSlider->width() - 2, middle.y()));
    QTest::mouseRelease(weightSlider, Qt::LeftButton, {}, QPoint(weightSlider->width() - 2, middle.y()));
    EXPECT_EQ(weight->value(), 50);
    EXPECT_EQ(weightSlider->value(), 50);
    EXPECT_EQ(graph->gainsDb(), second);
    EXPECT_TRUE(takeEqUpdates().empty());
    // Both profiles are checked, because a late commit could hit the new one with a curve tilted
    // from the old one's gains.
    EXPECT_EQ(storedGains(QStringLiteral("Second")), second);
    EXPECT_EQ(storedGains(first), QList<double>(second.size(), 2.0));

    // The next gesture works as ever.
    QTest::mousePress(weightSlider, Qt::LeftButton, {}, middle);
    QTest::mouseMove(weightSlider, middle + QPoint(weightSlider->width() / 4, 0));
    QTest::mouseRelease(weightSlider, Qt::LeftButton, {}, middle + QPoint(weightSlider->width() / 4, 0));
    EXPECT_GT(weight->value(), 50);
    // One whole gesture gives one update, and the stored gains of the profile now active change
    // with it. The ended gesture has left no lock behind.
    EXPECT_EQ(takeEqUpdates().size(), 1u);
    EXPECT_NE(storedGains(QStringLiteral("Second")), second);
}

// The graph's menu runs its own event loop, in which an automatic switch can bring another
// profile of the same layout: "Set All Gains to ..." chosen then leaves both profiles as they are.
TEST_F(EqPanelTest, SetAllGainsChosenAfterAProfileSwitchUnderTheMenuChangesNoProfile)
{
    const QString first = setUpTwoProfiles();
    const QList<double> second = storedGains(QStringLiteral("Second"));
    showGraph();
    // Set once the entry has been found. Without it, a menu lacking the entry would let the case
    // pass with nothing chosen.
    bool chosen = false;
    // Runs from inside the menu's own event loop, while the sendEvent() call below is still
    // waiting for the menu to close.
    testsupport::ModalHandler handler([&](QWidget* popup) {
        auto* menu = qobject_cast<QMenu*>(popup);
        if (menu == nullptr) {
            // Any other popup is closed at once, since an open one would keep the event loop
            // running and hang the test.
            popup->close();
            return;
        }
        // The switch comes before the click, so the entry is chosen in a menu that was opened for
        // the first profile.
        Access::settings(*window)->activateProfileForTelemetry(QStringLiteral("Second"), nullptr, QString(), false);
        for (QAction* action : menu->actions()) {
            // "0dB" or "1x", as the gains are shown.
            if (action->text().startsWith(QStringLiteral("Set All Gains to "))) {
                chosen = true;
                // A real click at the entry's place both triggers it and closes the menu, so the
                // handler can return without closing it.
                QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
                return;
            }
        }
        menu->close();
    });
    const QPoint pos = graph->mapFromScene(graph->plotRect().center());
    // The position is needed twice: in viewport coordinates for the graph and in global ones for
    // placing the menu.
    QContextMenuEvent event(QContextMenuEvent::Mouse, pos, graph->viewport()->mapToGlobal(pos));
    // A graphics view gets its mouse and context events through the viewport, so the event goes
    // there. The call returns once the menu is closed.
    QApplication::sendEvent(graph->viewport(), &event);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(Access::settings(*window)->activeProfileName(), QStringLiteral("Second"));
    EXPECT_EQ(graph->gainsDb(), second);
    EXPECT_EQ(storedGains(QStringLiteral("Second")), second);
    EXPECT_EQ(storedGains(first), QList<double>(second.size(), 2.0));
}

TEST_F(EqPanelTest, BandEnergiesFollowTheTimingTheBoxesAndTheDataState)
{
    showGraph();
    spectrum = {0.1, 0.2, 0.3};
    Access::updateEqBandEnergies(*window);
    EXPECT_FALSE(graph->bandEnergyEnabled()) << "no valid timing";
    // Without valid timing the spectrum is not asked for at all, though the graph is in view.
    EXPECT_EQ(spectrumCalls, 0);

    Access::setInputStatus(*window, measuredStats(2'500'000, 192.0));
    // Levels are read in this data state; state 1, set further down, stands for no live data.
    Access::setDataState(*window, 3);
    Access::updateEqBandEnergies(*window);
    EXPECT_TRUE(graph->bandEnergyEnabled());
    EXPECT_EQ(spectrumCalls, 1);
    EXPECT_EQ(lastToken, 77u) << "the last force frame's receipt time, which the engine's spectrum is named by";
    EXPECT_EQ(Access::eqBandEnergies(*window), spectrum);

    // Stale force, a held policy or no live data keep the last energies.
    const auto stale = [](fp::UiInputStats s) { s.forceStale = true; return s; };
    const auto held = [](fp::UiInputStats s) { s.zeroInjection = true; return s; };
    for (const auto& stats : {stale(measuredStats(2'500'000, 192.0)), held(measuredStats(2'500'000, 192.0))}) {
        Access::setInputStatus(*window, stats);
        Access::updateEqBandEnergies(*window);
    }
    Access::setInputStatus(*window, measuredStats(2'500'000, 192.0));
    Access::setDataState(*window, 1);
    Access::updateEqBandEnergies(*window);
    EXPECT_EQ(spectrumCalls, 1);
    EXPECT_EQ(Access::eqBandEnergies(*window), spectrum);

    // Both boxes off: cleared.
    named<QCheckBox>("enableEqCheckBox")->setChecked(false);
    // Unchecking is enough: the levels go at once, with no further update call.
    named<QCheckBox>("showEqWidgetCheckBox")->setChecked(false);
    EXPECT_TRUE(Access::eqBandEnergies(*window).empty());
    // Clearing takes the levels away but leaves the display enabled, as the timing is still valid.
    EXPECT_TRUE(graph->bandEnergyEnabled());
}

// The drain runs every millisecond and the game's frames come every 2.5 to 10 ms: each frame is
// smoothed in once however many drains see it, so attack and release do not follow the drain.
TEST_F(EqPanelTest, EachGameFrameIsSmoothedInOnceHoweverManyDrainsSeeIt)
{
    showGraph();
    Access::setDataState(*window, 3);
    // The levels fall and rise from frame to frame, so both attack and release take part in the
    // comparison.
    const std::vector<std::vector<double>> frames{{0.1, 0.2, 0.3}, {0.01, 0.02, 0.03}, {0.2, 0.01, 0.05}, {0.05, 0.05, 0.05}};
    int64_t receiptNs = 1000;
    // Plays the same frames with a chosen number of drains for each. Clearing first gives both
    // runs the same start, while receiptNs keeps counting, so the second run's frames are new ones
    // and not repeats.
    const auto run = [&](int drainsPerFrame) {
        graph->clearBandEnergies();
        spectrumCalls = 0;
        for (const std::vector<double>& levels : frames) {
            spectrum = levels;
            fp::UiInputStats stats = measuredStats(10'000'000, 48.0);
            stats.lastForceReceiptNs = ++receiptNs;
            Access::setInputStatus(*window, stats);
            for (int drain = 0; drain < drainsPerFrame; ++drain)
                Access::updateEqBandEnergies(*window);
        }
        // Four reads in either run: with ten drains a frame there are 40 updates, of which 36 find
        // a frame already taken.
        EXPECT_EQ(spectrumCalls, static_cast<int>(frames.size()));
        return graph->bandLevelDb();
    };
    const QList<double> once = run(1);
    ASSERT_EQ(once.size(), 3);
    EXPECT_EQ(run(10), once);
    // A frame the engine had not processed yet gives no levels and is asked for again.
    spectrum.clear();
    // No new frame has come, so this call reads nothing even with an empty spectrum, and the count
    // stays at 4.
    Access::updateEqBandEnergies(*window);
    Access::setInputStatus(*window, [&] {
        fp::UiInputStats stats = measuredStats(10'000'000, 48.0);
        stats.lastForceReceiptNs = ++receiptNs;
        return stats;
    }());
    // The new frame is asked for and gives no levels, so it must not be marked as taken. The count
    // is now 5.
    Access::updateEqBandEnergies(*window);
    spectrum = frames.front();
    Access::updateEqBandEnergies(*window);
    // Two reads of the same frame, one empty and one with levels, make 4 + 2 = 6.
    EXPECT_EQ(spectrumCalls, static_cast<int>(frames.size()) + 2);
    EXPECT_NE(graph->bandLevelDb(), once);
}

// Nobody sees the graph (the window in the tray, minimised, or another page in front): the
// spectrum is not even read. Seen again, the next frame reaches it.
TEST_F(EqPanelTest, NoSpectrumIsReadForAGraphNoOneSees)
{
    showGraph();
    spectrum = {0.1, 0.2, 0.3};
    Access::setDataState(*window, 3);
    int64_t receiptNs = 500;
    // Each call brings a new receipt time, so a count of zero cannot come from skipping a frame
    // already seen.
    const auto drain = [&] {
        fp::UiInputStats stats = measuredStats(2'500'000, 192.0);
        stats.lastForceReceiptNs = ++receiptNs;
        Access::setInputStatus(*window, stats);
        Access::updateEqBandEnergies(*window);
    };
    const std::pair<const char*, std::function<void()>> unseen[] = {
        {"in the tray", [&] { window->hide(); }},
        {"minimised", [&] { window->showMinimized(); }},
    };
    for (const auto& [name, hide] : unseen) {
        SCOPED_TRACE(name);
        // A full-scale frame first, 0 dB, gives the graph a high level to fall from before it is
        // hidden.
        spectrum = {1.0, 1.0, 1.0};
        drain();
        spectrum = {0.1, 0.2, 0.3};
        hide();
        spectrumCalls = 0;
        drain();
        drain();
        EXPECT_EQ(spectrumCalls, 0);
        // Showing the window again does not read a spectrum by itself; the drain after it does,
        // once.
        window->showNormal();
        drain();
        EXPECT_EQ(spectrumCalls, 1);
        ASSERT_EQ(graph->bandLevelDb().size(), 3);
        // 20 x log10(0.1) = -20 dB. Smoothing on from the 0 dB held before the window was hidden
        // would give a value in between.
        EXPECT_NEAR(graph->bandLevelDb()[0], -20.0, 1e-9) << "set at once, as a first frame";
    }
}

TEST_F(EqPanelTest, ThePreviewRateFollowsTheMeasuredPeriodTheConfiguredRateOrTheFallback)
{
    // Construction found no data and no configured rate.
    ASSERT_TRUE(Access::lastEqPreviewTiming(*window).has_value());
    // 2'500'000 ns is the 400 Hz of the tooltip. The source is 2 for this fallback, 0 for a
    // measured period and 1 for a configured rate.
    EXPECT_EQ(Access::lastEqPreviewTiming(*window)->periodNs, 2'500'000);
    EXPECT_EQ(Access::lastEqPreviewTiming(*window)->maxFrequencyHz, 192.0);
    EXPECT_EQ(Access::lastEqPreviewTiming(*window)->source, 2);
    EXPECT_TRUE(graph->toolTip().endsWith("Preview at 400 Hz (fallback)"));

    // 5'000'000 ns is 200 Hz. A measured period goes before the fallback, and the refresh carries
    // the result to the graph and to the tooltips checked below.
    Access::setInputStatus(*window, measuredStats(5'000'000, 96.0));
    Access::refreshEqPreviewRate(*window);
    EqPreviewTiming timing = *Access::lastEqPreviewTiming(*window);
    EXPECT_EQ(timing.source, 0);
    EXPECT_EQ(timing.maxFrequencyHz, 96.0);
    EXPECT_EQ(timing.rateDescriptor, eqRateDescriptorForLimit(96.0));
    EXPECT_EQ(graph->previewTiming(), timing);
    for (const char* name : {"eqGraphicsView", "slewAttackSmoothnessSpinBox", "slewAttackSmoothnessHorizontalSlider",
                             "understeerDisplayWidget", "oversteerDisplayWidget"}) {
        const QString tip = named<QWidget>(name)->toolTip();
        EXPECT_TRUE(tip.endsWith("Preview at 200 Hz (incoming force)")) << name << ": " << tip.toStdString();
        EXPECT_FALSE(tip.contains("fallback")) << name << ": the earlier line is replaced";
    }

    // 0.5 µs off every period: no entry matches exactly, so the fallback's limit stays.
    Access::setInputStatus(*window, measuredStats(5'000'500, 96.0));
    // The period still counts as measured, but the limit is 192 and not the 96 in the status. This
    // call works out the timing without applying it, so the last one applied is still that of
    // 5'000'000 ns.
    timing = Access::eqPreviewTiming(*window);
    EXPECT_EQ(timing.source, 0);
    EXPECT_EQ(timing.maxFrequencyHz, 192.0);

    // Unchanged inputs: nothing is touched and nothing re-derived.
    Access::setInputStatus(*window, measuredStats(5'000'000, 96.0));
    // Empties the log first, so a line found after the refresh can come from nowhere else.
    testsupport::takeLogLines();
    const QString tip = graph->toolTip();
    Access::refreshEqPreviewRate(*window);
    EXPECT_EQ(graph->toolTip(), tip);
    EXPECT_TRUE(testsupport::takeLogLines().empty());

    // With no status there is no measured period, so the configured 100 Hz decides: 10'000'000 ns,
    // cut at 48 Hz.
    Access::setInputStatus(*window, std::nullopt);
    Access::setConfiguredInputRate(*window, lmu::inputRateSpec(lmu::InputRate::Rate100Hz));
    timing = Access::eqPreviewTiming(*window);
    EXPECT_EQ(timing.source, 1);
    EXPECT_EQ(timing.periodNs, 10'000'000);
    EXPECT_EQ(timing.cutFrequencyHz, 48.0);
}

TEST(PreviewRateNote, ReplacesItsOwnLastLineAndKeepsTheRest)
{
    QWidget widget;
    const struct
    {
        // The accessible description remembers the last note, here "A". A tooltip ending in that
        // line loses it before the new one is added; "Gain" alone does not contain it and keeps
        // its whole text.
        QString before;
        QString expected;
    } cases[] = {
        {"Gain", "Gain\nB"},
        {"A", "B"},          // the tooltip was only the earlier line
        {"Gain\nA", "Gain\nB"},
        {"", "B"},
    };
    for (const auto& c : cases) {
        widget.setToolTip(c.before);
        // Set again for each row, because the call leaves "B" there and the next row would
        // otherwise look for the wrong earlier note.
        widget.setAccessibleDescription("A");
        Access::appendPreviewRateNote(&widget, "B");
        EXPECT_EQ(widget.toolTip(), c.expected) << c.before.toStdString();
        EXPECT_EQ(widget.accessibleDescription(), "B");
    }
}

} // namespace
