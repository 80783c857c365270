/*
 * Drives a real EqGraphView with synthetic pointer, tooltip and context menu events and checks
 * what the user would read or cause: the hover readout, the usage tip, hit testing and the menu
 * entries. Scene positions are mapped to the viewport, sent there synchronously, and the result is
 * read from the view's state, its signals or its status text. A menu blocks the sender while it is
 * open, so menu checks run in a callback from inside it. EqGraphViewTestAccess sets up gesture and
 * layout states that would be awkward to reach by pointer.
 */
#include "eq_graph_gallery/eq_graph_scene.h"
#include "eq_graph_test_access.h"
#include "support/modal_handler.h"
#include "ui/eq_editor/eq_frequency_regions.h"
#include "ui/eq_editor/eq_graph_items.h"
#include "ui/eq_editor/eq_graph_labels.h"
#include "ui/eq_editor/eq_graph_view.h"
#include "ui/eq_editor/eq_param_dialog.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QHelpEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>
#include <QToolTip>

#include <gtest/gtest.h>

#include <functional>

namespace {

using Access = EqGraphViewTestAccess;

// The start-up scene, shown: four bands over 0.5 ... 48 Hz at the slowest rate, energies off.
class EqGraphPointer : public testing::Test
{
protected:
    // The window attribute lets show() make the view visible to Qt, with layout and geometry,
    // without a window appearing on the screen.
    void SetUp() override
    {
        eqgallery::setUpDefaultScene(view);
        view.setAttribute(Qt::WA_DontShowOnScreen);
        view.show();
    }
    // The tooltip belongs to the application rather than the view, so one left open would still be
    // visible to the next test.
    void TearDown() override { QToolTip::hideText(); }

    // A hover move straight to the viewport: QTest's moves without a button only move the cursor.
    void hover(QPointF scenePos)
    {
        // The mapping rounds to whole pixels, so the frequency under the pointer is close to the
        // requested one but seldom equal. Tests therefore compare with hoverFrequencyHz() or allow
        // a tolerance.
        const QPointF pos = view.mapFromScene(scenePos);
        QMouseEvent event(QEvent::MouseMove, pos, view.viewport()->mapToGlobal(pos), Qt::NoButton, Qt::NoButton,
                          Qt::NoModifier);
        QApplication::sendEvent(view.viewport(), &event);
    }
    // The readout at frequency hz, halfway up the plot.
    QString readoutAt(double hz)
    {
        hover(QPointF(view.frequencyToX(hz), view.plotRect().center().y()));
        // A hidden tip gives an empty string, so a stale text from an earlier move cannot satisfy
        // a check.
        return view.hoverTip()->isVisible() ? view.hoverTip()->text() : QString();
    }

    // A button event straight to the viewport; held are the buttons down after it.
    void mouse(QEvent::Type type, QPointF scenePos, Qt::MouseButton button, Qt::MouseButtons held)
    {
        // For a move, button is NoButton and held carries the pressed buttons; for a release, held
        // no longer contains the released one.
        const QPointF pos = view.mapFromScene(scenePos);
        QMouseEvent event(type, pos, view.viewport()->mapToGlobal(pos), button, held, Qt::NoModifier);
        QApplication::sendEvent(view.viewport(), &event);
    }
    // Right-clicks at scenePos; pick sees the open menu and names the entry to click, or none.
    void contextMenuAt(QPointF scenePos, const std::function<QAction*(QMenu*)>& pick)
    {
        bool opened = false;
        // The handler has to exist before the event is sent, because sendEvent() does not return
        // while the menu is open.
        testsupport::ModalHandler handler([&](QWidget* popup) {
            auto* menu = qobject_cast<QMenu*>(popup);
            // pick runs with the menu still open, so it can read the entries or change the view
            // before the click happens.
            QAction* action = menu != nullptr ? pick(menu) : nullptr;
            opened = menu != nullptr;
            // Clicking the entry's centre takes the same way as a user would. Without an entry the
            // popup must be closed here, or its event loop would keep sendEvent() from returning.
            if (action != nullptr)
                QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
            else
                popup->close();
        });
        const QPoint pos = view.mapFromScene(scenePos);
        QContextMenuEvent event(QContextMenuEvent::Mouse, pos, view.viewport()->mapToGlobal(pos));
        QApplication::sendEvent(view.viewport(), &event);
        // Stays false when no popup came or when it was not a menu, so a menu that fails to open
        // is reported even if pick checks nothing.
        EXPECT_TRUE(opened);
    }
    // Texts must match exactly. A miss is recorded as a failure without ending the test, and the
    // null result makes contextMenuAt() close the menu.
    static QAction* entry(const QMenu* menu, const QString& text)
    {
        for (QAction* action : menu->actions()) {
            if (action->text() == text)
                return action;
        }
        ADD_FAILURE() << "no entry " << text.toStdString();
        return nullptr;
    }
    // A spot of the plot far from every handle (they sit at 0 dB or lower here).
    QPointF emptySpotAt(double hz) const { return {view.frequencyToX(hz), view.plotRect().top() + 4.0}; }
    // Read from the live handle, so a position taken before a layout or gain change does not
    // follow it.
    QPointF nodeAt(int band) const { return view.handles().at(band)->scenePos(); }
    QString statusText() const { return view.gridRenderState().statusText; }
    // Closed dialogs linger until deleted later; only shown ones count.
    QList<EqParamDialog*> shownDialogs() const
    {
        // Only dialogs parented directly to the view are searched.
        QList<EqParamDialog*> shown = view.findChildren<EqParamDialog*>(Qt::FindDirectChildrenOnly);
        shown.removeIf([](EqParamDialog* d) { return !d->isVisible(); });
        return shown;
    }

