// The status bar of the window on the real engine while the stand-in game runs as a process of its
// own: the engine's game-input worker reads the game, the runtime controller drains every
// millisecond, and the status bar says what comes in. The window does not follow the input
// statistics into the status bar yet, so the test does it from each drain as the window will:
// the input status as it arrives and the data state from the newest statistics and force frame.
// Nothing here measures time; the bounds are generous.

#include "main_window_fixture.h"
#include "main_window_test_access.h"
#include "lmu/native_capture_registry.h"
#include "platform/steady_time.h"
#include "runtime/device/win_ffb_device.h"
#include "runtime/engine/runtime.h"
#include "support/standin_process.h"
#include "ui/diagnostics/status_bar_presenter.h"
#include "ui/widgets/elided_label.h"

#include <QCoreApplication>
#include <QIcon>
#include <QLabel>
#include <QSpinBox>
#include <QStyle>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

namespace {

using Access = VantorelMainWindowTestAccess;

constexpr int kWaiting = 1;
constexpr int kIncomingData = 3;
constexpr int64_t kStatusAgeLimitNs = 1'250'000'000;
constexpr int64_t kIncomingDataHoldNs = 2'000'000'000;

// The data state the window gives the status bar: incoming data while the newest statistics show
// a connected game with a locked period and a recent force, held 2 s past the last fresh force
// frame; otherwise waiting. The error and stopped states need a failing reader, not shown here.
class DataStateFollower
{
public:
    DataStateFollower(StatusBarPresenter& presenter, const QSpinBox& dataStale)
        : presenter_(presenter)
        , dataStale_(dataStale)
    {
    }

    void follow(const RuntimeController::RuntimeDrainResult& data)
    {
        if (data.inputStats) {
            presenter_.updateInputStatus(*data.inputStats);
            previous_ = data.inputStats;
            linkText_ = lmuLinkStateText(*data.inputStats);
        }
        const int64_t now = platform::steadyNowNs();
        int next = kWaiting;
        if (isLive(now)) {
            if (data.latestForceFrame) {
                next = kIncomingData;
                lastFreshNs_ = std::max(lastFreshNs_, now);
            } else if (state_ == kIncomingData && now - lastFreshNs_ < kIncomingDataHoldNs) {
                next = kIncomingData;
            }
        }
        const QString detail = previous_ && previous_->captureState == 2 ? QString() : linkText_;
        if (next != state_ || detail != detail_) {
            state_ = next;
            detail_ = detail;
            presenter_.setDataState(state_, QString(), detail_);
        }
    }

    int state() const { return state_; }

private:
    static bool recent(int64_t stamp, int64_t now, int64_t limit)
    {
        return stamp != 0 && stamp <= now && now - stamp <= limit;
    }

    bool isLive(int64_t now) const
    {
        if (!previous_)
            return false;
        const fp::UiInputStats& s = *previous_;
        const int64_t staleNs = static_cast<int64_t>(dataStale_.value()) * 1'000'000;
        return recent(s.publishedNs, now, kStatusAgeLimitNs) && s.captureState == 2 && s.timing.valid
            && recent(s.lastForceReceiptNs, now, staleNs) && !s.forceStale && !s.zeroInjection;
    }

    StatusBarPresenter& presenter_;
    const QSpinBox& dataStale_;
    std::optional<fp::UiInputStats> previous_;
    QString linkText_;
    QString detail_;
    int state_ = 0;
    int64_t lastFreshNs_ = 0;
};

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
        auto* controller = window->findChild<RuntimeController*>();
        auto* dataStale = window->findChild<QSpinBox*>(QStringLiteral("dataStaleSpinBox"));
        StatusBarPresenter* presenter = Access::statusBarPresenter(*window);
        ASSERT_NE(controller, nullptr);
        ASSERT_NE(dataStale, nullptr);
        ASSERT_NE(presenter, nullptr);
        follower = std::make_unique<DataStateFollower>(*presenter, *dataStale);
        QObject::connect(controller, &RuntimeController::runtimeDataReady, window.get(),
                         [this](const RuntimeController::RuntimeDrainResult& data) { follower->follow(data); });
        live = window->findChild<ElidedLabel*>(QStringLiteral("liveStatusLabel"));
        ASSERT_NE(live, nullptr);
        // The strip's first label is the data-state dot.
        dot = live->parentWidget()->findChild<QLabel*>(QString(), Qt::FindDirectChildrenOnly);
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
    std::unique_ptr<DataStateFollower> follower;
    ElidedLabel* live = nullptr;
    QLabel* dot = nullptr;
};

TEST_F(StandinGameStatusBarTest, StatusBarFollowsTheStandInGame)
{
    // Connected at 400 Hz, with a reception measured over a second and the game's lap, circuit and car.
    const auto connected = [&] {
        return follower->state() == kIncomingData && text().startsWith(QStringLiteral("400 Hz | "))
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
        return follower->state() == kIncomingData && text().startsWith(QStringLiteral("200 Hz | "));
    })) << text().toStdString();
    EXPECT_TRUE(toolTip().contains(QStringLiteral("Live LMU input: 200 Hz (5 ms force, 5 ms telemetry)")))
        << toolTip().toStdString();
    EXPECT_TRUE(dotIs(":/images/green_dot.png"));

    ASSERT_TRUE(restarted.exit());
    ASSERT_TRUE(waitUntil([&] { return text().startsWith(QStringLiteral("Waiting")); })) << text().toStdString();
    EXPECT_EQ(follower->state(), kWaiting);
    EXPECT_TRUE(dotIs(":/images/yellow_dot.png"));
    EXPECT_TRUE(toolTip().startsWith(QStringLiteral("No Data: Waiting for LMU"))) << toolTip().toStdString();
}

} // namespace
