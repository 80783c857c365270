// The window on the real engine: the workers run on their own threads over the wheel that
// start-up attaches from the environment, chosen and with its output on as start-up does, while
// the test plays the game with a steady force. A move of the gain slider must reach the wheel.
// Bounds are generous; nothing here measures time.

#include "main_window_fixture.h"
#include "platform/text_conversion.h"
#include "platform/virtual_wheel_environment.h"
#include "runtime/device/emergency_force_stop.h"
#include "runtime/device/win_ffb_device.h"
#include "runtime/engine/runtime.h"
#include "runtime/engine/runtime_fixture.h"

#include <QCoreApplication>
#include <QSlider>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

namespace {

class LiveEngineTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        platform::VirtualWheelSystem::instance().reset();
        qputenv(platform::kVirtualWheelEnvironmentVariable, "1");
        const auto attached = platform::attachVirtualWheelFromEnvironment();
        ASSERT_TRUE(attached.has_value());
        wheel = *attached;

        runtime = std::make_unique<fp::Runtime>(*buffers, std::make_unique<fp::WinFFBDevice>(), nullptr);
        UiControllerBundle bundle = parts.completeBundle();
        bundle.runtime = std::make_unique<RuntimeController>(*buffers, runtime->mathCommandSender(), nullptr,
                                                             &runtime->device().writeRecordRing());
        window = parts.makeWindow(std::move(bundle));
        controller = window->findChild<RuntimeController*>();
        ASSERT_NE(controller, nullptr);
        runtime->device().setCooperativeWindow(
            reinterpret_cast<platform::NativeWindow>(static_cast<uintptr_t>(window->winId())));
        ASSERT_TRUE(fp::startRuntime(*runtime));

        fp::DeviceSettings settings;
        settings.wantedDevice =
            platform::utf16ToUtf8(platform::stringFromClsid(platform::kEnvironmentWheelInstanceGuid));
        controller->applyDeviceSettings(std::move(settings));
        controller->setOutputEnabled(true);
    }

    void TearDown() override
    {
        if (runtime)
            runtime->stopWorkers();
        window.reset();
        runtime.reset();
        buffers.reset();
        platform::VirtualWheelSystem::instance().reset();
        qunsetenv(platform::kVirtualWheelEnvironmentVariable);
        fp::resetEmergencyForceStopForTesting();
    }

    // The newest magnitude the wheel took, 0 before any.
    int32_t lastWheelMagnitude() const
    {
        int32_t magnitude = 0;
        for (const platform::VirtualEffectWrite& write : platform::VirtualWheelSystem::instance().effectWrites(wheel)) {
            if (write.applied)
                magnitude = write.magnitude;
        }
        return magnitude;
    }

    // Plays the game at 400 Hz with one force, the window's event loop turning between frames,
    // until done holds; false when it does not within 20 s.
    bool playUntil(const std::function<bool()>& done)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            const fp::InputFrame frame = fp::test::makeFrame(game, platform::steadyNowNs(), ++sequence);
            if (buffers->inputFrames.tryPush(frame))
                buffers->mathDoorbell.ring();
            QCoreApplication::processEvents();
            if (done())
                return true;
            std::this_thread::sleep_for(std::chrono::nanoseconds(fp::test::k400HzNs));
        }
        return false;
    }

    std::unique_ptr<fp::RunTimeBuffers> buffers = std::make_unique<fp::RunTimeBuffers>();
    MainWindowParts parts;
    std::unique_ptr<fp::Runtime> runtime;
    std::unique_ptr<VantorelMainWindow> window;
    RuntimeController* controller = nullptr;
    platform::VirtualWheelSystem::WheelId wheel = 0;
    fp::test::InputSpec game{.force = 0.2};
    uint32_t sequence = 0;
};

TEST_F(LiveEngineTest, MovingTheGainSliderRaisesTheForceOnTheWheel)
{
    auto* gain = window->findChild<QSlider*>(QStringLiteral("overallGainHorizontalSlider"));
    ASSERT_NE(gain, nullptr);
    ASSERT_EQ(gain->value(), 100);

    // The force at gain 1.00 once it has settled: the same magnitude over 100 frames.
    int32_t settled = 0;
    int sameFor = 0;
    ASSERT_TRUE(playUntil([&] {
        const int32_t now = lastWheelMagnitude();
        sameFor = now == settled ? sameFor + 1 : 0;
        settled = now;
        return settled > 0 && sameFor >= 100;
    })) << "the wheel never settled at gain 1.00 (last magnitude " << settled << ")";

    gain->setValue(200);
    int32_t raised = settled;
    EXPECT_TRUE(playUntil([&] {
        raised = lastWheelMagnitude();
        return raised > settled * 3 / 2;
    })) << "at gain 2.00 the wheel stayed at " << raised << " from " << settled;
}

} // namespace