    EqGraphView view;
};

TEST_F(EqGraphPointer, TheReadoutTellsFrequencyEnergyAndTheCurvesWithTheirDifference)
{
    // Between gestures there is no pre-edit curve: PRE and the difference are unknown.
    const QString idle = readoutAt(10.0);
    // The first line holds frequency and energy, the second the curve values.
    const QStringList lines = idle.split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 2) << idle.toStdString();
    // The expected text is built from the frequency the view itself took from the pixel, since 10
    // Hz need not fall exactly on one.
    EXPECT_TRUE(lines[0].startsWith(formatFrequencyWithUnit(view.hoverFrequencyHz()) + QStringLiteral("  |  energy ")));
    EXPECT_NEAR(view.hoverFrequencyHz(), 10.0, 0.05);
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral("energy Waiting for input")));
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("CURRENT +")));
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral("   PRE —   Δ —")));
    EXPECT_DOUBLE_EQ(view.hoverTip()->tipOpacity(), 0.75);

    // Mid-gesture CURRENT is the drag prediction, PRE the curve before it.
    const qsizetype samples = view.curveFrequenciesHz().size();
    // The gesture is set up through the access class, so both curves can be flat with known
    // values. Each list needs one value per curve frequency, hence the sample count.
    Access::beginDrag(view);
    Access::dragTo(view, view.gainsDb(), QList<double>(samples, 2.0));
    Access::setPreCurve(view, view.curveFrequenciesHz(), QList<double>(samples, 0.5));
    EXPECT_TRUE(readoutAt(10.0).endsWith(QStringLiteral("CURRENT +2.0 dB   PRE +0.5 dB   Δ +1.5 dB")));
    view.setGainDisplayInDb(false);
    // The linear difference is a ratio made from the dB difference, not a subtraction of factors:
    // 2.0 dB is 1.259 and 0.5 dB is 1.059, while 1.5 dB gives 1.189, shown as 1.2x.
    EXPECT_TRUE(readoutAt(10.0).endsWith(QStringLiteral("CURRENT 1.3x   PRE 1.1x   Δ 1.2x")));
    // A prediction that does not match the sampled frequencies is not shown.
    Access::dragTo(view, view.gainsDb(), {2.0});
    EXPECT_FALSE(readoutAt(10.0).contains(QStringLiteral("CURRENT 1.26x")));
}

TEST_F(EqGraphPointer, ADraggedHandleShowsTheGainOfThisMoveNotTheLast)
{
    const QPointF node = nodeAt(3);
    // Band 3 starts at +6 dB, so this target asks for a drop of 12 dB, enough to tell the new
    // curve from the old one.
    const QPointF lower(node.x(), view.gainToY(-6.0));
    mouse(QEvent::MouseButtonPress, node, Qt::LeftButton, Qt::LeftButton);
    mouse(QEvent::MouseMove, lower, Qt::NoButton, Qt::LeftButton);
    ASSERT_EQ(view.curveMode(), EqGraphView::CurveMode::Dragging);
    const double f = view.hoverFrequencyHz();
    // Both curves are read at the hovered frequency, each from its own frequency list, so the
    // expected text follows from the same data the readout has.
    const double current = curveValueAt(view.curveFrequenciesHz(), view.dragPreviewDb(), f, true);
    const double pre = curveValueAt(view.preFrequenciesHz(), view.preResponseDb(), f, true);
    // Makes sure the two curves really differ here; if they were equal, a readout that mixed them
    // up would still pass.
    ASSERT_LT(current - pre, -5.0);
    EXPECT_TRUE(view.hoverTip()->text().endsWith(QStringLiteral("CURRENT %1   PRE %2   Δ %3")
                                                     .arg(formatGainText(current, false, 1, true),
                                                          formatGainText(pre, false, 1, true),
                                                          formatGainText(current - pre, false, 1, true))))
        << view.hoverTip()->text().toStdString();
    // Ends the gesture, so the scene does not keep the handle as mouse grabber while the view is
    // torn down.
    mouse(QEvent::MouseButtonRelease, lower, Qt::LeftButton, Qt::NoButton);
}

