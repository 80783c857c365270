// The global shortcuts of a program of their own (the hot-key probe) on a real X11 display: an
// Xvfb of the test's own, key presses made through XTest (xdotool), another client holding a
// key, the lock keys, auto-repeat and the keys the server keeps for itself; and the same keys
// connected to a main window, switching its overlay windows.

#include "launched_program.h"

#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include <xcb/xcb.h>

namespace {

constexpr int kPatienceMs = 30000;

// An X server of the test's own, kept (with its keymap) until the object ends.
class XDisplay
{
public:
    XDisplay()
    {
        // Fast auto-repeat, so that holding a key down repeats it many times.
        server_.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                                               QStringLiteral("tcp"), QStringLiteral("-noreset"), QStringLiteral("-ardelay"),
                                               QStringLiteral("100"), QStringLiteral("-arinterval"), QStringLiteral("10"),
                                               QStringLiteral("-screen"), QStringLiteral("0"), QStringLiteral("1600x1000x24")});
        if (!QTest::qWaitFor([this] { return server_.canReadLine(); }, kPatienceMs))
            return;
        const QString number = QString::fromLatin1(server_.readLine()).trimmed();
        if (!number.isEmpty())
            name_ = QLatin1Char(':') + number;
    }
    ~XDisplay()
    {
        server_.terminate();
        if (!server_.waitForFinished(kPatienceMs))
            server_.kill();
    }

    bool isUp() const { return !name_.isEmpty(); }

    QProcessEnvironment environment(const QString& platform = QStringLiteral("xcb")) const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), name_);
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
        // No session bus belongs to this display: without one named, the D-Bus library would
        // try to start one for it.
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/dev/null/none"));
        // A probe with a window reads and writes its settings: keep them out of the user's own.
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home_.filePath(QStringLiteral("config")));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), home_.filePath(QStringLiteral("data")));
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), home_.filePath(QStringLiteral("cache")));
        return environment;
    }

    // Runs an X client of the system (xdotool, setxkbmap) to its end; true when it succeeded.
    bool run(const QString& program, const QStringList& arguments) const
    {
        QProcess client;
        client.setProcessEnvironment(environment());
        client.setProcessChannelMode(QProcess::ForwardedChannels);
        client.start(program, arguments);
        return client.waitForFinished(kPatienceMs) && client.exitStatus() == QProcess::NormalExit
               && client.exitCode() == 0;
    }

    // Presses keys as a user would, one after the other (xdotool's key names).
    bool press(const QStringList& keys) const { return run(QStringLiteral("xdotool"), QStringList{QStringLiteral("key")} + keys); }

    // Another client forges Ctrl+Alt with the key of that keysym: a press and a release sent to
    // every top-level window, written as if the root window had received them. Returns how many
    // windows got them; each has reached its client's connection by then.
    int forgeCtrlAltKey(uint32_t keysym) const
    {
        xcb_connection_t* connection = xcb_connect(qPrintable(name_), nullptr);
        int sent = 0;
        if (xcb_connection_has_error(connection) == 0) {
            const xcb_setup_t* setup = xcb_get_setup(connection);
            const xcb_window_t root = xcb_setup_roots_iterator(setup).data->root;
            const xcb_keycode_t code = keycodeOf(connection, keysym);
            auto* tree = xcb_query_tree_reply(connection, xcb_query_tree(connection, root), nullptr);
            const xcb_window_t* windows = tree != nullptr ? xcb_query_tree_children(tree) : nullptr;
            for (int k = 0; code != 0 && tree != nullptr && k < xcb_query_tree_children_length(tree); ++k) {
                for (const uint8_t type : {XCB_KEY_PRESS, XCB_KEY_RELEASE}) {
                    xcb_key_press_event_t event;
                    std::memset(&event, 0, sizeof event);
                    event.response_type = type;
                    event.detail = code;
                    event.root = root;
                    event.event = root;
                    event.state = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1;
                    event.same_screen = 1;
                    xcb_send_event(connection, 0, windows[k], XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
                }
                ++sent;
            }
            std::free(tree);
            std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr)); // a round trip
        }
        xcb_disconnect(connection);
        return sent;
    }

