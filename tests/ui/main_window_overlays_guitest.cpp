/*
 * Checks how a real main window creates, shows, drags and saves its three overlay plots, with a
 * settings store behind it that a test can seed, read back or make fail. A test seeds the store
 * first, builds the window, lets the queued visibility pass run, then acts on a plot or its check
 * box. User actions are played by emitting the plot's own signals, and the results are read from
 * the plot, the store, the sets of unsaved keys and the retry notice. Index 0 is FFB, 1 is Slip
 * Angles and 2 is Pedals throughout.
 */
#include "app/core/application_quitting.h"
#include "ui/diagnostics/tray_presenter.h"
#include "window_shell_fixture.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTest>

namespace {

using Definition = VantorelMainWindowTestAccess::Definition;

class OverlaysTest : public WindowShellFixture
{
protected:
    // Asks the window again on each call, so after a reset and a new build the helpers below
    // return the new window's plots. The window must exist.
    std::vector<Definition> definitions() const { return Access::overlayDefinitions(*window); }
    // The index is not checked here. Valid values are 0 to 2, which the first test asserts through
    // the size of the list.
    TransparentPlotLabel* plot(int i) const { return definitions()[static_cast<std::size_t>(i)].plot; }
    QCheckBox* box(int i) const { return definitions()[static_cast<std::size_t>(i)].visibilityBox; }
    std::vector<QString> titles(const std::vector<Definition>& list) const
    {
        std::vector<QString> out;
        for (const Definition& d : list)
            out.push_back(d.plot->title());
        return out;
    }
    // Lets the queued first visibility pass run.
    void settle() { QTest::qWait(0); }
};

TEST_F(OverlaysTest, CreationStylesThePlotsAndRestoresOnlyValuesOfTheRightTypeAndRange)
{
    // One bad side discards the whole size: the height of 200 is lost with the width of 49, and
    // the plot comes out at 500 by 150.
    storeBefore(QStringLiteral("Overlay/ffbSize"), QSizeF(49, 200));
    storeBefore(QStringLiteral("Overlay/slipSize"), QSizeF(4000, 4000));
    storeBefore(QStringLiteral("Overlay/throttleBrakeSize"), QSize(300, 300)); // a QSize, not a QSizeF
    // The count must match the channels. This one good colour is not given to the first channel;
    // both take the table's colours.
    storeBefore(QStringLiteral("Overlay/ffbColors"), QStringList{QStringLiteral("#80112233")});
    // With the right count, each entry is judged alone: the first is kept and the second gives way
    // to the table's colour.
    storeBefore(QStringLiteral("Overlay/slipColors"),
                QStringList{QStringLiteral("#ff010203"), QStringLiteral("not a colour")});
    // A range is stored as a point, x the minimum and y the maximum. Here they are equal, so the
    // range is empty and -1 to 1 stays.
    storeBefore(QStringLiteral("Overlay/ffbYAxisRange"), QPointF(5, 5));
    storeBefore(QStringLiteral("Overlay/slipYAxisRange"), QPointF(-2.5, 3));
    storeBefore(QStringLiteral("Overlay/throttleBrakeYAxisRange"), QPoint(0, 2)); // a QPoint, not a QPointF
    // Taken after the seeding and before the window exists, so that a later difference can come
    // from nothing but the window's own writes.
    const QByteArray fileBefore = [&] {
        QFile file(storePath());
        file.open(QIODevice::ReadOnly);
        return file.readAll();
    }();
    build();

    const std::vector<Definition> all = definitions();
    // Stops the test here on a wrong count, because the lines below index up to 2 without a check.
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(titles(all), (std::vector<QString>{QStringLiteral("FFB"), QStringLiteral("Slip Angles"),
                                                 QStringLiteral("Pedals")}));
    EXPECT_EQ(*all[2].positionKey, QStringLiteral("Overlay/throttleBrakePosition"));
    EXPECT_EQ(all[1].visibilityBox->objectName(), QStringLiteral("showSlipAnglesWidgetCheckBox"));

    EXPECT_EQ(plot(0)->plotSize(), QSizeF(500, 150)) << "49 wide is out of range";
    EXPECT_EQ(plot(1)->plotSize(), QSizeF(4000, 4000));
    EXPECT_EQ(plot(2)->plotSize(), QSizeF(500, 150)) << "wrong type ignored";

    // Puts name and colour in one string per channel, alpha included, so one comparison covers the
    // order, the names and the full colour.
    const auto colors = [](const TransparentPlotLabel* p) {
        QStringList names;
        for (const TransparentPlotLabel::Channel& c : p->channels())
            names.append(c.name + QLatin1Char(' ') + c.color.name(QColor::HexArgb));
        return names;
    };
    EXPECT_EQ(colors(plot(0)), (QStringList{QStringLiteral("Input #ffff0000"), QStringLiteral("Output #ffffff00")}))
        << "one stored colour for two channels restores the table's";
    EXPECT_EQ(colors(plot(1)), (QStringList{QStringLiteral("Front #ff010203"), QStringLiteral("Rear #ffff7a00")}))
        << "a name that does not parse falls back";
    EXPECT_EQ(colors(plot(2)), (QStringList{QStringLiteral("Brake #ffff0000"), QStringLiteral("Throttle #ff2bd45f")}));

    EXPECT_EQ(std::pair(plot(0)->yMin(), plot(0)->yMax()), std::pair(-1.0, 1.0)) << "(5, 5) is refused";
    EXPECT_EQ(std::pair(plot(1)->yMin(), plot(1)->yMax()), std::pair(-2.5, 3.0));
    EXPECT_EQ(std::pair(plot(2)->yMin(), plot(2)->yMax()), std::pair(0.0, 1.0));

    EXPECT_EQ(plot(1)->backgroundColor(), QColor(24, 24, 32));
    EXPECT_EQ(plot(1)->backgroundAlpha(), 200);
    EXPECT_EQ(plot(1)->upperLimitLineColor(), QColor::fromRgba(0xff8a8f98));
    EXPECT_EQ(plot(1)->valueFormat().unit, QStringLiteral("\u00b0"));
    EXPECT_TRUE(plot(2)->axisLabelsAlwaysShown());
    EXPECT_EQ(plot(2)->valueFormat().scale, 100.0);
    EXPECT_EQ(plot(0)->windowTitle(), QStringLiteral("FFB"));

    // The first visibility pass is queued, so reading the file before this would miss anything
    // that pass writes.
    settle();
    QFile file(storePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The window's installation report keeps its own record in the store; nothing else changes.
    const auto withoutReportRecord = [](const QByteArray& text) {
        // Drops one section by following the headers. A line starting with a bracket sets the flag
        // for itself and the lines after it, so the report's header goes with its entries and the
        // next header turns copying on again.
        QByteArrayList kept;
        bool inReport = false;
        for (const QByteArray& line : text.split('\n')) {
            if (line.startsWith('['))
                inReport = line == "[InstallationReporting]";
            if (!inReport)
                kept.append(line);
        }
        return kept.join('\n');
    };
    EXPECT_EQ(withoutReportRecord(file.readAll()), withoutReportRecord(fileBefore))
        << "creation and the first layout write nothing back";
}

TEST_F(OverlaysTest, ShowOrderAndVisibility)
{
    build();
    settle();
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(plot(i)->isVisible()) << "checked boxes show their plots";
    EXPECT_EQ(Access::overlayShowOrder(*window).size(), 3u);

    // Showing a visible plot leaves the order; re-showing a hidden one moves it to the end.
    Access::setOverlayShown(*window, plot(0), true);
    // The plot was already visible, so the call changes nothing and the order is still that of the
    // first pass.
    EXPECT_EQ(Access::overlayShowOrder(*window), (std::vector<TransparentPlotLabel*>{plot(0), plot(1), plot(2)}));
    box(0)->setChecked(false);
    EXPECT_FALSE(plot(0)->isVisible());
    box(0)->setChecked(true);
    // Hiding and re-showing plot 0 turns 0, 1, 2 into 1, 2, 0.
    EXPECT_EQ(Access::overlayShowOrder(*window), (std::vector<TransparentPlotLabel*>{plot(1), plot(2), plot(0)}));
    // The visible definitions come in show order, not in the order of the table, which would put
    // FFB first.
    EXPECT_EQ(titles(Access::visibleOverlayDefinitions(*window)),
              (std::vector<QString>{QStringLiteral("Slip Angles"), QStringLiteral("Pedals"), QStringLiteral("FFB")}));

    // A disabled box is skipped by the all-overlays switch.
    box(1)->setEnabled(false);
    Access::setAllOverlaysShown(*window, false);
    EXPECT_FALSE(plot(0)->isVisible());
    EXPECT_TRUE(plot(1)->isVisible());
    EXPECT_FALSE(plot(2)->isVisible());
    box(1)->setEnabled(true);
    // Plots 0 and 2 went with the switch above, so unchecking this box hides the last visible plot
    // and leaves the layout with nothing to place.
    box(1)->setChecked(false);
    Access::layoutOverlayWindows(*window);
    EXPECT_TRUE(Access::overlayShowOrder(*window).empty()) << "a layout with nothing visible empties the order";
}

TEST_F(OverlaysTest, ClosingAPlotUnchecksItsBoxUnlessTheApplicationQuits)
{
    build();
    settle();
    plot(0)->close();
    EXPECT_FALSE(box(0)->isChecked());
    EXPECT_FALSE(plot(0)->isVisible());

    // The probe is not part of the window, so it is taken out straight after the close; left in
    // place, it would still report quitting during later closes and tests.
    vantorel::utils::setApplicationQuittingProbe([] { return true; });
    plot(1)->close();
    vantorel::utils::setApplicationQuittingProbe(nullptr);
    // The same close that unchecked box 0 leaves this box checked, because the application reports
    // that it is quitting.
    EXPECT_TRUE(box(1)->isChecked());
}

TEST_F(OverlaysTest, UserChoicesArePersistedAndFailuresReachTheNotices)
{
    build();
    settle();
    window->show();
    // Setting the colour alone stands for a change by code. The signal on the next line, which
    // carries no value, marks it as the user's choice, and the colours are then read from the
    // plot.
    plot(0)->setChannelColor(1, QColor::fromRgba(0x7f00ff00));
    emit plot(0)->userChannelColorChosen();
    // Both channels are written although one changed, as the stored list needs one entry per
    // channel. The alpha of 7f comes first in the name.
    EXPECT_EQ(storedAfter(QStringLiteral("Overlay/ffbColors")).toStringList(),
              (QStringList{QStringLiteral("#ffff0000"), QStringLiteral("#7f00ff00")}));

    plot(1)->setYAxisRange(-3, 4);
    emit plot(1)->userYAxisRangeChosen();
    EXPECT_EQ(storedAfter(QStringLiteral("Overlay/slipYAxisRange")).toPointF(), QPointF(-3, 4));

    failWrites = true;
    // The range was not changed; the signal alone starts a write. Its key stays listed as unsaved
    // until a write succeeds, which the second emit below brings about.
    emit plot(2)->userYAxisRangeChosen();
    EXPECT_TRUE(Access::unsavedSettingKeys(*window).contains(QStringLiteral("Overlay/throttleBrakeYAxisRange")));
    failWrites = false;
    emit plot(2)->userYAxisRangeChosen();
    EXPECT_TRUE(Access::unsavedSettingKeys(*window).isEmpty());

    // Read back by a later run.
    window.reset();
    // The old window is destroyed first, so these values can come from the store alone and not
    // from plots still alive.
    build();
    EXPECT_EQ(plot(0)->channels()[1].color, QColor::fromRgba(0x7f00ff00));
    EXPECT_EQ(std::pair(plot(1)->yMin(), plot(1)->yMax()), std::pair(-3.0, 4.0));
}

TEST_F(OverlaysTest, DragOutcomes)
{
    build();
    settle();
    window->show();
    // A copy of the definition, whose plot pointer is valid as long as this window lives.
    const Definition ffb = definitions()[0];
    const QPoint placed = ffb.plot->pos();

    // 1: a click re-lays out (and writes nothing).
    ffb.plot->move(placed + QPoint(-40, 30));
    // The plot is moved by hand first, as a drag would leave it. The outcome passed with the
    // signal then decides whether that place is kept.
    emit ffb.plot->userDragEnded(TransparentPlotLabel::Unchanged, ffb.plot->pos());
    EXPECT_EQ(ffb.plot->pos(), placed);
    EXPECT_FALSE(storedAfter(QStringLiteral("Overlay/ffbPosition")).isValid());

    // 0: a drop that fits is saved and stays.
    const QPoint dropped = placed + QPoint(-200, 40);
    ffb.plot->move(dropped);
    emit ffb.plot->userDragEnded(TransparentPlotLabel::Changed, dropped);
    EXPECT_EQ(ffb.plot->pos(), dropped);
    EXPECT_EQ(storedAfter(QStringLiteral("Overlay/ffbPosition")).toPoint(), dropped);
    // A drop saves size and position together, so the default size reaches the store although no
    // resize took place.
    EXPECT_EQ(storedAfter(QStringLiteral("Overlay/ffbSize")).toSizeF(), QSizeF(500, 150));

    // 2: a cancelled drag re-lays out to the stored place.
    ffb.plot->move(dropped + QPoint(5, 5));
    emit ffb.plot->userDragEnded(TransparentPlotLabel::Cancelled, ffb.plot->pos());
    EXPECT_EQ(ffb.plot->pos(), dropped);

    // 0 with a failing store: the window stays where dropped and the notice opens.
    failWrites = true;
    const QPoint again = dropped + QPoint(-10, 10);
    ffb.plot->move(again);
    emit ffb.plot->userDragEnded(TransparentPlotLabel::Changed, again);
    EXPECT_EQ(ffb.plot->pos(), again);
    // Both keys are listed, since the drop tried to write both.
    EXPECT_EQ(Access::unsavedOverlayKeys(*window),
              (QSet<QString>{QStringLiteral("Overlay/ffbPosition"), QStringLiteral("Overlay/ffbSize")}));
    ASSERT_NE(Access::retryNotice(*window), nullptr);
    EXPECT_EQ(Access::retryNotice(*window)->windowTitle(), QStringLiteral("Overlay position not saved"));
    EXPECT_TRUE(Access::retryNotice(*window)->isVisible());

    // The retry that works clears the overlay failure and hides the notice.
    failWrites = false;
    // Dropping at the same place again is the retry; no other step is needed. The notice object is
    // kept and merely hidden.
    emit ffb.plot->userDragEnded(TransparentPlotLabel::Changed, again);
    EXPECT_TRUE(Access::unsavedOverlayKeys(*window).isEmpty());
    EXPECT_FALSE(Access::retryNotice(*window)->isVisible());
}

TEST_F(OverlaysTest, AFailedSaveWhileTheWindowIsInTheTrayBecomesATrayNotification)
{
    build(TrayAvailability::Available);
    settle();
    window->show();
    window->hide(); // in the tray
    // Plants a key from an earlier failure, so that the empty set below shows the tray message
    // clearing older entries as well as its own.
    Access::unsavedOverlayKeys(*window).insert(QStringLiteral("Overlay/old"));
    QSignalSpy notices(Access::trayPresenter(*window), &TrayPresenter::notificationRequested);
    failWrites = true;
    EXPECT_FALSE(Access::saveOverlayGeometry(*window, definitions()[1], true));
    // Asserted because the next line reads the first notification, whose second argument is the
    // message text.
    ASSERT_EQ(notices.count(), 1);
    EXPECT_EQ(notices.at(0).at(1).toString(),
              QStringLiteral("Could not save overlay position or size. Drag or resize it again to retry."));
    EXPECT_TRUE(Access::unsavedOverlayKeys(*window).isEmpty());
    EXPECT_FALSE(window->isVisible());

    // Without a tray, the window comes back with the notice.
    window.reset();
    // Writes are not switched back on here, so the save below fails again and the lack of a tray
    // is what differs.
    build(TrayAvailability::Unavailable);
    settle();
    window->show();
    window->hide();
    EXPECT_FALSE(Access::saveOverlayGeometry(*window, definitions()[1], true));
    EXPECT_TRUE(window->isVisible());
    // With true as the last argument the size key alone is listed, unlike a drop, which lists
    // position and size.
    EXPECT_EQ(Access::unsavedOverlayKeys(*window), QSet<QString>{QStringLiteral("Overlay/slipSize")});
    ASSERT_NE(Access::retryNotice(*window), nullptr);
    EXPECT_TRUE(Access::retryNotice(*window)->isVisible());
}

TEST_F(OverlaysTest, WithoutAStoreDragsAreNotSavedAndColoursCountAsFailures)
{
    // The second argument builds the window with no store at all, which differs from a store whose
    // writes fail.
    build(TrayAvailability::Unavailable, false);
    settle();
    window->show();
    const Definition ffb = definitions()[0];
    const QPoint placed = ffb.plot->pos();
    ffb.plot->move(placed - QPoint(100, 0));
    emit ffb.plot->userDragEnded(TransparentPlotLabel::Changed, ffb.plot->pos());
    EXPECT_EQ(ffb.plot->pos(), placed) << "back to its default place";
    // The drop is undone instead of being reported, so no notice is even created.
    EXPECT_EQ(Access::retryNotice(*window), nullptr);
    emit ffb.plot->userChannelColorChosen();
    // A colour choice takes the other way: it is listed as unsaved, just as after a failed write.
    EXPECT_TRUE(Access::unsavedSettingKeys(*window).contains(QStringLiteral("Overlay/ffbColors")));
}

} // namespace