TEST_F(EqGraphPointer, ValuesReadAsDashesWithoutACurveOrBeyondTheCut)
{
    // This view gets no bands and no curve. The move is built by hand because hover() sends to the
    // fixture's view.
    EqGraphView bare;
    bare.resize(900, 320);
    bare.setAttribute(Qt::WA_DontShowOnScreen);
    bare.show();
    const QPointF inside = bare.plotRect().center();
    const QPointF pos = bare.mapFromScene(inside);
    QMouseEvent event(QEvent::MouseMove, pos, bare.viewport()->mapToGlobal(pos), Qt::NoButton, Qt::NoButton,
                      Qt::NoModifier);
    QApplication::sendEvent(bare.viewport(), &event);
    ASSERT_TRUE(bare.hoverTip()->isVisible());
    EXPECT_TRUE(bare.hoverTip()->text().endsWith(QStringLiteral("CURRENT —   PRE —   Δ —")));

    // Energies measured up to a 20 Hz cut of a 48 Hz range: above the cut nothing is known.
    view.setPreviewTiming({.periodNs = 10'000'000, .cutFrequencyHz = 20.0, .maxFrequencyHz = 48.0, .source = 0});
    // The scene starts with energies off; holding a timing turns them on. Of the four bands, three
    // count as measured with the cut at 20 Hz.
    ASSERT_TRUE(view.bandEnergyEnabled());
    ASSERT_EQ(view.energyBandCount(), 3);
    Access::setBandLevels(view, {-10.0, -20.0, -20.0, -5.0});
    // The line break in the expected text ties the end of the first line to the whole second one:
    // at 40 Hz energy and curve values are both withheld.
    EXPECT_TRUE(readoutAt(40.0).endsWith(QStringLiteral("energy Inactive\nCURRENT —   PRE —   Δ —")));
    // At a band centre below the cut the level is that band's.
    const QString below = readoutAt(view.centersHz()[1]);
    EXPECT_TRUE(below.contains(QStringLiteral("energy -20.0 dB\nCURRENT ")));
    EXPECT_FALSE(below.contains(QStringLiteral("CURRENT —")));
}

TEST_F(EqGraphPointer, LeavingThePlotFadesTheReadoutAndAHiddenOneStaysHidden)
{
    readoutAt(10.0);
    ASSERT_TRUE(view.hoverTip()->isVisible());
    const QRectF plot = view.plotRect();
    // Ten pixels left of the plot is outside it but still a move that the viewport receives.
    hover(QPointF(plot.left() - 10.0, plot.center().y()));
    // Fading: still shown until the 160 ms animation ends.
    EXPECT_TRUE(view.hoverTip()->isVisible());
    // The limit is far longer than the animation to allow for a slow machine; the wait returns as
    // soon as the tip is hidden.
    EXPECT_TRUE(QTest::qWaitFor([this] { return !view.hoverTip()->isVisible(); }, 5000));
    EXPECT_LT(view.hoverTip()->tipOpacity(), 1e-4);

    // Hiding a tip that is already hidden must neither show it nor start another fade.
    view.hideHoverTip();
    EXPECT_FALSE(view.hoverTip()->isVisible());
    // Shown at full strength again by the next move inside.
    readoutAt(20.0);
    // The fade left the opacity near zero, so showing the tip again has to restore 0.75 as well as
    // its visibility.
    EXPECT_TRUE(view.hoverTip()->isVisible());
    EXPECT_DOUBLE_EQ(view.hoverTip()->tipOpacity(), 0.75);
}

