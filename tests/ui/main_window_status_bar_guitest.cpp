/*
 * Builds a whole main window for each test and checks its status bar: where the row of widgets
 * sits, what it shows before data comes in, how tooltips are rendered and which dot pictures the
 * device banner shares with it. The fixture finds the live line by object name and takes that
 * label's parent as the row, so the tests depend on the two staying nested that way. Dots are
 * compared by pixmap cache key, which tells a shared picture from one that merely looks the same.
 * Display scale and base font are static state, so teardown resets them for the next test.
 */
#include "ui/vantorel_main_window.h"

#include "app/appearance/ui_scale.h"
#include "main_window_fixture.h"
#include "main_window_test_access.h"
#include "support/log_lines.h"
#include "ui/diagnostics/live_status_line.h"
#include "ui/widgets/elided_label.h"

#include <QApplication>
#include <QBoxLayout>
#include <QDialog>
#include <QNetworkInformation>
#include <QHelpEvent>
#include <QLabel>
#include <QPushButton>
#include <QStatusBar>
#include <QStyle>
#include <QToolButton>
#include <QTest>
#include <QToolTip>

#include <gtest/gtest.h>

namespace {

using Access = VantorelMainWindowTestAccess;

class StatusBarTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        window = parts.makeWindow(parts.completeBundle());
        bar = window->statusBar();
        live = window->findChild<LiveStatusLine*>(QStringLiteral("liveStatusLabel"));
        // A fatal failure in SetUp keeps the test body from running, so the tests and the next
        // line can use live without a null check.
        ASSERT_NE(live, nullptr);
        row = live->parentWidget();
    }
    void TearDown() override
    {
        // The window goes before the scale is reset, so the reset does not reach a window that is
        // still alive.
        window.reset();
        UiScale::setUserScale(1.0);
        Access::forgetDisplayScaleBaseFont();
    }

    // The type takes part in the search: a child with the right name but another class gives null,
    // just as a missing name does.
    template <typename T>
    T* named(const char* name) const
    {
        return window->findChild<T*>(QString::fromLatin1(name));
    }

    // Declared before window and so destroyed after it, even if TearDown did not run.
    MainWindowParts parts;
    std::unique_ptr<VantorelMainWindow> window;
    // These three point into the window's widget tree and dangle once window is reset.
    QStatusBar* bar = nullptr;
    LiveStatusLine* live = nullptr;
    QWidget* row = nullptr;
};

TEST_F(StatusBarTest, TheRowIsAPermanentWidgetWithStretchOne)
{
    EXPECT_EQ(row->parentWidget(), bar);
    // Starts empty, so a row that sits in no box layout fails the comparison with 1 instead of
    // passing for a stretch of 0. The search is recursive because the bar may nest its layouts.
    std::optional<int> stretch;
    for (QBoxLayout* box : bar->findChildren<QBoxLayout*>()) {
        if (const int index = box->indexOf(row); index >= 0)
            stretch = box->stretch(index);
    }
    EXPECT_EQ(stretch, 1);

    // A temporary message hides the bar's normal widgets, never its permanent ones; the notice
    // label of the row mirrors it.
    auto* notice = named<ElidedLabel>("statusNoticeLabel");
    EXPECT_TRUE(notice->isHidden());
    // Without a timeout the message stays until clearMessage, so no timer races the checks in
    // between.
    bar->showMessage(QStringLiteral("Saved"));
    EXPECT_TRUE(row->isVisibleTo(window.get()));
    EXPECT_FALSE(notice->isHidden());
    EXPECT_EQ(notice->text(), QStringLiteral("Saved"));
    EXPECT_EQ(notice->toolTip(), QStringLiteral("Saved"));
    bar->clearMessage();
    EXPECT_TRUE(notice->isHidden());
}