private:
    static xcb_keycode_t keycodeOf(xcb_connection_t* connection, uint32_t keysym)
    {
        const xcb_setup_t* setup = xcb_get_setup(connection);
        auto* mapping = xcb_get_keyboard_mapping_reply(
            connection,
            xcb_get_keyboard_mapping(connection, setup->min_keycode,
                                     static_cast<uint8_t>(setup->max_keycode - setup->min_keycode + 1)),
            nullptr);
        xcb_keycode_t code = 0;
        if (mapping != nullptr && mapping->keysyms_per_keycode > 0) {
            const xcb_keysym_t* keysyms = xcb_get_keyboard_mapping_keysyms(mapping);
            const int length = xcb_get_keyboard_mapping_keysyms_length(mapping);
            for (int k = 0; k < length && code == 0; ++k) {
                if (keysyms[k] == keysym)
                    code = static_cast<xcb_keycode_t>(setup->min_keycode + k / mapping->keysyms_per_keycode);
            }
        }
        std::free(mapping);
        return code;
    }

    QTemporaryDir home_;
    QProcess server_;
    QString name_;
};

class Probe : public testsupport::LaunchedProgram
{
public:
    Probe(const QProcessEnvironment& environment, const QStringList& keys = {})
        : LaunchedProgram(QStringLiteral(VANTOREL_HOT_KEY_PROBE), environment, keys, kPatienceMs)
    {
    }

    QStringList triggered()
    {
        QStringList found;
        for (const QString& line : lines()) {
            if (line.startsWith(QLatin1String("triggered ")))
                found.append(line.mid(10));
        }
        return found;
    }
};