TEST_F(EqGraphPointer, TheUsageTipShowsOverThePlotOnly)
{
    // A true result from sendEvent() means the view handled the help event, which is expected
    // outside the plot too.
    const auto ask = [this](QPointF scenePos) {
        const QPoint pos = view.mapFromScene(scenePos);
        QHelpEvent event(QEvent::ToolTip, pos, view.viewport()->mapToGlobal(pos));
        EXPECT_TRUE(QApplication::sendEvent(view.viewport(), &event));
    };
    const QRectF plot = view.plotRect();
    ask(plot.center());
    ASSERT_TRUE(QToolTip::isVisible());
    const QStringList lines = QToolTip::text().split(QLatin1Char('\n'));
    // Without a preview rate the tip ends with the note on decimal places; the next step expects
    // one more line after it.
    ASSERT_EQ(lines.size(), 8);
    EXPECT_EQ(lines.first(), QStringLiteral("EQ Graph usage:"));
    EXPECT_EQ(lines.last(), QStringLiteral("  Frequencies in Hz show two decimal places."));

    // The preview rate's description follows while a timing is held.
    view.setAccessibleDescription(QStringLiteral("Preview at 100 Hz."));
    ask(plot.center());
    EXPECT_TRUE(QToolTip::text().endsWith(QStringLiteral("decimal places.\nPreview at 100 Hz.")));

    // Qt hides a tip a moment after it is told to.
    ask(QPointF(plot.left() - 20.0, plot.center().y()));
    EXPECT_TRUE(QTest::qWaitFor([] { return !QToolTip::isVisible(); }, 5000));
}

TEST_F(EqGraphPointer, TheHitTestFindsTheNearestHandleAndWhatTheMenuMayDo)
{
    const QPointF node1 = view.handles()[1]->scenePos();
    const QPointF node2 = view.handles()[2]->scenePos();
    const QPointF above(node1.x(), node1.y() - 30.0);

    // The offset of 6 and 8 is a distance of 10 from the node's centre, which still counts as on
    // the handle.
    EqBandHit hit = view.hitTestBands(node1 + QPointF(6.0, 8.0));
    EXPECT_TRUE(hit.inPlot);
    EXPECT_TRUE(hit.onHandle);
    EXPECT_EQ(hit.bandIndex, 1);
    // Outside Customize Bands the menu may neither add nor delete.
    EXPECT_FALSE(hit.canAdd);
    EXPECT_FALSE(hit.canDelete);

    view.setEditBandsEnabled(true);
    hit = view.hitTestBands(node1 + QPointF(6.0, 8.0));
    EXPECT_TRUE(hit.canDelete);
    EXPECT_FALSE(hit.canAdd);
    // Thirty pixels above the node is off the handle, yet the nearest band is still reported.
    // Adding and deleting swap here: a free spot allows only adding, a handle only deleting.
    hit = view.hitTestBands(above);
    EXPECT_FALSE(hit.onHandle);
    EXPECT_EQ(hit.bandIndex, 1);
    EXPECT_TRUE(hit.canAdd);
    EXPECT_FALSE(hit.canDelete);

    // Midway between two handles the lower band wins.
    EXPECT_EQ(view.hitTestBands((node1 + node2) / 2.0).bandIndex, 1);

    // Customize Bands is still on, so it is the position outside the plot alone that forbids
    // adding.
    hit = view.hitTestBands(QPointF(view.plotRect().left() - 5.0, node1.y()));
    EXPECT_FALSE(hit.inPlot);
    EXPECT_FALSE(hit.canAdd);
}

