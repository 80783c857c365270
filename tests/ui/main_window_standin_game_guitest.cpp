// The status bar of the window on the real engine while the stand-in game runs as a process of its
// own: the engine's game-input worker reads the game, the runtime controller drains every
// millisecond, and the window's data state and status bar say what comes in. Nothing here
// measures time; the bounds are generous.

#include "main_window_fixture.h"
#include "main_window_test_access.h"
#include "lmu/native_capture_registry.h"
#include "runtime/device/win_ffb_device.h"
#include "runtime/engine/runtime.h"
#include "support/standin_process.h"
#include "ui/diagnostics/live_status_line.h"

#include <QCoreApplication>
#include <QIcon>
#include <QLabel>
#include <QStyle>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace {

using Access = VantorelMainWindowTestAccess;

constexpr int kStandinWaiting = 1;
constexpr int kIncomingData = 3;

class StandinGameStatusBarTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(game.start());
        const lmu::CaptureConfiguration configuration = game.configuration();
        auto session = std::make_unique<lmu::LmuCaptureSession>(configuration, readerFor(configuration, registry));
        runtime = std::make_unique<fp::Runtime>(*buffers, std::make_unique<fp::WinFFBDevice>(),
                                                fp::makeGameInputWorker(*buffers, std::move(session)));
        UiControllerBundle bundle = parts.completeBundle();
        bundle.runtime = std::make_unique<RuntimeController>(*buffers, runtime->mathCommandSender(), nullptr,
                                                             &runtime->device().writeRecordRing());
        window = parts.makeWindow(std::move(bundle));
        live = window->findChild<LiveStatusLine*>(QStringLiteral("liveStatusLabel"));
        ASSERT_NE(live, nullptr);
        dot = Access::statusDotLabel(*window);
        ASSERT_NE(dot, nullptr);
        ASSERT_TRUE(fp::startRuntime(*runtime));
    }

    void TearDown() override
    {
        if (runtime)
            runtime->stopWorkers();
        window.reset();
        runtime.reset();
    }

    // Turns the window's event loop until done holds; false when it does not within 30 s.
    bool waitUntil(const std::function<bool()>& done)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            QCoreApplication::processEvents();
            if (done())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

    bool dotIs(const char* resource) const
    {
        const QWidget* strip = dot->parentWidget();
        const int side = strip->style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, strip);
        const QPixmap expected =
            QIcon(QString::fromLatin1(resource)).pixmap(QSize(side, side), strip->devicePixelRatioF());
        return dot->pixmap().toImage() == expected.toImage();
    }

    QString text() const { return live->text(); }
    QString toolTip() const { return live->toolTip(); }

    StandinProcess game;
    lmu::NativeCaptureRegistry registry;
    std::unique_ptr<fp::RunTimeBuffers> buffers = std::make_unique<fp::RunTimeBuffers>();
    MainWindowParts parts;
    std::unique_ptr<fp::Runtime> runtime;
    std::unique_ptr<VantorelMainWindow> window;
    LiveStatusLine* live = nullptr;
    QLabel* dot = nullptr;
};

TEST_F(StandinGameStatusBarTest, StatusBarFollowsTheStandInGame)
{
    // Connected at 400 Hz, with a reception measured over a second and the game's lap, circuit and car.
    const auto connected = [&] {
        return Access::dataState(*window) == kIncomingData && text().startsWith(QStringLiteral("400 Hz | "))
            && toolTip().contains(QStringLiteral("Reception: ")) && text().contains(QStringLiteral("Lap "));
    };
    ASSERT_TRUE(waitUntil(connected)) << text().toStdString() << "\n" << toolTip().toStdString();
    EXPECT_TRUE(dotIs(":/images/green_dot.png"));
    EXPECT_EQ(dot->toolTip(), QStringLiteral("Incoming data"));
    EXPECT_TRUE(toolTip().startsWith(
        QStringLiteral("Incoming data\n\nLive LMU input: 400 Hz (2.5 ms force, 2.5 ms telemetry)\nReception: ")))
        << toolTip().toStdString();
    EXPECT_FALSE(toolTip().contains(QStringLiteral("not measured"))) << toolTip().toStdString();
    const QStringList shown = text().split(QStringLiteral(" | "));
    ASSERT_GE(shown.size(), 4) << text().toStdString();
    EXPECT_TRUE(shown[shown.size() - 3].startsWith(QStringLiteral("Lap 1 "))) << text().toStdString();
    EXPECT_EQ(shown[shown.size() - 2], QStringLiteral("Standin Circuit"));
    EXPECT_TRUE(shown.last().startsWith(QStringLiteral("Standin Hypercar #"))) << text().toStdString();

    // The game's rate takes effect when the game starts again: the link waits while it is away
    // and locks the new period when it is back.
    ASSERT_TRUE(game.exit());
    ASSERT_TRUE(waitUntil([&] { return text().startsWith(QStringLiteral("Waiting")); })) << text().toStdString();
    StandinProcess restarted({"--rate", "200"}, game.names(), game.imageName());
    ASSERT_TRUE(restarted.start());
    ASSERT_TRUE(waitUntil([&] {
        return Access::dataState(*window) == kIncomingData && text().startsWith(QStringLiteral("200 Hz | "));
    })) << text().toStdString();
    EXPECT_TRUE(toolTip().contains(QStringLiteral("Live LMU input: 200 Hz (5 ms force, 5 ms telemetry)")))
        << toolTip().toStdString();
    EXPECT_TRUE(dotIs(":/images/green_dot.png"));

    // The reader may pass through other states while the game goes away; it settles on waiting.
    ASSERT_TRUE(restarted.exit());
    ASSERT_TRUE(waitUntil([&] {
        return text().startsWith(QStringLiteral("Waiting"))
            && toolTip().startsWith(QStringLiteral("No Data: Waiting for LMU"));
    })) << text().toStdString() << "\n" << toolTip().toStdString();
    EXPECT_EQ(Access::dataState(*window), kStandinWaiting);
    EXPECT_TRUE(dotIs(":/images/yellow_dot.png"));
}

} // namespace
