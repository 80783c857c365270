// The environment's wheel and the pipe a script steers it through while the program runs.

#include "platform/virtual_wheel_environment.h"

#include "platform/device_notifications.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

// Sets a variable for one test and gives the old value back.
class ScopedVariable
{
public:
    ScopedVariable(const char* name, const std::string& value) : name_(name)
    {
        if (const char* old = std::getenv(name))
            old_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedVariable()
    {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

class VirtualWheelControlTest : public ::testing::Test
{
protected:
    void SetUp() override { wheels().reset(); }
    void TearDown() override { wheels().reset(); }

    static VirtualWheelSystem& wheels() { return VirtualWheelSystem::instance(); }

    // The reader runs on its own thread: wait until it has done what was written.
    static bool eventually(const std::function<bool()>& done)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    // Whether the program would find the environment's wheel by its GUID now.
    static bool wheelOpens()
    {
        std::unique_ptr<DirectInput8> input;
        std::unique_ptr<DirectInputDevice8> device;
        return directInput8Create(nullptr, kDirectInputVersion, kIidDirectInput8W, input) == kDiOk
            && input->createDevice(kEnvironmentWheelInstanceGuid, device) == kDiOk;
    }

    static void say(const std::string& path, const std::string& lines)
    {
        const int writer = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(writer, 0);
        ASSERT_EQ(::write(writer, lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
        ::close(writer);
    }

    QTemporaryDir dir;
    ScopedVariable wheelWanted{kVirtualWheelEnvironmentVariable, "1"};
};

TEST_F(VirtualWheelControlTest, ScriptLinesTurnUnplugAndPlugTheWheel)
{
    const std::string path = dir.filePath(QStringLiteral("wheel")).toStdString();
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    const ScopedVariable control(kVirtualWheelControlVariable, path);
    const std::optional<VirtualWheelSystem::WheelId> wheel = attachVirtualWheelFromEnvironment();
    ASSERT_TRUE(wheel.has_value());
    VirtualWheelControlStart start = startVirtualWheelControlFromEnvironment(*wheel);
    ASSERT_NE(start.control, nullptr) << start.error;

    // Each line a writer of its own: a script that closes the pipe ends nothing.
    say(path, "turn 0.5\n");
    EXPECT_TRUE(eventually([&] { return wheels().state(*wheel).rawX == 49151; }));
    say(path, "unplug\n");
    EXPECT_TRUE(eventually([&] { return !wheels().state(*wheel).attached; }));
    EXPECT_FALSE(wheelOpens());
    say(path, "turn 2\nspin\n  plug \n"); // the first two are no commands; the last is, spaces aside
    EXPECT_TRUE(eventually(&wheelOpens));
    say(path, "unplug\n");
    EXPECT_TRUE(eventually([] { return !wheelOpens(); }));
    start.control.reset(); // stops and joins its reader
}

TEST_F(VirtualWheelControlTest, APipeOthersMayWriteOrAPlainFileIsRefused)
{
    const std::optional<VirtualWheelSystem::WheelId> wheel = attachVirtualWheelFromEnvironment();
    ASSERT_TRUE(wheel.has_value());
    EXPECT_EQ(startVirtualWheelControlFromEnvironment(*wheel).control, nullptr) << "no variable, no control";

    const std::string shared = dir.filePath(QStringLiteral("shared")).toStdString();
    ASSERT_EQ(::mkfifo(shared.c_str(), 0600), 0);
    ASSERT_EQ(::chmod(shared.c_str(), 0622), 0);
    const std::string plain = dir.filePath(QStringLiteral("plain")).toStdString();
    ::close(::open(plain.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    const std::string link = dir.filePath(QStringLiteral("link")).toStdString();
    const std::string own = dir.filePath(QStringLiteral("own")).toStdString();
    ASSERT_EQ(::mkfifo(own.c_str(), 0600), 0);
    ASSERT_EQ(::symlink(own.c_str(), link.c_str()), 0);
    for (const std::string& path : {shared, plain, link, dir.filePath(QStringLiteral("missing")).toStdString()}) {
        SCOPED_TRACE(path);
        const ScopedVariable control(kVirtualWheelControlVariable, path);
        const VirtualWheelControlStart start = startVirtualWheelControlFromEnvironment(*wheel);
        EXPECT_EQ(start.control, nullptr);
        EXPECT_NE(start.error.find(path), std::string::npos) << start.error;
    }
}

// The HID device-interface changes a window hears, in order.
std::vector<uintptr_t> heardHidChanges;

intptr_t hearHidChanges(MessageWindow window, uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    if (message != kWmDeviceChange || lParam == 0)
        return defaultWindowProcedure(window, message, wParam, lParam);
    const auto* broadcast = reinterpret_cast<const DeviceBroadcastInterface*>(lParam);
    if (broadcast->header.deviceType == kDbtDevTypeDeviceInterface && broadcast->classGuid == kGuidDevInterfaceHid)
        heardHidChanges.push_back(wParam);
    return 1;
}

// A pulled cable is also a broadcast of the HID interface's removal, and its return one of its
// arrival: the program's device watcher hears them as it would a real wheel's.
TEST_F(VirtualWheelControlTest, UnplugAndPlugAreBroadcastAsAWheelsRemovalAndArrival)
{
    const uint32_t classError = registerWindowClass(u"VirtualWheelControlTestWindow", &hearHidChanges);
    ASSERT_TRUE(classError == kErrorSuccess || classError == kErrorClassAlreadyExists);
    uint32_t error = kErrorSuccess;
    MessageWindow window = createMessageWindow(u"VirtualWheelControlTestWindow", &error);
    ASSERT_NE(window, nullptr) << error;
    DeviceBroadcastInterface filter;
    filter.classGuid = kGuidDevInterfaceHid;
    DeviceNotification notification = registerDeviceNotification(window, filter, kDeviceNotifyWindowHandle, &error);
    ASSERT_NE(notification, nullptr) << error;
    heardHidChanges.clear();

    const std::string path = dir.filePath(QStringLiteral("wheel")).toStdString();
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    const ScopedVariable control(kVirtualWheelControlVariable, path);
    const std::optional<VirtualWheelSystem::WheelId> wheel = attachVirtualWheelFromEnvironment();
    ASSERT_TRUE(wheel.has_value());
    VirtualWheelControlStart start = startVirtualWheelControlFromEnvironment(*wheel);
    ASSERT_NE(start.control, nullptr) << start.error;
    say(path, "plug\nunplug\nunplug\nplug\n"); // plugged already, then unplugged already: nothing to tell
    // The reader's thread posts them to this thread, the window's.
    EXPECT_TRUE(eventually([] {
        QCoreApplication::processEvents();
        return heardHidChanges.size() >= 2;
    }));
    start.control.reset();
    QCoreApplication::processEvents();
    EXPECT_EQ(heardHidChanges, (std::vector<uintptr_t>{kDbtDeviceRemoveComplete, kDbtDeviceArrival}));

    unregisterDeviceNotification(notification);
    destroyWindow(window);
}

} // namespace
} // namespace platform