TEST_F(EqGraphPointer, TheMenuOffersWhatTheSpotAndTheModeAllow)
{
    // A copy of what the menu showed, since the entries are read while it is open and compared
    // after it has closed.
    struct State
    {
        QString gainDisplay;
        QString setAll;
        bool add = false;
        bool remove = false;
        bool define = false;
        bool customizeChecked = false;
    };
    const auto stateAt = [this](QPointF at) {
        State state;
        contextMenuAt(at, [&state](QMenu* menu) {
            const QList<QAction*> actions = menu->actions();
            // These two are taken by position because their texts change with the gain display;
            // the others are found by their fixed texts.
            state.gainDisplay = actions[0]->text();
            state.setAll = actions[1]->text();
            state.add = entry(menu, QStringLiteral("Add Band Here"))->isEnabled();
            state.remove = entry(menu, QStringLiteral("Delete This Band"))->isEnabled();
            state.define = entry(menu, QStringLiteral("Define Band Parameters..."))->isEnabled();
            state.customizeChecked = entry(menu, QStringLiteral("Customize Bands"))->isChecked();
            // Returning no entry closes the menu without a choice, so reading it leaves the view
            // unchanged.
            return nullptr;
        });
        return state;
    };

    State s = stateAt(emptySpotAt(10.0));
    EXPECT_EQ(s.gainDisplay, QStringLiteral("Show Gains Linear"));
    EXPECT_EQ(s.setAll, QStringLiteral("Set All Gains to 0dB"));
    EXPECT_FALSE(s.add || s.remove || s.define || s.customizeChecked) << "outside Customize Bands";
    // Over a handle the band entries stay disabled too, so it is the mode and not the spot that
    // blocks them.
    s = stateAt(nodeAt(1));
    EXPECT_FALSE(s.add || s.remove || s.define);

    view.setGainDisplayInDb(false);
    s = stateAt(emptySpotAt(10.0));
    EXPECT_EQ(s.gainDisplay, QStringLiteral("Show Gains in dB"));
    EXPECT_EQ(s.setAll, QStringLiteral("Set All Gains to 1x"));

    view.setEditBandsEnabled(true);
    s = stateAt(nodeAt(1));
    EXPECT_TRUE(s.remove && s.define && s.customizeChecked);
    EXPECT_FALSE(s.add);
    s = stateAt(emptySpotAt(10.0));
    EXPECT_TRUE(s.add);
    EXPECT_FALSE(s.remove || s.define);

    // Sixteen bands is the upper limit for adding: the same kind of spot offered the entry with
    // four bands.
    view.setBands(EqGraphView::defaultCentersHz(16, 0.5, 48.0, false), QList<double>(16, 0.0));
    EXPECT_FALSE(stateAt(emptySpotAt(10.0)).add) << "16 bands";
    // With two bands left none may be deleted, but their parameters can still be defined.
    view.setBands({5.0, 20.0}, {0.0, 0.0});
    s = stateAt(nodeAt(1));
    EXPECT_FALSE(s.remove) << "2 bands";
    EXPECT_TRUE(s.define);
}

TEST_F(EqGraphPointer, MenuEntriesActOnTheBandUnderThePointer)
{
    const auto choose = [this](QPointF at, const QString& text) {
        contextMenuAt(at, [&text](QMenu* menu) { return entry(menu, text); });
    };
    // The entries are chosen in a sequence in which each builds on the last: linear display
    // renames the set-all entry, and Customize Bands enables the band entries used after it.
    QSignalSpy display(&view, &EqGraphView::gainDisplayFormatChanged);
    choose(emptySpotAt(10.0), QStringLiteral("Show Gains Linear"));
    EXPECT_FALSE(view.gainDisplayInDb());
    ASSERT_EQ(display.count(), 1);
    EXPECT_FALSE(display.first().first().toBool());

    QSignalSpy committed(&view, &EqGraphView::gainsCommitted);
    choose(emptySpotAt(10.0), QStringLiteral("Set All Gains to 1x"));
    // A factor of 1x is 0 dB, and the gains are kept in dB whatever the display shows. The four
    // changes make a single commit.
    EXPECT_EQ(view.gainsDb(), QList<double>(4, 0.0));
    EXPECT_EQ(committed.count(), 1);

    choose(emptySpotAt(10.0), QStringLiteral("Customize Bands"));
    EXPECT_TRUE(view.editBandsEnabled());

    choose(nodeAt(2), QStringLiteral("Define Band Parameters..."));
    ASSERT_EQ(shownDialogs().size(), 1);
    EXPECT_EQ(shownDialogs().first()->bandIndex(), 2);

    // Copied before the delete so the expected layout can name the survivors by their old indices.
    const QList<double> before = view.centersHz();
    choose(nodeAt(2), QStringLiteral("Delete This Band"));
    EXPECT_EQ(view.centersHz(), (QList<double>{before[0], before[1], before[3]}));
    EXPECT_TRUE(shownDialogs().isEmpty()) << "deleting a band closes the dialog";
    EXPECT_TRUE(statusText().contains(QStringLiteral("Band deleted.")));

    // Right beside band 0 the new band moves to keep clear of it; the note tells where it went.
    choose(emptySpotAt(before[0] + 0.05), QStringLiteral("Add Band Here"));
    ASSERT_EQ(view.centersHz().size(), 4);
    // Centres are in rising order, so the band added just above band 0 has index 1. It was asked
    // for 0.05 Hz above and must end up more than 0.1 Hz above.
    const double placed = view.centersHz()[1];
    EXPECT_GT(placed, before[0] + 0.1);
    EXPECT_TRUE(statusText().contains(QStringLiteral("Band added at ") + formatFrequencyShort(placed)))
        << statusText().toStdString();

    // No room between 2 and 2.05 Hz.
    Access::setCentersHz(view, {2.0, 2.05, 10.0, 30.0});
    view.syncHandles(false);
    choose(emptySpotAt(2.02), QStringLiteral("Add Band Here"));
    EXPECT_EQ(view.centersHz().size(), 4);
    EXPECT_TRUE(statusText().contains(QStringLiteral("Cannot add band: frequency is too close to neighbors.")));
}

