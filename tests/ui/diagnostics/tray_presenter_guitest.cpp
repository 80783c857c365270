/*
 * Drives the tray presenter with plain stack widgets and checks the menu, the icon's activation,
 * the mirrored on-top state, the delayed first hide and the close notice. Each test passes null
 * for the collaborators it does not need and calls createTrayIcon before it touches the menu.
 * Input comes from triggering actions or emitting the icon's own signal, so nothing depends on a
 * real click. Results are read from the window's visibility and from signal spies. The
 * close-notice test shares one ini file between successive presenters.
 */
#include "ui/diagnostics/tray_presenter.h"

#include "settings/store/settings_broker.h"

#include <QAction>
#include <QCheckBox>
#include <QMenu>
#include <QSettings>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Matches the full text, mnemonic ampersand included, so "Quit" would not find "&Quit". No match
// gives null, so a renamed menu entry has to be renamed in these tests too.
QAction* action(TrayPresenter& tray, const char* text)
{
    for (QAction* a : tray.menu()->actions()) {
        if (a->text() == QString::fromLatin1(text))
            return a;
    }
    return nullptr;
}

TEST(Tray, MenuEntriesHideRestoreAndQuit)
{
    QWidget window;
    QCheckBox onTop;
    TrayPresenter tray(nullptr, &window, nullptr, &onTop, nullptr);
    QSignalSpy notices(&tray, &TrayPresenter::notificationRequested);
    tray.notify(QStringLiteral("before")); // no icon yet: nothing
    EXPECT_EQ(notices.size(), 0);
    tray.createTrayIcon();
    ASSERT_TRUE(tray.hasTrayIcon());
    QStringList texts;
    for (QAction* a : tray.menu()->actions())
        texts.append(a->text());
    EXPECT_EQ(texts, (QStringList{QStringLiteral("Mi&nimize"), QStringLiteral("&Restore"),
                                  QStringLiteral("Always on &Top"), QStringLiteral("&Quit")}));

    window.show();
    // Qt still counts a minimised window as visible, so a false isVisible after the action shows
    // that the entry hid the window and did not just minimise it.
    window.showMinimized();
    action(tray, "Mi&nimize")->trigger();
    EXPECT_FALSE(window.isVisible());
    action(tray, "&Restore")->trigger();
    EXPECT_TRUE(window.isVisible());
    EXPECT_FALSE(window.isMinimized());

    // A context activation belongs to the menu and must leave a hidden window hidden. The window
    // is hidden again before the double click so that each of the two opening gestures is proven
    // by itself.
    window.hide();
    emit tray.trayIcon()->activated(QSystemTrayIcon::Context);
    EXPECT_FALSE(window.isVisible());
    emit tray.trayIcon()->activated(QSystemTrayIcon::Trigger);
    EXPECT_TRUE(window.isVisible());
    window.hide();
    emit tray.trayIcon()->activated(QSystemTrayIcon::DoubleClick);
    EXPECT_TRUE(window.isVisible());

    QSignalSpy quit(&tray, &TrayPresenter::quitRequested);
    action(tray, "&Quit")->trigger();
    EXPECT_EQ(quit.size(), 1);
    tray.notify(QStringLiteral("hello"));
    // The spy has listened since before the icon existed, so a count of one also shows that
    // creating the icon and using the menu raised no notice.
    ASSERT_EQ(notices.size(), 1);
    EXPECT_EQ(notices[0][1].toString(), QStringLiteral("hello"));
}

TEST(Tray, AlwaysOnTopFlowsBothWaysButSetCheckedIsSilent)
{
    QWidget window;
    QCheckBox onTop;
    TrayPresenter tray(nullptr, &window, nullptr, &onTop, nullptr);
    tray.createTrayIcon();
    QSignalSpy toggles(&tray, &TrayPresenter::toggleAlwaysOnTopRequested);
    onTop.setChecked(true);
    ASSERT_EQ(toggles.size(), 1);
    EXPECT_EQ(toggles[0][0].value<Qt::CheckState>(), Qt::Checked);

    tray.setAlwaysOnTopChecked(Qt::Checked);
    EXPECT_TRUE(action(tray, "Always on &Top")->isChecked());
    // A partial state unticks the action; it does not count as on.
    tray.setAlwaysOnTopChecked(Qt::PartiallyChecked);
    EXPECT_FALSE(action(tray, "Always on &Top")->isChecked());
    // Still one: ticking the action from code must not raise a request, or a listener that answers
    // a request with this setter would start a loop.
    EXPECT_EQ(toggles.size(), 1);

    // The partial state left the action unticked, so this trigger turns it on and the second
    // request carries Checked.
    action(tray, "Always on &Top")->trigger();
    ASSERT_EQ(toggles.size(), 2);
    EXPECT_EQ(toggles[1][0].value<Qt::CheckState>(), Qt::Checked);
}

TEST(Tray, StartMinimisedHidesTheFirstShowOnlyATurnLater)
{
    QWidget window;
    QCheckBox onTop;
    onTop.setChecked(true);
    QCheckBox startMinimized;
    startMinimized.setChecked(true);
    TrayPresenter tray(nullptr, &window, nullptr, &onTop, &startMinimized);
    tray.createTrayIcon();
    EXPECT_TRUE(tray.hidePending());
    EXPECT_TRUE(tray.alwaysOnTopPending());
    // The show itself goes through and uses up the pending on-top state. The hide waits for the
    // event loop, which is why the window is still visible until processEvents runs.
    window.show();
    EXPECT_TRUE(window.isVisible());
    EXPECT_FALSE(tray.alwaysOnTopPending());
    QCoreApplication::processEvents();
    EXPECT_FALSE(window.isVisible());
    EXPECT_FALSE(tray.hidePending());
    window.show(); // later shows stay
    QCoreApplication::processEvents();
    EXPECT_TRUE(window.isVisible());
}

TEST(Tray, TheCloseNoticeComesOncePerStore)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("settings.ini"));
    QWidget window;
    // Each call opens the same path with its own settings, broker and presenter, which are
    // destroyed in reverse order at the end. QSettings writes its changes out when destroyed, so
    // the second call can know of the first notice through the file alone.
    const auto closeTwice = [&](int expectedNotices) {
        auto settings = std::make_unique<QSettings>(path, QSettings::IniFormat);
        SettingsBroker broker(settings.get(), QStringLiteral("App"), nullptr);
        TrayPresenter tray(nullptr, &window, &broker, nullptr, nullptr);
        QSignalSpy notices(&tray, &TrayPresenter::notificationRequested);
        tray.handleCloseToTray(); // no icon: nothing
        tray.createTrayIcon();
        tray.handleCloseToTray();
        tray.handleCloseToTray();
        EXPECT_EQ(notices.size(), expectedNotices);
        if (!notices.isEmpty()) {
            EXPECT_EQ(notices[0][1].toString(), TrayPresenter::closeToTrayNotice());
        }
    };
    closeTwice(1);
    closeTwice(0); // a reopened store remembers it

    // Without a broker there is nowhere to remember the notice, so both closes raise it.
    TrayPresenter storeless(nullptr, &window, nullptr, nullptr, nullptr);
    storeless.createTrayIcon();
    QSignalSpy notices(&storeless, &TrayPresenter::notificationRequested);
    storeless.handleCloseToTray();
    storeless.handleCloseToTray();
    EXPECT_EQ(notices.size(), 2);
}

} // namespace