class GlobalShortcutX11Test : public ::testing::Test
{
protected:
    void SetUp() override
    {
        for (const char* tool : {"Xvfb", "xdotool", "setxkbmap"})
            ASSERT_FALSE(QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
                << tool << " is missing: scripts/test installs it";
        ASSERT_TRUE(display.isUp());
    }

    // A keymap without the server's own Ctrl+Alt+F-key console switches, as many desktops have.
    void withoutConsoleSwitchKeys()
    {
        ASSERT_TRUE(display.run(QStringLiteral("setxkbmap"), {QStringLiteral("-option"), QStringLiteral("srvrkeys:none")}));
    }

    std::unique_ptr<Probe> ready(const QStringList& keys = {})
    {
        auto probe = std::make_unique<Probe>(display.environment(), keys);
        EXPECT_TRUE(probe->waitForLine(QStringLiteral("ready"))) << probe->transcript().toStdString();
        return probe;
    }

    // Presses Ctrl+Alt+F9 last and waits until the probe has it: every press before it has been
    // handled by then.
    QStringList triggeredUpToMarker(Probe& probe)
    {
        EXPECT_TRUE(display.press({QStringLiteral("ctrl+alt+F9")}));
        EXPECT_TRUE(QTest::qWaitFor([&] { return probe.triggered().contains(QStringLiteral("6")); }, kPatienceMs))
            << probe.transcript().toStdString();
        return probe.triggered();
    }

    XDisplay display;
};

TEST_F(GlobalShortcutX11Test, KeysArriveWhateverTheLockKeysAndAKeyAnotherClientHoldsIsReported)
{
    withoutConsoleSwitchKeys();
    auto other = ready({QStringLiteral("7")});
    EXPECT_TRUE(other->lines().contains(QStringLiteral("unavailable ")));

    auto ours = ready();
    EXPECT_TRUE(ours->lines().contains(QStringLiteral("unavailable 7"))) << ours->transcript().toStdString();
    EXPECT_TRUE(ours->lines().contains(
        QStringLiteral("log 1 Global shortcut Ctrl+Alt+F7 is unavailable: registration failed (1409).")));

    ASSERT_TRUE(display.press({QStringLiteral("ctrl+alt+F2"), QStringLiteral("ctrl+alt+F7"), QStringLiteral("Num_Lock"),
                               QStringLiteral("ctrl+alt+F3"), QStringLiteral("Num_Lock"), QStringLiteral("Caps_Lock"),
                               QStringLiteral("ctrl+alt+F5"), QStringLiteral("Caps_Lock"), QStringLiteral("ctrl+F6"),
                               QStringLiteral("alt+F6"), QStringLiteral("F6")}));
    // ToggleWindow, ToggleWindowMaximized (NumLock on), HideAllOverlays (CapsLock on); F6 without
    // both modifiers is nobody's shortcut; then the marker.
    EXPECT_EQ(triggeredUpToMarker(*ours),
              (QStringList{QStringLiteral("0"), QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("6")}));
    EXPECT_TRUE(ours->lines().contains(QStringLiteral("log 0 Global shortcut Ctrl+Alt+F2 received.")));
    EXPECT_TRUE(other->waitForLine(QStringLiteral("triggered 4"))) << "Ctrl+Alt+F7 reached the client holding it";

    // Ending a registrar frees its keys at once.
    EXPECT_EQ(other->finish(), 0);
    auto next = ready({QStringLiteral("7")});
    EXPECT_TRUE(next->lines().contains(QStringLiteral("unavailable "))) << next->transcript().toStdString();
}

TEST_F(GlobalShortcutX11Test, HoldingTheKeysDownTriggersOnce)
{
    withoutConsoleSwitchKeys();
    auto ours = ready();
    // Held for a while: the server repeats the key every 10 ms after 100 ms.
    ASSERT_TRUE(display.run(QStringLiteral("xdotool"),
                            {QStringLiteral("keydown"), QStringLiteral("ctrl+alt+F6"), QStringLiteral("sleep"),
                             QStringLiteral("0.5"), QStringLiteral("keyup"), QStringLiteral("F6"), QStringLiteral("keyup"),
                             QStringLiteral("ctrl+alt")}));
    ASSERT_TRUE(display.press({QStringLiteral("ctrl+alt+F6")}));
    EXPECT_EQ(triggeredUpToMarker(*ours), (QStringList{QStringLiteral("3"), QStringLiteral("3"), QStringLiteral("6")}));
}

TEST_F(GlobalShortcutX11Test, AKeyEventAnotherClientMakesUpIsNoHotKey)
{
    withoutConsoleSwitchKeys();
    auto ours = ready();
    constexpr uint32_t kKeysymF6 = 0xffc3;
    EXPECT_GT(display.forgeCtrlAltKey(kKeysymF6), 0);
    EXPECT_EQ(triggeredUpToMarker(*ours), QStringList{QStringLiteral("6")}) << ours->transcript().toStdString();
}

TEST_F(GlobalShortcutX11Test, KeysTheServerKeepsForSwitchingConsolesAreReported)
{
    // The usual keymap: Ctrl+Alt with an F-key switches to a text console, and the server takes
    // the press before any client sees it.
    auto ours = ready();
    EXPECT_TRUE(ours->lines().contains(QStringLiteral("unavailable 2,3,5,6,7,8,9"))) << ours->transcript().toStdString();
    EXPECT_EQ(ours->lines().filter(QRegularExpression(QStringLiteral("^log 1 Global shortcut Ctrl\\+Alt\\+F\\d is "
                                                                     "unavailable: registration failed \\(1409\\)\\.$")))
                  .size(),
              7);
}

TEST_F(GlobalShortcutX11Test, AKeyPressSwitchesTheWindowsOverlayAndAKeyHeldElsewhereIsNamedOnTheStatusBar)
{
    withoutConsoleSwitchKeys();
    auto other = ready({QStringLiteral("5")});
    auto ours = ready({QStringLiteral("--window")});
    EXPECT_TRUE(ours->lines().contains(QStringLiteral(
        "status Another program already uses Ctrl+Alt+F5, so those Vantorel shortcuts do not work.")))
        << ours->transcript().toStdString();
    EXPECT_TRUE(ours->lines().contains(QStringLiteral("overlays 1 1 1"))) << "the boxes start checked";

    const auto overlayLines = [&ours] { return ours->lines().filter(QRegularExpression(QStringLiteral("^overlays "))); };
    ASSERT_TRUE(display.press({QStringLiteral("ctrl+alt+F7")}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return overlayLines().size() == 2; }, kPatienceMs)) << ours->transcript().toStdString();
    EXPECT_EQ(overlayLines().last(), QStringLiteral("overlays 0 1 1"));
    ASSERT_TRUE(display.press({QStringLiteral("ctrl+alt+F7")}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return overlayLines().size() == 3; }, kPatienceMs)) << ours->transcript().toStdString();
    EXPECT_EQ(overlayLines().last(), QStringLiteral("overlays 1 1 1"));
    EXPECT_TRUE(other->lines().filter(QStringLiteral("triggered")).isEmpty());
}

TEST_F(GlobalShortcutX11Test, WithoutAnX11DisplayEveryKeyIsUnavailableAndAWarningSaysWhy)
{
    Probe offscreen(display.environment(QStringLiteral("offscreen")));
    ASSERT_TRUE(offscreen.waitForLine(QStringLiteral("ready"))) << offscreen.transcript().toStdString();
    EXPECT_EQ(offscreen.lines().mid(0, 2),
              (QStringList{QStringLiteral("log 1 Global shortcuts are unavailable: the Qt platform \"offscreen\" has no "
                                          "X11 display to take the keys from."),
                           QStringLiteral("unavailable 2,3,5,6,7,8,9")}));
}

} // namespace