// The menu runs its own event loop, in which the window may apply another profile (an automatic
// switch), with another layout or only other gains: the band and gain entries then do nothing,
// rather than act on whatever band now has the clicked index or on the profile now in use.
TEST_F(EqGraphPointer, BandAndGainEntriesDoNothingOnceAnotherStateCameWhileTheMenuWasOpen)
{
    const QList<double> start = view.centersHz();
    const QList<double> startGains{3.0, -2.0, 0.0, 6.0};
    const QList<double> next{1.0, 3.0, 9.0, 20.0, 40.0};
    // One way the state can change under an open menu, with the layout, gains and number of
    // topology signals that must remain when the menu has closed.
    struct Change
    {
        const char* name;
        std::function<void()> apply;
        QList<double> centers;
        QList<double> gains;
        int topologies;
    };
    // Both rows must leave exactly what they applied. Setting bands announces one topology change;
    // new gains on the same centres announce none, so only noteStateReplaced() can tell the menu
    // that its state is outdated.
    const Change changes[] = {
        {"another layout", [&] { view.setBands(next, QList<double>(next.size(), -3.0)); }, next,
         QList<double>(next.size(), -3.0), 1},
        // As the window tells of a profile applied; its gains land without a layout of their own.
        {"another profile on the same layout",
         [&] {
             view.setGainsDb(QList<double>(start.size(), -6.0));
             view.noteStateReplaced();
         },
         start, QList<double>(start.size(), -6.0), 0},
    };
    for (const Change& change : changes) {
        // Each entry is tried against each change, eight combinations in all.
        for (const QString& text : {QStringLiteral("Delete This Band"), QStringLiteral("Define Band Parameters..."),
                                   QStringLiteral("Add Band Here"), QStringLiteral("Set All Gains to 0dB")}) {
            SCOPED_TRACE(change.name);
            SCOPED_TRACE(text.toStdString());
            // Undoes what the previous round applied, so that each round opens its menu on the
            // same layout and gains.
            view.setBands(start, startGains);
            view.setEditBandsEnabled(true);
            // Cleared so that a note about a band from an earlier round cannot trip the last
            // check.
            view.setStatusNote(QString());
            // Deleting and defining are enabled only on a handle, adding only on a free spot; on
            // the wrong spot an entry would do nothing simply because it was disabled.
            const QPointF at = text == QStringLiteral("Delete This Band") || text.startsWith(QStringLiteral("Define"))
                                   ? nodeAt(2)
                                   : emptySpotAt(10.0);
            // Created after the reset above, whose own layout signal would otherwise be counted.
            QSignalSpy topology(&view, &EqGraphView::topologyChanged);
            QSignalSpy committed(&view, &EqGraphView::gainsCommitted);
            // The change is applied first and the entry returned afterwards, so the click arrives
            // when the state the menu was opened for is already gone.
            contextMenuAt(at, [&](QMenu* menu) {
                change.apply();
                return entry(menu, text);
            });
            EXPECT_EQ(view.centersHz(), change.centers);
            EXPECT_EQ(view.gainsDb(), change.gains);
            EXPECT_EQ(topology.count(), change.topologies) << "only the layout applied meanwhile";
            EXPECT_EQ(committed.count(), 0);
            EXPECT_TRUE(shownDialogs().isEmpty());
            EXPECT_FALSE(statusText().contains(QStringLiteral("Band"))) << statusText().toStdString();
        }
    }
}