TEST_F(StatusBarTest, RowHoldsItsWidgetsInOrderAndStartsWaiting)
{
    auto* layout = qobject_cast<QHBoxLayout*>(row->layout());
    ASSERT_NE(layout, nullptr);
    EXPECT_EQ(layout->contentsMargins(), QMargins(0, 0, 0, 0));
    // Fatal, because itemAt gives null past the end and the lines below dereference what it
    // returns.
    ASSERT_EQ(layout->count(), 8);
    QLabel* dataDot = Access::statusDotLabel(*window);
    EXPECT_EQ(layout->itemAt(0)->widget(), dataDot);
    EXPECT_EQ(layout->itemAt(2)->widget(), live);
    EXPECT_EQ(layout->itemAt(3)->widget(), named<QWidget>("statusNoticeLabel"));
    EXPECT_EQ(layout->itemAt(4)->widget(), Access::saveFailureLabel(*window));
    EXPECT_EQ(layout->itemAt(6)->widget(), named<QWidget>("internetStatusLabel"));
    EXPECT_EQ(layout->itemAt(7)->widget(), Access::updatesButton(*window));
    // Of four shares the live line gets two, the notice and the save failure one each; the other
    // items keep to their own size.
    const int stretches[] = {0, 0, 2, 1, 1, 0, 0, 0};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(layout->stretch(i), stretches[i]) << i;

    EXPECT_TRUE(Access::saveFailureLabel(*window)->isHidden()) << "no unsaved setting at construction";
    EXPECT_EQ(Access::saveFailureLabel(*window)->objectName(), QStringLiteral("settingsSaveFailureLabel"));
    EXPECT_TRUE(layout->itemAt(1)->widget()->isHidden()) << "crash suppression is off";
    EXPECT_EQ(live->text().toStdString(), "Waiting | Profile: Default");
    EXPECT_EQ(live->toolTip().toStdString(), "No Data\n\nProfile (waiting for a car): Default\n"
                                             "Switches when LMU reports a car model, usually when a session loads.");
    EXPECT_EQ(dataDot->toolTip(), QStringLiteral("No Data"));
    EXPECT_EQ(dataDot->pixmap().cacheKey(), Access::yellowDot(*window).cacheKey());
    // The reachability backend that this machine loads, if any, has spoken once the window is up.
    QCoreApplication::processEvents();
    const QString internet = named<QLabel>("internetStatusLabel")->text();
    // Qt has no instance until a backend is loaded, so the expected text depends on the machine
    // and three answers are accepted when there is one.
    if (QNetworkInformation::instance() == nullptr)
        EXPECT_EQ(internet, QStringLiteral("Network status unavailable"));
    else
        EXPECT_TRUE(internet == QStringLiteral("Online") || internet == QStringLiteral("Offline")
                    || internet == QStringLiteral("Network unknown"))
            << internet.toStdString();

    QToolButton* updates = Access::updatesButton(*window);
    EXPECT_EQ(updates->objectName(), QStringLiteral("updatesStatusButton"));
    EXPECT_EQ(updates->text(), QStringLiteral("Updates not checked"));
    EXPECT_EQ(updates->accessibleName(), QStringLiteral("Updates"));
    EXPECT_TRUE(updates->autoRaise());
    EXPECT_EQ(updates->focusPolicy(), Qt::StrongFocus);
    // The click runs its handler before it returns, so the dialog must exist and be visible with
    // no turn of the event loop.
    updates->click();
    auto* dialog = window->findChild<QDialog*>(QStringLiteral("clientUpdateDialog"));
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isVisible());
    // The first show checks; the test programs' service refuses every connection.
    EXPECT_EQ(updates->toolTip(),
              QStringLiteral("View versions, release notes, and update preferences. Checking for updates"));
    // qWaitFor keeps the event loop running so the refused connection can be reported, and returns
    // as soon as the text changes.
    ASSERT_TRUE(QTest::qWaitFor([&] { return updates->text() == QStringLiteral("Update status unavailable"); }, 30000));
    EXPECT_EQ(updates->toolTip(),
              QStringLiteral("View versions, release notes, and update preferences. Update status unavailable"));
    EXPECT_EQ(dialog->findChild<QLabel*>(QStringLiteral("updateStatusLabel"))->text(),
              QStringLiteral("Update status unavailable"));
    EXPECT_TRUE(dialog->findChild<QWidget*>(QStringLiteral("updateLastCheckedLabel"))
                    ->toolTip()
                    .startsWith(QStringLiteral("Could not check for updates. Try again later.")));
    // A second click has to reuse the dialog; a new one would make the count 2.
    updates->click();
    EXPECT_EQ(window->findChildren<QDialog*>(QStringLiteral("clientUpdateDialog")).size(), 1);
}

