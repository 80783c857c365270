/*
 * Runs GlobalShortcutRegistrar against the process-wide HotKeyDesktop, where a test can press
 * keys, take a key for another program or make window creation fail. Results are read in three
 * places: unavailableKeys() right after construction, the triggered signal through a QSignalSpy,
 * and the messages drained from the Logger. Desktop and Logger outlive each test, so the fixture
 * clears what an earlier test left in them.
 */
#include "app/global_shortcut_registrar.h"

#include "app/core/logger.h"
#include "platform/desktop/hot_key_desktop.h"
#include "platform/desktop/hot_key_window.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>

namespace {

constexpr uint32_t kCtrlAlt = platform::kHotKeyModControl | platform::kHotKeyModAlt;

// F-keys count from 1, hence the subtraction: fKey(7) is kVirtualKeyF1 + 6.
uint32_t fKey(int n)
{
    return platform::kVirtualKeyF1 - 1 + static_cast<uint32_t>(n);
}

// Gives each entry as its level, a space and the message, so one string comparison checks both.
QStringList drainMessages()
{
    QStringList messages;
    for (const LogEntry& entry : Logger::instance().drain(1000).entries)
        messages << QString::number(entry.level) + QLatin1Char(' ') + entry.message;
    return messages;
}

class GlobalShortcutRegistrarTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        desktop().activate();
        // Messages left by an earlier test would break the exact list comparisons.
        drainMessages();
    }
    void TearDown() override
    {
        // A key still held for the other program would be unavailable to the next test's
        // registrar, so F1 to F12 are all let go, whichever the test took.
        for (int n = 1; n <= 12; ++n)
            desktop().releaseForOtherProgram(kCtrlAlt, fKey(n));
    }

    static platform::HotKeyDesktop& desktop() { return platform::HotKeyDesktop::instance(); }

    static void press(int n)
    {
        desktop().keyDown(kCtrlAlt, fKey(n));
        desktop().keyUp(kCtrlAlt, fKey(n));
    }

    // Hot keys arrive queued and in order: once the marker key's signal is there, everything
    // posted before it has been handled.
    static QList<GlobalShortcut> collect(QSignalSpy& spy, int markerKey)
    {
        // The marker must be a key the registrar under test has registered; otherwise no signal
        // ends the wait and it runs its full five seconds.
        const qsizetype before = spy.size();
        press(markerKey);
        EXPECT_TRUE(spy.wait(5000));
        QList<GlobalShortcut> received;
        for (const QList<QVariant>& arguments : spy)
            received << arguments.at(0).value<GlobalShortcut>();
        // The last entry is dropped as the marker's, so at least one signal must have been added
        // since the press.
        EXPECT_GT(received.size(), before);
        received.removeLast(); // the marker
        spy.clear();
        return received;
    }
};

TEST_F(GlobalShortcutRegistrarTest, AKeyTakenByAnotherProgramIsReportedAndTheRestWork)
{
    ASSERT_TRUE(desktop().holdForOtherProgram(kCtrlAlt, fKey(7)));
    GlobalShortcutRegistrar registrar(kGlobalShortcutTable);
    // Unavailable keys are named by F-key number, not by their position in the table.
    EXPECT_EQ(registrar.unavailableKeys(), QList<int>{7});
    EXPECT_EQ(drainMessages(), QStringList{QStringLiteral("1 Global shortcut Ctrl+Alt+F7 is unavailable: "
                                                          "registration failed (1409).")});

    QSignalSpy spy(&registrar, &GlobalShortcutRegistrar::triggered);
    press(2);
    press(7); // the other program's key
    press(8); // id 6: the failed entry did not shift it
    press(9);
    // F2, F8 and F9 remain: F7 belongs to the other program and the marker F3 is already removed.
    EXPECT_EQ(collect(spy, 3), (QList<GlobalShortcut>{GlobalShortcut::ToggleWindow, GlobalShortcut::ToggleSlipOverlay,
                                                      GlobalShortcut::TogglePedalOverlay}));
    EXPECT_TRUE(drainMessages().contains(QStringLiteral("0 Global shortcut Ctrl+Alt+F2 received.")));
}