// On X11 a right press opens the menu at once, and the menu's popup takes the release: a gesture
// begun by that press would never end, and while it lasted the curve would not follow the engine.
TEST_F(EqGraphPointer, ARightClickOnAHandleLeavesNoGestureAndTheCurveFollowsTheEngine)
{
    // The provider captures this variable by reference and ignores the frequency, so a later
    // assignment changes the whole curve to another flat value.
    double live = 2.0;
    view.setPreviewTiming({.periodNs = 10'000'000,
                           .cutFrequencyHz = 48.0,
                           .maxFrequencyHz = 48.0,
                           .source = 0,
                           .rateDescriptor = eqRateDescriptorForLimit(48.0)});
    view.setResponseProvider([&live](double) { return live; }, 64);
    QSignalSpy committed(&view, &EqGraphView::gainsCommitted);
    const QPointF at = nodeAt(3);
    // Press, menu and release are sent separately so the mode can be checked after each: the press
    // alone must not begin a gesture.
    mouse(QEvent::MouseButtonPress, at, Qt::RightButton, Qt::RightButton);
    EXPECT_EQ(view.curveMode(), EqGraphView::CurveMode::Normal);
    contextMenuAt(at, [](QMenu*) { return nullptr; });
    mouse(QEvent::MouseButtonRelease, at, Qt::RightButton, Qt::NoButton);
    EXPECT_EQ(view.curveMode(), EqGraphView::CurveMode::Normal);
    // A gesture would leave traces besides the mode: a pre-edit curve, a visible glow and a Shift
    // hint in the status.
    EXPECT_TRUE(Access::preCurve(view)->path().isEmpty());
    EXPECT_FALSE(Access::glow(view)->isVisible());
    EXPECT_FALSE(statusText().contains(QStringLiteral("Shift"))) << statusText().toStdString();
    EXPECT_EQ(committed.count(), 0);

    // The engine reports a change: the curve takes it.
    live = -4.0;
    view.refreshLiveOverlay();
    EXPECT_EQ(view.curveResponseDb(), QList<double>(view.curveFrequenciesHz().size(), -4.0));
    // Two empty lists would compare equal above, so the curve must also be shown to have samples.
    EXPECT_FALSE(view.curveFrequenciesHz().isEmpty());

    // A right double-click resets nothing either.
    mouse(QEvent::MouseButtonDblClick, at, Qt::RightButton, Qt::RightButton);
    mouse(QEvent::MouseButtonRelease, at, Qt::RightButton, Qt::NoButton);
    // These are the gains of the start-up scene; a reset would have changed band 3, which stands
    // at 6 dB.
    EXPECT_EQ(view.gainsDb(), (QList<double>{3.0, -2.0, 0.0, 6.0}));
    EXPECT_EQ(committed.count(), 0);
}