// Status texts come from outside, so the live status and the notice show a tooltip that looks
// like rich text literally; the unsaved-settings label's own texts may use markup.
TEST_F(StatusBarTest, LabelsShowTooltipsInTheirModes)
{
    const struct
    {
        const char* name;
        bool literal;
    } labels[] = {{"liveStatusLabel", true}, {"statusNoticeLabel", true}, {"settingsSaveFailureLabel", false}};
    const QString tip = QStringLiteral("<b>wheel</b><img src=\"x.png\">");
    for (const auto& expected : labels) {
        SCOPED_TRACE(expected.name);
        auto* label = named<QWidget>(expected.name);
        ASSERT_NE(label, nullptr);
        // Texts are cleared before the tip is set, so a tooltip change that comes with the text
        // cannot overwrite the one under test.
        if (auto* elided = qobject_cast<ElidedLabel*>(label))
            elided->setText(QString());
        else
            qobject_cast<LiveStatusLine*>(label)->setLine(QString(), QString(), QString());
        label->setToolTip(tip);
        // Sending the help event directly brings up the tip at once, without a mouse or the hover
        // delay.
        QHelpEvent help(QEvent::ToolTip, QPoint(1, 1), label->mapToGlobal(QPoint(1, 1)));
        QCoreApplication::sendEvent(label, &help);
        // The conversion escapes the markup, so <b> becomes &lt;b&gt;. Equality therefore means
        // the label showed the tip literally.
        EXPECT_EQ(QToolTip::text() == Qt::convertFromPlainText(tip, Qt::WhiteSpacePre), expected.literal)
            << QToolTip::text().toStdString();
        // Clears the tip so that its text does not stand in for the next label's.
        QToolTip::hideText();
    }
}

TEST_F(StatusBarTest, TheDeviceBannerGetsTheStatusBarsDots)
{
    DeviceBannerPresenter* banner = Access::banner(*window);
    ASSERT_NE(banner, nullptr);
    // The status bar's own copies at its small-icon size, not the pictures loaded with the window.
    const int side = row->style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, row);
    // Divides out the pixel ratio: a 32 pixel picture at ratio 2 counts as 16.
    EXPECT_EQ(Access::yellowDot(*window).deviceIndependentSize().toSize(), QSize(side, side));
    // If the loaded picture had the small-icon size too, the check above could not tell the copies
    // from it.
    EXPECT_NE(QPixmap(QStringLiteral(":/images/yellow_dot.png")).size(), QSize(side, side));
    EXPECT_EQ(banner->errorIcon().cacheKey(), Access::redDot(*window).cacheKey());
    EXPECT_EQ(banner->warningIcon().cacheKey(), Access::yellowDot(*window).cacheKey());
    EXPECT_EQ(banner->readyIcon().cacheKey(), Access::greenDot(*window).cacheKey());
    EXPECT_EQ(named<QLabel>("ffbDeviceStatusIconLabel")->pixmap().cacheKey(), Access::yellowDot(*window).cacheKey());
    EXPECT_EQ(Access::statusBarPresenter(*window) != nullptr, true);
    EXPECT_EQ(Access::detailsPresenter(*window) != nullptr, true);

    // With no wheel in error the gate leaves the banner's retry nothing to do.
    EXPECT_FALSE(named<QPushButton>("ffbDeviceRetryButton")->isEnabled());
    EXPECT_EQ(named<QPushButton>("ffbDeviceRetryButton")->toolTip(), QStringLiteral("Nothing to retry."));
}

} // namespace