TEST_F(GlobalShortcutRegistrarTest, EveryTableEntryEmitsItsShortcut)
{
    GlobalShortcutRegistrar registrar(kGlobalShortcutTable);
    EXPECT_TRUE(registrar.unavailableKeys().isEmpty());
    QSignalSpy spy(&registrar, &GlobalShortcutRegistrar::triggered);
    // The seven keys of the table come first, in its order; F1, F4 and F10 are not in it and must
    // add nothing to the seven expected shortcuts.
    for (const int n : {2, 3, 5, 6, 7, 8, 9, 1, 4, 10})
        press(n);
    EXPECT_EQ(collect(spy, 2),
              (QList<GlobalShortcut>{GlobalShortcut::ToggleWindow, GlobalShortcut::ToggleWindowMaximized,
                                     GlobalShortcut::HideAllOverlays, GlobalShortcut::ShowAllOverlays,
                                     GlobalShortcut::ToggleFfbOverlay, GlobalShortcut::ToggleSlipOverlay,
                                     GlobalShortcut::TogglePedalOverlay}));
}

TEST_F(GlobalShortcutRegistrarTest, HotKeyIdsOutsideTheTableEmitNothing)
{
    GlobalShortcutRegistrar registrar(kGlobalShortcutTable);
    QSignalSpy spy(&registrar, &GlobalShortcutRegistrar::triggered);
    // Ids count from 1 in table order, so the seven entries have 1 to 7. 0 and 8 lie just outside
    // on either side, while 5 is the F7 entry and shows that posted ids do get through.
    desktop().postHotKeyId(0);
    desktop().postHotKeyId(8);
    desktop().postHotKeyId(-1);
    desktop().postHotKeyId(5);
    EXPECT_EQ(collect(spy, 2), QList<GlobalShortcut>{GlobalShortcut::ToggleFfbOverlay});
}

TEST_F(GlobalShortcutRegistrarTest, HoldingTheKeysDownTriggersOnce)
{
    GlobalShortcutRegistrar registrar(kGlobalShortcutTable);
    QSignalSpy spy(&registrar, &GlobalShortcutRegistrar::triggered);
    // Five presses without a release between them count as one. Only after keyUp does the next
    // press trigger again, which makes two in all.
    for (int i = 0; i < 5; ++i)
        desktop().keyDown(kCtrlAlt, fKey(6));
    desktop().keyUp(kCtrlAlt, fKey(6));
    press(6);
    EXPECT_EQ(collect(spy, 2), (QList<GlobalShortcut>{GlobalShortcut::ShowAllOverlays, GlobalShortcut::ShowAllOverlays}));
}

TEST_F(GlobalShortcutRegistrarTest, WithoutAWindowEveryKeyIsUnavailableWithOneWarning)
{
    // Has to be set before the registrar exists, because its constructor already tries to register
    // the keys.
    desktop().failNextWindowCreation(platform::kErrorInvalidWindowHandle);
    GlobalShortcutRegistrar registrar(kGlobalShortcutTable);
    EXPECT_EQ(registrar.unavailableKeys(), (QList<int>{2, 3, 5, 6, 7, 8, 9}));
    // One message covers the whole table instead of one for each of the seven keys.
    EXPECT_EQ(drainMessages(),
              QStringList{QStringLiteral("1 Global shortcuts are unavailable: window creation failed (1400).")});
    EXPECT_FALSE(desktop().isOwned(kCtrlAlt, fKey(2)));
}

TEST_F(GlobalShortcutRegistrarTest, EachRegistrarFreesOnlyItsOwnKeysAndAtOnce)
{
    const ShortcutBinding first[] = {{GlobalShortcut::ToggleWindow, 2}};
    const ShortcutBinding second[] = {{GlobalShortcut::ToggleWindow, 2}, {GlobalShortcut::HideAllOverlays, 5}};
    auto a = std::make_unique<GlobalShortcutRegistrar>(first);
    // F2 already belongs to the first registrar, so this one obtains F5 alone.
    auto b = std::make_unique<GlobalShortcutRegistrar>(second);
    EXPECT_EQ(b->unavailableKeys(), QList<int>{2});

    // The second registrar also lists F2 but never got it, so its end must free F5 and leave F2
    // owned. No event loop runs before the checks, so the release has to happen in the destructor
    // itself.
    b.reset();
    EXPECT_TRUE(desktop().isOwned(kCtrlAlt, fKey(2)));
    EXPECT_FALSE(desktop().isOwned(kCtrlAlt, fKey(5)));
    a.reset();
    // Taking the key for another program succeeds only once F2 is free; TearDown gives it back.
    EXPECT_TRUE(desktop().holdForOtherProgram(kCtrlAlt, fKey(2)));
}

TEST(ShortcutDisplayTextTest, NamesTheKeyCombination)
{
    EXPECT_EQ(shortcutDisplayText(7), QStringLiteral("Ctrl+Alt+F7"));
    EXPECT_EQ(shortcutDisplayText(12), QStringLiteral("Ctrl+Alt+F12"));
}

} // namespace