// The menu opened while a handle is held (the right button pressed during a drag, or the menu
// key): the gesture ends before the menu shows, without a commit, its moves undone.
TEST_F(EqGraphPointer, AMenuOpenedMidDragEndsTheGestureAndUndoesItsMoves)
{
    // With Customize Bands on, a drag changes the centre as well as the gain, so both have to be
    // undone.
    view.setEditBandsEnabled(true);
    const QList<double> centers = view.centersHz();
    const QList<double> gains = view.gainsDb();
    const QList<double> curve = view.curveResponseDb();
    const QPointF from = nodeAt(2);
    QSignalSpy committed(&view, &EqGraphView::gainsCommitted);
    QSignalSpy topology(&view, &EqGraphView::topologyChanged);
    // Thirty pixels right and forty down, so that frequency and gain both move.
    const QPointF to = from + QPointF(30.0, 40.0);
    mouse(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    mouse(QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
    // Confirms that the drag really changed something; otherwise the later comparisons with the
    // old values would prove nothing.
    ASSERT_EQ(view.curveMode(), EqGraphView::CurveMode::Dragging);
    ASSERT_NE(view.gainsDb(), gains);
    ASSERT_NE(view.centersHz(), centers);

    // Recorded while the menu is open. Checked only after it closed, a gesture that ended too late
    // would look the same.
    bool idleUnderMenu = false;
    contextMenuAt(to, [&](QMenu*) {
        idleUnderMenu = view.curveMode() == EqGraphView::CurveMode::Normal && view.scene()->mouseGrabberItem() == nullptr;
        return nullptr;
    });
    EXPECT_TRUE(idleUnderMenu);
    EXPECT_EQ(view.gainsDb(), gains);
    EXPECT_EQ(view.centersHz(), centers);
    EXPECT_EQ(view.curveResponseDb(), curve);
    // The handle's position is checked apart from the stored values, since it is moved by the drag
    // itself and has to be put back too.
    EXPECT_EQ(nodeAt(2), QPointF(view.frequencyToX(centers[2]), view.gainToY(gains[2])));
    EXPECT_EQ(view.handles().at(2)->gainDb(), gains[2]);
    EXPECT_TRUE(Access::preCurve(view)->path().isEmpty());
    EXPECT_FALSE(statusText().contains(QStringLiteral("Shift"))) << statusText().toStdString();

    // The left button is still down when the menu closes, so the rest of the drag arrives
    // afterwards. Without a grabbed handle it must change nothing.
    mouse(QEvent::MouseMove, to + QPointF(0.0, 20.0), Qt::NoButton, Qt::LeftButton);
    mouse(QEvent::MouseButtonRelease, to + QPointF(0.0, 20.0), Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(view.gainsDb(), gains);
    EXPECT_EQ(committed.count(), 0);
    // The centre moved during the drag and came back, yet neither step may be announced as a
    // layout change.
    EXPECT_EQ(topology.count(), 0);
}

TEST_F(EqGraphPointer, BandsBeyondTheRangeGetASubmenuWhoseEntriesCheckTheLayout)
{
    // The layout reaches past the 48 Hz range: two bands are not drawn.
    view.setBands({2.0, 10.0, 30.0, 60.0, 120.0}, QList<double>(5, 0.0));
    // Only 2, 10 and 30 Hz lie within the range; 60 and 120 Hz are the two left for the submenu.
    ASSERT_EQ(view.visibleBandCount(), 3);
    const QString outside = QStringLiteral("%1 (Outside the current editing range)");
    contextMenuAt(emptySpotAt(10.0), [&](QMenu* menu) {
        const QList<QAction*> actions = menu->actions();
        // The submenu is expected directly before Customize Bands, so it is located from that
        // entry rather than from a fixed index.
        const qsizetype customize = actions.indexOf(entry(menu, QStringLiteral("Customize Bands")));
        QMenu* sub = actions.value(customize - 1)->menu();
        // A fatal assertion needs a function returning void, which this callback is not, so the
        // null check is repeated as a plain condition.
        EXPECT_NE(sub, nullptr);
        if (sub != nullptr) {
            EXPECT_EQ(sub->title(), QStringLiteral("Bands outside the graph"));
            EXPECT_EQ(sub->actions().size(), 2);
            EXPECT_EQ(sub->actions().first()->text(), outside.arg(formatFrequencyAdaptive(60.0)));
        }
        return nullptr;
    });
    // Only for one opening.
    for (QAction* action : Access::menu(view)->actions())
        EXPECT_EQ(action->menu(), nullptr);

    // Filled directly, without opening a context menu, so the entries can be examined and
    // triggered outside a nested event loop.
    QMenu locked;
    view.populateOutsideBandsMenu(&locked);
    ASSERT_EQ(locked.actions().size(), 2);
    for (QAction* action : locked.actions().first()->menu()->actions())
        EXPECT_FALSE(action->isEnabled()) << "outside Customize Bands";

    view.setEditBandsEnabled(true);
    QMenu menu;
    view.populateOutsideBandsMenu(&menu);
    // The first entry stands for 60 Hz, which is band 3 of the full layout: the dialog must get
    // that index, not the position in the submenu.
    entry(menu.actions()[0]->menu(), QStringLiteral("Define Band Parameters"))->trigger();
    ASSERT_EQ(shownDialogs().size(), 1);
    EXPECT_EQ(shownDialogs().first()->bandIndex(), 3);
    // Removes 120 Hz, band 4. The menu is not rebuilt, so its remaining entries still refer to the
    // five-band layout.
    entry(menu.actions()[1]->menu(), QStringLiteral("Delete This Band"))->trigger();
    EXPECT_EQ(view.centersHz(), (QList<double>{2.0, 10.0, 30.0, 60.0}));
    EXPECT_TRUE(statusText().contains(QStringLiteral("Band deleted.")));
    // Built for the old layout: nothing happens.
    entry(menu.actions()[0]->menu(), QStringLiteral("Delete This Band"))->trigger();
    entry(menu.actions()[0]->menu(), QStringLiteral("Define Band Parameters"))->trigger();
    EXPECT_EQ(view.centersHz().size(), 4);
    EXPECT_TRUE(shownDialogs().isEmpty()) << "the delete closed it; the stale entry opens none";

    // Measured energies end at a 30 Hz cut: the band above it is inactive.
    view.setPreviewTiming({.periodNs = 10'000'000, .cutFrequencyHz = 30.0, .maxFrequencyHz = 48.0, .source = 0});
    QMenu inactive;
    view.populateOutsideBandsMenu(&inactive);
    // Of the remaining bands only 60 Hz is listed; the one at 30 Hz lies exactly on the cut and
    // still counts as inside.
    ASSERT_EQ(inactive.actions().size(), 1);
    EXPECT_EQ(inactive.actions()[0]->text(), QStringLiteral("%1 (Inactive)").arg(formatFrequencyAdaptive(60.0)));

    // Customize Bands is still on, so the disabled delete comes from the minimum of two bands,
    // which covers bands outside the graph as well.
    view.setBands({10.0, 60.0}, {0.0, 0.0});
    QMenu two;
    view.populateOutsideBandsMenu(&two);
    ASSERT_EQ(two.actions().size(), 1);
    EXPECT_TRUE(entry(two.actions()[0]->menu(), QStringLiteral("Define Band Parameters"))->isEnabled());
    EXPECT_FALSE(entry(two.actions()[0]->menu(), QStringLiteral("Delete This Band"))->isEnabled()) << "2 bands";
}

} // namespace
