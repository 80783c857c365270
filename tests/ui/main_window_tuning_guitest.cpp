// The tuning controls on their way to the engine: the parameter table and its debounced flush,
// the cut-max box's own push, spin boxes paired with sliders, the stage switches, the
// stale-data policy, and the restore scopes that settle a burst of restored values once. The window's runtime controller runs on timers the tests advance by hand;
// what it sends is taken from the math processor's command ring.

#include "app/log/log_widget.h"
#include "main_window_fixture.h"
#include "main_window_test_access.h"
#include "presets/eq_preset_state.h"
#include "runtime/core/gen_param_types.h"
#include "runtime/engine/manual_controller_timers.h"
#include "support/log_lines.h"
#include "ui/diagnostics/device_health_widget.h"
#include "ui/diagnostics/tray_presenter.h"
#include "ui/eq_editor/eq_graph_view.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDoubleSpinBox>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QSignalSpy>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>
#include <QStatusBar>
#include <QTest>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

namespace {

using Access = VantorelMainWindowTestAccess;
using fp::ParamType;

// Counts the (re)starts of the flush debounce, one per schedule.
class CountingTimer final : public fp::ControllerTimer
{
public:
    // Takes ownership of the wrapped timer but only refers to the counter, so the counter has to
    // outlive the timer. The fixture keeps it as a member and destroys the window, and the
    // controller with it, first.
    CountingTimer(std::unique_ptr<fp::ControllerTimer> inner, int& starts)
        : inner_(std::move(inner))
        , starts_(starts)
    {
    }
    void setIntervalMs(int intervalMs) override { inner_->setIntervalMs(intervalMs); }
    void start() override
    {
        // A start on a timer that is already running counts too, which is what makes a second
        // schedule within one debounce visible.
        ++starts_;
        inner_->start();
    }
    void stop() override { inner_->stop(); }
    bool isActive() const override { return inner_->isActive(); }

private:
    std::unique_ptr<fp::ControllerTimer> inner_;
    int& starts_;
};

// Builds a complete window for each test and reads what it sends by emptying the rings in parts.
// Two clocks are in play: the runtime controller's timers move only through timers.advanceMs,
// while the window's own QTimers, such as the 50 ms parameter retry, need a running event loop and
// real time.
class TuningTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The controller in the bundle is replaced before the window takes the bundle, so the
        // window is built on the manual timers from its first connection on.
        UiControllerBundle bundle = parts.completeBundle();
        // The controller gets this factory, which refers to the fixture's timers and counter. Only
        // single-shot timers are wrapped, so starts in other modes do not reach flushStarts.
        fp::ControllerTimer::Factory factory = [this](fp::ControllerTimer::Mode mode, std::function<void()> onTimeout) {
            // The callback goes into the inner timer; the counting wrapper forwards calls and has
            // no callback of its own.
            std::unique_ptr<fp::ControllerTimer> timer = timers.factory()(mode, std::move(onTimeout));
            if (mode == fp::ControllerTimer::Mode::SingleShot)
                timer = std::make_unique<CountingTimer>(std::move(timer), flushStarts);
            return timer;
        };
        // The controller shares the buffers in parts, so whatever it pushes can be popped by the
        // fixture's take functions.
        bundle.runtime =
            std::make_unique<RuntimeController>(*parts.buffers, parts.mathSender, nullptr, nullptr, nullptr, factory);
        // Drops lines logged before this point, so startupLog holds what building the window
        // wrote.
        testsupport::takeLogLines();
        window = parts.makeWindow(std::move(bundle));
        // The log page drains the log whenever the event loop runs; the tests read it themselves.
        if (auto* log = window->findChild<LogWidget*>())
            for (QTimer* timer : log->findChildren<QTimer*>())
                timer->stop();
        startupLog = testsupport::takeLogLines();
        // Start-up traffic is set aside here, which also leaves the math ring empty when a test
        // body begins.
        startupCommands = takeMathCommands();
    }

    // The window goes while the whole fixture is still alive, since its controller refers to the
    // timers, the counter and the buffers. Lambdas a test hands to the window's objects must be
    // removed earlier, because the test's locals are already gone by now.
    void TearDown() override { window.reset(); }

    // Uses EXPECT because the fatal ASSERT macros work only in functions returning void. A missing
    // widget is reported by its name and null is returned.
    template <typename T>
    T* named(const char* name) const
    {
        T* found = window->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }

    // The alerts a failed write gives: the window was shown and is minimised, so each one reaches
    // the tray.
    std::unique_ptr<QSignalSpy> watchAlerts()
    {
        window->show();
        window->showMinimized();
        // A window system may minimise asynchronously, so the state is waited for before the
        // presenter is installed.
        EXPECT_TRUE(QTest::qWaitFor([this] { return window->isMinimized(); }));
        auto tray = std::make_unique<TrayPresenter>(window.get(), window.get(), nullptr, nullptr, nullptr);
        Access::setTrayPresenter(*window, std::move(tray));
        Access::trayPresenter(*window)->createTrayIcon();
        // The presenter was moved into the window, which leaves the local pointer null; the spy
        // therefore attaches to the instance the window now holds.
        return std::make_unique<QSignalSpy>(Access::trayPresenter(*window), &TrayPresenter::notificationRequested);
    }

    // Taking empties the ring: a command returned here is gone for later calls, whatever its kind.
    // Tests use that to discard earlier traffic before the step they measure.
    std::vector<fp::RuntimeCommand> takeMathCommands()
    {
        std::vector<fp::RuntimeCommand> commands;
        parts.buffers->mathCommands.popBatch(1024, [&](fp::RuntimeCommand& command) { commands.push_back(command); });
        return commands;
    }

    // Keeps the parameter messages and loses other commands popped with them. A test that needs
    // two kinds from one step has to call takeMathCommands once and sort the result itself, as the
    // apply-everything test does.
    std::vector<fp::MsgSetParams> takeParams()
    {
        std::vector<fp::MsgSetParams> messages;
        for (const fp::RuntimeCommand& command : takeMathCommands()) {
            if (const fp::MsgSetParams* message = command.asSetParams())
                messages.push_back(*message);
        }
        return messages;
    }

    // Works on a list already taken instead of popping, so it can also be used on startupCommands.
    static std::vector<uint32_t> stageWords(const std::vector<fp::RuntimeCommand>& commands)
    {
        std::vector<uint32_t> words;
        for (const fp::RuntimeCommand& command : commands) {
            if (const fp::MsgSetStageBits* stages = command.asStageBits())
                words.push_back(stages->bits.bits);
        }
        return words;
    }

    // Only the first count entries of the message are looked at. A key that was not sent gives
    // nullopt, which compares unequal to an expected value, so a missing key fails the test like a
    // wrong one.
    static std::optional<fp::ParamValue> valueOf(const fp::MsgSetParams& message, uint16_t key)
    {
        for (int i = 0; i < message.count; ++i) {
            if (message.entries[i].key == key)
                return message.entries[i].value;
        }
        return std::nullopt;
    }

    // The value of key in the complete message the window builds now.
    std::optional<fp::ParamValue> sentNow(uint16_t key)
    {
        // Clears earlier messages first, so the count below covers only the message asked for
        // here.
        takeMathCommands();
        // Calls the slot by name and so goes round the 50 ms debounce. Within one thread the call
        // is direct, and the message is in the ring when it returns.
        QMetaObject::invokeMethod(window.get(), "onApplyParams");
        const std::vector<fp::MsgSetParams> messages = takeParams();
        EXPECT_EQ(messages.size(), 1u);
        return messages.empty() ? std::nullopt : valueOf(messages.front(), key);
    }

    // What the window's own retry timer delivers, from the first message on.
    std::vector<fp::MsgSetParams> awaitParams()
    {
        std::vector<fp::MsgSetParams> delivered;
        // qWaitFor runs the event loop, which lets the window's QTimer fire. The 20 seconds are a
        // ceiling for slow machines; the wait ends at the first poll that finds a message.
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                // Each poll empties the ring, so the messages are collected outside the predicate.
                // Callers then check that there was exactly one.
                for (const fp::MsgSetParams& message : takeParams())
                    delivered.push_back(message);
                return !delivered.empty();
            },
            20000));
        return delivered;
    }

    std::vector<fp::EqUpdate> takeEqUpdates() { return parts.takeEqUpdates(); }

    // Pushes default updates until the ring refuses one. They stay queued, so a test makes room by
    // taking and discarding them before it looks at real updates.
    void fillEqRing()
    {
        while (parts.buffers->eqUpdates.tryPush(fp::EqUpdate{})) {
        }
    }

    // The filler consists of stage words, so takeParams skips it, but a test that reads stage
    // words has to throw the filler away first.
    void fillMathRing()
    {
        while (parts.buffers->mathCommands.tryPush(fp::RuntimeCommand(fp::MsgSetStageBits{}))) {
        }
    }

    // parts and timers stand before the window because members are destroyed in reverse order and
    // the window's controller uses both.
    MainWindowParts parts;
    ManualControllerTimers timers;
    int flushStarts = 0;
    std::unique_ptr<VantorelMainWindow> window;
    std::vector<testsupport::LogLine> startupLog;
    std::vector<fp::RuntimeCommand> startupCommands;
};

// Nothing has advanced the manual timers when startupCommands is taken, so this complete message
// was sent while the window was built and did not wait for the debounce.
TEST_F(TuningTest, TheFirstFlushCarriesEveryBoundKeyInTableOrder)
{
    EXPECT_EQ(testsupport::countLines(startupLog, kLogInfo, "Runtime params: 36 connected, 0 skipped"), 1);

    std::vector<fp::MsgSetParams> messages;
    // The start-up commands were already popped in SetUp, so takeParams would find nothing and the
    // list is filtered here.
    for (const fp::RuntimeCommand& command : startupCommands) {
        if (const fp::MsgSetParams* message = command.asSetParams())
            messages.push_back(*message);
    }
    ASSERT_EQ(messages.size(), 1u);
    const fp::MsgSetParams& message = messages.front();
    EXPECT_EQ(message.type, 1);

    const ParamType i = ParamType::Int32;
    const ParamType f = ParamType::Float;
    const ParamType b = ParamType::Bool;
    // The order is the table's, not that of the numbers: key 9 comes before 7, and 15 before 11.
    // Keys 4, 5 and 6 are not bound. Comparing whole vectors pins order, key and type together, so
    // a new, moved or retyped row has to be entered here as well as in the two counts of 36
    // checked by other expectations.
    const std::vector<std::pair<uint16_t, ParamType>> expected = {
        {0, i},  {1, f},  {2, b},  {3, f},  {9, f},  {7, f},  {8, b},  {10, f}, {15, i}, {17, f}, {19, b}, {21, b},
        {11, b}, {12, f}, {13, f}, {16, i}, {18, f}, {20, b}, {22, b}, {14, f}, {23, f}, {24, i}, {31, f}, {34, b},
        {32, f}, {35, b}, {33, f}, {36, b}, {37, b}, {38, f}, {25, b}, {26, f}, {27, f}, {28, f}, {29, f}, {30, f},
    };
    std::vector<std::pair<uint16_t, ParamType>> sent;
    // The type is read from the value actually sent, so a control that delivers a float for an
    // integer key fails here even if the number is right.
    for (int entry = 0; entry < message.count; ++entry)
        sent.emplace_back(message.entries[entry].key, fp::paramType(message.entries[entry].value));
    EXPECT_EQ(sent, expected);

    // The controls' own values and units, as the form made them.
    EXPECT_EQ(valueOf(message, fp::GEN_OVERALL_GAIN), fp::ParamValue(1.0f));
    EXPECT_EQ(valueOf(message, fp::GEN_CRASH_DURATION_MS), fp::ParamValue(int32_t{3000}));
    EXPECT_EQ(valueOf(message, fp::GEN_UO_SPEED_REF_KMH), fp::ParamValue(80.0f));
    EXPECT_EQ(valueOf(message, fp::GEN_SLEW_ENABLE), fp::ParamValue(false));
}

// Sets one control state after another and asks the window for a complete message each time, which
// tests the conversion of a value apart from the debounce.
TEST_F(TuningTest, EachControlStateIsSentAsItsKeysValue)
{
    auto* assist = named<QCheckBox>("oversteerCountersteerAssistCheckBox");
    auto* understeerFeel = named<QComboBox>("understeerFeelComboBox");
    auto* oversteerFeel = named<QComboBox>("oversteerFeelComboBox");
    // The items make the indexes used below valid. setCurrentIndex with an index beyond the list
    // would select nothing, and the case would no longer test its number.
    understeerFeel->addItems({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
    oversteerFeel->addItems({QStringLiteral("a"), QStringLiteral("b")});

    // Two conversions are not one to one. The assist box is sent inverted, checked as false and
    // unchecked as true, and a combo box with no selection, index -1, is sent as 0. The remaining
    // cases pass the control's value on in the type of its key.
    const struct
    {
        const char* state;
        std::function<void()> set;
        uint16_t key;
        fp::ParamValue sent;
    } cases[] = {
        {"assist checked", [&] { assist->setChecked(true); }, fp::GEN_OVERSTEER_DECREASE, fp::ParamValue(false)},
        {"assist unchecked", [&] { assist->setChecked(false); }, fp::GEN_OVERSTEER_DECREASE, fp::ParamValue(true)},
        {"understeer feel 2", [&] { understeerFeel->setCurrentIndex(2); }, fp::GEN_UNDERSTEER_FEEL,
         fp::ParamValue(int32_t{2})},
        {"understeer feel none", [&] { understeerFeel->setCurrentIndex(-1); }, fp::GEN_UNDERSTEER_FEEL,
         fp::ParamValue(int32_t{0})},
        {"oversteer feel 1", [&] { oversteerFeel->setCurrentIndex(1); }, fp::GEN_OVERSTEER_FEEL,
         fp::ParamValue(int32_t{1})},
        {"oversteer feel none", [&] { oversteerFeel->setCurrentIndex(-1); }, fp::GEN_OVERSTEER_FEEL,
         fp::ParamValue(int32_t{0})},
        {"gain 1.23", [&] { named<QDoubleSpinBox>("overallGainDoubleSpinBox")->setValue(1.23); },
         fp::GEN_OVERALL_GAIN, fp::ParamValue(1.23f)},
        {"crash 3250 ms", [&] { named<QSpinBox>("crashDurationSpinBox")->setValue(3250); }, fp::GEN_CRASH_DURATION_MS,
         fp::ParamValue(int32_t{3250})},
    };
    for (const auto& c : cases) {
        c.set();
        // sentNow discards what the setter itself may have queued, so the cases do not affect one
        // another's message count.
        EXPECT_EQ(sentNow(c.key), c.sent) << c.state;
    }
}

// The ten changes fall at 0, 4, 8 and so on up to 36 ms. With the debounce restarted by each one,
// the message is due at 86 ms; measured from the first change it would be due at 50 ms, inside the
// 49 ms wait below, and the empty check would catch it.
TEST_F(TuningTest, ABurstOfChangesIsOneMessageFiftyMillisecondsAfterTheLast)
{
    auto* gain = named<QDoubleSpinBox>("overallGainDoubleSpinBox");
    for (int change = 1; change <= 10; ++change) {
        // No time passes before the first change or after the last, so the waits below start
        // exactly at the last change.
        if (change > 1)
            timers.advanceMs(4);
        gain->setValue(1.0 + 0.1 * change);
    }
    timers.advanceMs(49);
    EXPECT_TRUE(takeParams().empty());
    timers.advanceMs(1);
    const std::vector<fp::MsgSetParams> messages = takeParams();
    ASSERT_EQ(messages.size(), 1u);
    // The last step sets 1.0 + 0.1 * 10 = 2.0; the nine values before it are not sent.
    EXPECT_EQ(valueOf(messages.front(), fp::GEN_OVERALL_GAIN), fp::ParamValue(2.0f));
    // A single changed control still sends the whole table.
    EXPECT_EQ(messages.front().count, 36);

    // Installing the table again replaces its connections: one change is still one schedule.
    testsupport::takeLogLines();
    // If the second installation added connections to the old ones, the toggle below would start
    // the debounce twice and flushStarts would be 2.
    Access::initApplyParams(*window);
    EXPECT_EQ(Access::paramConnectionCount(*window), 36u);
    EXPECT_EQ(testsupport::countLines(testsupport::takeLogLines(), kLogInfo, "Runtime params: 36 connected, 0 skipped"),
              1);
    flushStarts = 0;
    // With a linked twin the change could be copied to a second bound control, and that one would
    // schedule a flush of its own.
    named<QCheckBox>("understeerDecreaseCheckBox")->toggle(); // a box without a linked twin
    EXPECT_EQ(flushStarts, 1);
    timers.advanceMs(50);
    EXPECT_EQ(takeParams().size(), 1u);
}

// The box has a path of its own beside the debounce: its push is queued for the event loop, and a
// restore scope turns that push into a debt.
TEST_F(TuningTest, ACutMaxClickPushesAtTheNextTurnUnlessARestoreHoldsIt)
{
    auto* cutMax = named<QCheckBox>("cutMaxFreqCheckBox");
    cutMax->click();
    EXPECT_TRUE(takeParams().empty()) << "the push waits for the next turn of the event loop";
    QCoreApplication::processEvents();
    std::vector<fp::MsgSetParams> messages = takeParams();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(valueOf(messages.front(), fp::GEN_EQ_CUT_MAX_FREQ), fp::ParamValue(true));
    // The click had also scheduled the ordinary flush, due 50 ms later. Were it not cancelled by
    // the direct push, the same state would be sent twice.
    timers.advanceMs(50);
    EXPECT_TRUE(takeParams().empty()) << "the push took the debounced flush with it";

    // Inside a restore scope the box only owes its push.
    Access::setRestoreDepth(*window, 1);
    cutMax->click();
    QCoreApplication::processEvents();
    timers.advanceMs(100);
    EXPECT_TRUE(takeParams().empty());
    EXPECT_TRUE(Access::paramsPendingAfterRestore(*window));
    // Calls what the retry timer calls. While the depth is above zero it must leave the debt
    // alone, or half-restored values would reach the engine.
    Access::retryDeferredRuntimePush(*window);
    EXPECT_TRUE(takeParams().empty()) << "the scope's end settles the debt, not the retry";
    // Puts the counter back by hand; unlike endRestoreScope this settles nothing, so the owed push
    // is not part of what the test measures.
    Access::setRestoreDepth(*window, 0);
}

// A refused push must not be lost: the window remembers that it owes one and tries again on a
// QTimer until the ring has room.
TEST_F(TuningTest, AFullRingKeepsThePushOwedAndRetriesItEveryFiftyMilliseconds)
{
    fillMathRing();
    testsupport::takeLogLines();
    named<QCheckBox>("cutMaxFreqCheckBox")->click();
    // Runs the queued push against the full ring; it fails and logs once.
    QCoreApplication::processEvents();
    EXPECT_EQ(testsupport::countLines(testsupport::takeLogLines(), kLogDebug,
                                      "Cannot push runtime params to math processor"),
              1);
    EXPECT_TRUE(Access::paramsPendingAfterRestore(*window));
    // This is one of the window's own timers, so advancing the manual ones does not fire it.
    QTimer& retry = Access::paramPushTimer(*window);
    EXPECT_TRUE(retry.isActive());
    EXPECT_EQ(retry.interval(), 50);

    // Still full: the retry fails and keeps its timer running.
    Access::retryDeferredRuntimePush(*window);
    EXPECT_TRUE(retry.isActive());
    EXPECT_TRUE(Access::paramsPendingAfterRestore(*window));

    // Room again: the window's own retry timer delivers the owed message.
    takeMathCommands();
    const std::vector<fp::MsgSetParams> delivered = awaitParams();
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(valueOf(delivered.front(), fp::GEN_EQ_CUT_MAX_FREQ), fp::ParamValue(true));
    EXPECT_FALSE(Access::paramsPendingAfterRestore(*window));
}

// Pairing goes by object name: the suffixes of spin box and slider are cut off and equal
// remainders belong together. The slider counts whole steps, so each pair needs a conversion
// between its position and the box's value.
TEST_F(TuningTest, SpinBoxesPairWithTheSliderOfTheirBaseName)
{
    auto* gain = named<QDoubleSpinBox>("overallGainDoubleSpinBox");
    auto* gainSlider = named<QSlider>("overallGainHorizontalSlider");
    // The gain box runs from 0.01 to 5, and the slider counts hundredths: position 123 is 1.23.
    EXPECT_EQ(gainSlider->minimum(), 1);
    EXPECT_EQ(gainSlider->maximum(), 500);
    gainSlider->setValue(123);
    EXPECT_DOUBLE_EQ(gain->value(), 1.23);

    auto* jerk = named<QDoubleSpinBox>("jerkSlewRateDoubleSpinBox");
    auto* jerkSlider = named<QSlider>("jerkSlewRateHorizontalSlider");
    EXPECT_EQ(jerkSlider->minimum(), 0);
    EXPECT_EQ(jerkSlider->maximum(), 1000);
    // The two expected pairs lie on a logarithmic scale, 0.01 * 1000^(position / 1000). Position
    // 500 gives 0.3162, which the box rounds to 0.316; the value 0.15 gives 1000 * log10(15) / 3 =
    // 392.03, so position 392.
    jerkSlider->setValue(500);
    EXPECT_NEAR(jerk->value(), 0.316, 1e-9);
    jerk->setValue(0.15);
    EXPECT_EQ(jerkSlider->value(), 392);

    // A restore writes with blocked signals: the slider waits for the re-sync.
    {
        // With the box's signals blocked the slider is not told of the new value and still stands
        // at 123, until the re-sync computes 2.5 * 100 = 250.
        const QSignalBlocker block(gain);
        gain->setValue(2.5);
    }
    EXPECT_EQ(gainSlider->value(), 123);
    Access::resyncAllSliders(*window);
    EXPECT_EQ(gainSlider->value(), 250);

    // Names shorter than their suffix have no base name; a spin box without a slider stays alone.
    QWidget root;
    auto* shortSpin = new QSpinBox(&root);
    shortSpin->setObjectName(QStringLiteral("gain"));
    auto* shortSlider = new QSlider(&root);
    shortSlider->setObjectName(QStringLiteral("gain"));
    auto* lone = new QSpinBox(&root);
    lone->setObjectName(QStringLiteral("loneSpinBox"));
    auto* spin = new QSpinBox(&root);
    spin->setObjectName(QStringLiteral("levelSpinBox"));
    spin->setRange(0, 40);
    auto* slider = new QSlider(&root);
    slider->setObjectName(QStringLiteral("levelHorizontalSlider"));
    const std::size_t before = Access::sliderSyncCount(*window);
    Access::initSpinboxAndSliders(*window, &root);
    // Only "level" is left on both sides once the suffixes are cut, so one pair is added. The two
    // widgets named "gain" share a full name but carry no suffix, and loneSpinBox has no slider to
    // go with.
    EXPECT_EQ(Access::sliderSyncCount(*window), before + 1);
    slider->setValue(30);
    EXPECT_EQ(spin->value(), 30);
    // The slider moves to 7 while the box keeps 0, which shows that the equal names did not
    // connect them.
    shortSlider->setValue(7);
    EXPECT_EQ(shortSpin->value(), 0);
}

// A stage message holds the state of every stage in one word and not a single change. Enabling the
// widgets follows two conditions: the extras switch greys whole groups, and an effect box greys
// its own values.
TEST_F(TuningTest, StageBoxesSendTheWholeWordAndTheEffectsFollowTheExtrasSwitch)
{
    // 381 is 256 + 64 + 32 + 16 + 8 + 4 + 1. Below, 256 goes with the extras box, 128 comes with
    // the slew rate box and 1 goes with the EQ box. Start-up sends this word exactly once.
    EXPECT_EQ(stageWords(startupCommands), std::vector<uint32_t>{381});

    auto* extras = named<QCheckBox>("enableExtraEffectsCheckBox");
    // One effect box together with the label, spin box and slider that it enables.
    struct Group
    {
        QCheckBox* effect;
        std::vector<QWidget*> values;
    };
    const std::vector<Group> groups = {
        {named<QCheckBox>("enableAbsEffectCheckBox"),
         {named<QLabel>("absIntensityLabel"), named<QDoubleSpinBox>("absIntensityDoubleSpinBox"),
          named<QSlider>("absIntensityHorizontalSlider")}},
        {named<QCheckBox>("enableCurbEffectCheckBox"),
         {named<QLabel>("curbIntensityLabel"), named<QDoubleSpinBox>("curbIntensityDoubleSpinBox"),
          named<QSlider>("curbIntensityHorizontalSlider")}},
        {named<QCheckBox>("enableFlatCurbEffectCheckBox"),
         {named<QLabel>("flatCurbIntensityLabel"), named<QDoubleSpinBox>("flatCurbIntensityDoubleSpinBox"),
          named<QSlider>("flatCurbIntensityHorizontalSlider")}},
        {named<QCheckBox>("enableLockupEffectCheckBox"),
         {named<QLabel>("wheelLockIntensityLabel"), named<QDoubleSpinBox>("wheelLockIntensityDoubleSpinBox"),
          named<QSlider>("wheelLockIntensityHorizontalSlider")}},
    };
    // The box and its values are checked separately, because an unchecked effect stays clickable
    // itself while its values are greyed.
    const auto expectEnabled = [&](std::size_t group, bool effect, bool values, const char* when) {
        EXPECT_EQ(groups[group].effect->isEnabled(), effect) << when << ", group " << group;
        for (QWidget* widget : groups[group].values)
            EXPECT_EQ(widget->isEnabled(), values) << when << ", " << widget->objectName().toStdString();
    };

    // An effect box greys only its own values and changes no stage.
    groups[0].effect->setChecked(false);
    expectEnabled(0, true, false, "ABS off");
    expectEnabled(1, true, true, "ABS off");
    EXPECT_TRUE(stageWords(takeMathCommands()).empty());

    extras->setChecked(false);
    EXPECT_EQ(stageWords(takeMathCommands()), std::vector<uint32_t>{381 - 256});
    // The boxes of groups 1 to 3 are still checked, yet their values are greyed too: the extras
    // switch outranks them.
    for (std::size_t group = 0; group < groups.size(); ++group)
        expectEnabled(group, false, false, "extras off");
    extras->setChecked(true);
    // The ABS box kept its unchecked state while it was disabled, so its values stay greyed when
    // the extras return.
    expectEnabled(0, true, false, "extras on again");
    for (std::size_t group = 1; group < groups.size(); ++group)
        expectEnabled(group, true, true, "extras on again");
    takeMathCommands();

    // Every change sends a word at once; a word still waiting for room is replaced by the newer.
    named<QCheckBox>("enableSlewRateCheckBox")->setChecked(true);
    named<QCheckBox>("enableEqCheckBox")->setChecked(false);
    // The words are 381 + 128 = 509 and then 509 - 1 = 508: the second repeats the slew rate bit
    // because it describes the whole state.
    EXPECT_EQ(stageWords(takeMathCommands()), (std::vector<uint32_t>{381 + 128, 381 + 128 - 1}));
    fillMathRing();
    // Neither of these two words finds room. Keeping only the newer one loses nothing, since it
    // includes the first change.
    named<QCheckBox>("enableOEFCheckBox")->setChecked(false);
    named<QCheckBox>("enableCrashOverrideCheckBox")->setChecked(false);
    // The filler is made of stage words as well, so it has to be gone before the words are
    // compared.
    takeMathCommands();
    // The waiting word is retried on a controller timer, so one manual millisecond is enough to
    // send it: 508 - 4 - 16 = 488.
    timers.advanceMs(1);
    EXPECT_EQ(stageWords(takeMathCommands()), std::vector<uint32_t>{381 + 128 - 1 - 4 - 16});
}

// The bit depends on the two flags given to setLutStage and on the argument of stageBits. With
// only the first flag set it appears for argument 1 and not for 0; with both set it appears for 0
// too; with the first flag cleared the second alone does not bring it back.
TEST_F(TuningTest, TheLutBitWaitsForTheEnginesAcceptanceExceptWithASubmission)
{
    EXPECT_FALSE(Access::stageBits(*window, 0).has(fp::StageBits::Lut));
    EXPECT_FALSE(Access::stageBits(*window, 1).has(fp::StageBits::Lut));
    Access::setLutStage(*window, true, false);
    EXPECT_FALSE(Access::stageBits(*window, 0).has(fp::StageBits::Lut));
    EXPECT_TRUE(Access::stageBits(*window, 1).has(fp::StageBits::Lut));
    Access::setLutStage(*window, true, true);
    EXPECT_TRUE(Access::stageBits(*window, 0).has(fp::StageBits::Lut));
    Access::setLutStage(*window, false, true);
    EXPECT_FALSE(Access::stageBits(*window, 0).has(fp::StageBits::Lut));
}

// Unlike parameters and stage words, this request is not kept for later: if the device ring is
// full, one warning is logged and nothing is retried.
TEST_F(TuningTest, ARefusedForceCountRequestIsLoggedAndDropped)
{
    // Device commands have a ring of their own; the math ring stays free.
    while (parts.buffers->deviceCommands.tryPush(fp::RuntimeCommand(fp::MsgSetForceCount{}))) {
    }
    testsupport::takeLogLines();
    // Emits the widget's signal directly, so the path from the widget through the window to the
    // ring is tested without operating the widget.
    emit named<DeviceHealthWidget>("deviceHealthWidget")->forceCaptureRequested(1);
    EXPECT_EQ(testsupport::countLines(testsupport::takeLogLines(), kLogWarning,
                                      "Could not queue the force count command"),
              1);
    // The filler is made of force count commands too. It has to go before the count below, and its
    // removal gives a late retry the room it would need to show up.
    parts.buffers->deviceCommands.popBatch(1024, [](fp::RuntimeCommand&) {});
    // Far longer than the 1 ms after which a waiting stage word goes out, so a retry on the
    // controller's timers would have been seen.
    timers.advanceMs(200);
    int later = 0;
    parts.buffers->deviceCommands.popBatch(1024, [&](fp::RuntimeCommand& command) {
        later += command.asForceCount() != nullptr ? 1 : 0;
    });
    EXPECT_EQ(later, 0);
}

// The policy goes to two consumers, the math ring and the input control ring, straight from the
// control's change: no timer is advanced anywhere in this test.
TEST_F(TuningTest, EachStalePolicyChangeSendsTheWholeRecordAtOnce)
{
    const auto policies = [this] {
        std::vector<fp::StaleDataPolicy> sent;
        for (const fp::RuntimeCommand& command : takeMathCommands()) {
            if (const fp::MsgSetStaleDataPolicy* message = command.asStaleDataPolicy())
                sent.push_back(message->policy);
        }
        return sent;
    };
    const auto inputTimeouts = [this] {
        std::vector<int32_t> sent;
        parts.buffers->inputControl.popBatch(64, [&](fp::InputControlCmd& command) {
            // The input ring carries other kinds of command as well, so the kind is checked before
            // the policy is read.
            if (command.kind == fp::InputControlKind::StaleDataPolicy)
                sent.push_back(command.policy.timeoutMs);
        });
        return sent;
    };
    // SetUp empties only the math ring; this call discards what start-up left in the input ring.
    inputTimeouts();

    named<QSpinBox>("dataStaleSpinBox")->setValue(150);
    EXPECT_EQ(policies(), (std::vector<fp::StaleDataPolicy>{{150, true, true}}));
    EXPECT_EQ(inputTimeouts(), std::vector<int32_t>{150});

    named<QCheckBox>("telemetryDataStaleCheckBox")->setChecked(false);
    // The record still holds 150 from the step before: a change of one control sends the other
    // fields again with their current values. The telemetry box clears the last flag, the
    // force-feedback box below the middle one.
    EXPECT_EQ(policies(), (std::vector<fp::StaleDataPolicy>{{150, true, false}}));
    named<QCheckBox>("ffbDataStaleCheckBox")->setChecked(false);
    EXPECT_EQ(policies(), (std::vector<fp::StaleDataPolicy>{{150, false, false}}));
}

// Restore scopes: nested, only the outermost settles, and what it owes goes exactly once.
TEST_F(TuningTest, NestedScopesSettleOnceAtTheOuterEndAndAFailedPushIsRetried)
{
    auto* cutMax = named<QCheckBox>("cutMaxFreqCheckBox");
    takeMathCommands();

    Access::endRestoreScope(*window);
    EXPECT_EQ(Access::restoreDepth(*window), 0) << "an end without a begin is ignored";

    // The depth is now 2. The argument true lets the end of the scope push to the engine; with
    // false, as in the start-up test, nothing is sent.
    Access::beginRestoreScope(*window, true);
    Access::beginRestoreScope(*window, true);
    cutMax->click();
    // Runs the box's queued push while the scopes are still open, so it is recorded as owed
    // instead of being sent.
    QCoreApplication::processEvents();
    Access::endRestoreScope(*window);
    EXPECT_EQ(Access::restoreDepth(*window), 1);
    EXPECT_TRUE(takeParams().empty()) << "the inner end settles nothing";
    Access::endRestoreScope(*window);
    std::vector<fp::MsgSetParams> messages = takeParams();
    ASSERT_EQ(messages.size(), 1u) << "the cut-max change alone: one parameter push";
    EXPECT_EQ(valueOf(messages.front(), fp::GEN_EQ_CUT_MAX_FREQ), fp::ParamValue(true));
    // One end more than there were begins: the depth stays at 0 instead of turning negative, which
    // would break the next scope.
    Access::endRestoreScope(*window);
    EXPECT_EQ(Access::restoreDepth(*window), 0);
    // Waits past the 50 ms debounce, so a flush scheduled by the click and not cancelled by the
    // settling would show up here.
    timers.advanceMs(100);
    EXPECT_TRUE(takeParams().empty());

    // The engine's ring is full at the end: the push stays owed and is retried every 50 ms.
    Access::beginRestoreScope(*window, true);
    // The second click clears the box again, so the owed value checked at the end is false.
    cutMax->click();
    QCoreApplication::processEvents();
    // The ring is filled only after the click's queued push has run, so the push that fails is the
    // one made by the scope's end.
    fillMathRing();
    Access::endRestoreScope(*window);
    QTimer& retry = Access::paramPushTimer(*window);
    EXPECT_TRUE(retry.isActive());
    EXPECT_EQ(retry.interval(), 50);
    EXPECT_TRUE(Access::paramsPendingAfterRestore(*window));
    takeMathCommands();
    const std::vector<fp::MsgSetParams> delivered = awaitParams();
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(valueOf(delivered.front(), fp::GEN_EQ_CUT_MAX_FREQ), fp::ParamValue(false));
    EXPECT_FALSE(Access::paramsPendingAfterRestore(*window));
}

TEST_F(TuningTest, AStartUpScopeSendsNothingAndCountsTheEqAsSubmittedAndSaved)
{
    takeMathCommands();
    // Sets up an owed submission by hand: kind 3, the EQ at revision 2 and the engine at revision
    // 1. After the scope both the submitted and the saved revision must read 2.
    Access::setPendingEqSubmit(*window, 3, 2, 1);
    // With false the end of the scope drops its debts instead of settling them, here the cut-max
    // push and the owed EQ submission.
    Access::beginRestoreScope(*window, false);
    named<QCheckBox>("cutMaxFreqCheckBox")->click();
    QCoreApplication::processEvents();
    Access::endRestoreScope(*window);
    // Covers the 50 ms debounce twice, so the empty ring is not just a flush that has yet to come.
    timers.advanceMs(100);
    EXPECT_TRUE(takeMathCommands().empty());
    EXPECT_FALSE(Access::paramsPendingAfterRestore(*window));
    EXPECT_FALSE(Access::paramPushTimer(*window).isActive());
    EXPECT_EQ(Access::eqSubmittedRevision(*window), 2u);
    EXPECT_EQ(Access::eqSavedRevision(*window), 2u);
    EXPECT_FALSE(Access::pendingEqSubmit(*window).has_value());
}

// Gains moved by a restore owe a gains push: one gains-only update at the scope's end, and with
// the EQ ring full it stays owed and the 50 ms retry delivers it, never holding back the
// parameters behind it.
TEST_F(TuningTest, RestoredGainsReachTheEngineAsOneGainsOnlyUpdate)
{
    auto* graph = named<EqGraphView>("eqGraphicsView");
    QVariantList gains = graph->eqGainsDb();
    ASSERT_EQ(gains.size(), 3);

    Access::beginRestoreScope(*window, true);
    // A change of 1e-10 dB lies below the 1e-9 threshold. The tolerance keeps rounding noise in
    // restored gains from causing an update.
    gains[0] = gains[0].toDouble() + 1e-10;
    graph->setEqGainsDb(gains);
    Access::endRestoreScope(*window);
    EXPECT_FALSE(Access::eqGainsChangedInScope(*window)) << "a move under 1e-9 dB is no change";

    takeMathCommands();
    takeEqUpdates();
    Access::beginRestoreScope(*window, true);
    gains = {1.0, -2.0, 3.0};
    graph->setEqGainsDb(gains);
    Access::endRestoreScope(*window);
    std::vector<fp::EqUpdate> updates = takeEqUpdates();
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(updates[0].kind, fp::EqUpdateKind::GainsOnly);
    EXPECT_EQ(updates[0].gainsDb[1], -2.0);
    EXPECT_FALSE(Access::eqGainsChangedInScope(*window));

    Access::beginRestoreScope(*window, true);
    // This scope owes two things, the gains for the EQ ring and the cut-max parameter for the math
    // ring. Only the EQ ring is filled, so the two debts have to be settled independently.
    gains = {4.0, 5.0, 6.0};
    graph->setEqGainsDb(gains);
    named<QCheckBox>("cutMaxFreqCheckBox")->click();
    QCoreApplication::processEvents();
    fillEqRing();
    Access::endRestoreScope(*window);
    EXPECT_TRUE(Access::eqGainsChangedInScope(*window));
    EXPECT_TRUE(Access::paramPushTimer(*window).isActive());
    // Discards the filler; the next retry finds room.
    takeEqUpdates();
    // The retry timer stops once nothing is owed, so its inactivity marks the end of the settling
    // and no fixed delay is needed.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !Access::paramPushTimer(*window).isActive(); }, 20000));
    updates = takeEqUpdates();
    ASSERT_EQ(updates.size(), 1u) << "the owed gains, retried";
    EXPECT_EQ(updates[0].kind, fp::EqUpdateKind::GainsOnly);
    EXPECT_EQ(updates[0].gainsDb[2], 6.0);
    // The math ring has not been read since before the scope, so this list covers the scope's end
    // and the retries after it. One message means the retries did not send the parameters again.
    const std::vector<fp::MsgSetParams> messages = takeParams();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(valueOf(messages.front(), fp::GEN_EQ_CUT_MAX_FREQ), fp::ParamValue(true));
    EXPECT_FALSE(Access::eqGainsChangedInScope(*window));
    EXPECT_TRUE(window->statusBar()->currentMessage().isEmpty());
}

TEST_F(TuningTest, AProfileActivationSendsExactlyOneTopologyOfARestoredKind)
{
    takeMathCommands();
    takeEqUpdates();
    // The argument false selects the pass of a profile activation; the preset pass further down
    // uses true.
    Access::reapplyRestoredSettings(*window, false);
    const std::vector<fp::EqUpdate> updates = takeEqUpdates();
    ASSERT_EQ(updates.size(), 1u);
    // Gains alone would not carry the profile's band layout, so a gains-only update must not be
    // the one that goes out.
    EXPECT_NE(updates[0].kind, fp::EqUpdateKind::GainsOnly);
    EXPECT_FALSE(Access::pendingEqSubmit(*window).has_value());
}

// An EQ update has a cut-max field of its own. When one follows anyway, a separate parameter push
// for the box would only repeat it, so the scope's end drops that debt.
TEST_F(TuningTest, CutMaxWithATopologyInOneScopeIsOneEqUpdateAndNoParameterMessage)
{
    takeMathCommands();
    takeEqUpdates();
    auto* cutMax = named<QCheckBox>("cutMaxFreqCheckBox");
    Access::beginRestoreScope(*window, true);
    cutMax->click();
    QCoreApplication::processEvents();
    // Kind 3 is the kind of a restored layout; it makes the scope owe a complete topology.
    Access::noteEqEdited(*window, 3, nullptr);
    Access::endRestoreScope(*window);
    const std::vector<fp::EqUpdate> updates = takeEqUpdates();
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(updates[0].cutAboveMax, cutMax->isChecked()) << "the EQ update carries the cut-max state";
    timers.advanceMs(100);
    EXPECT_TRUE(takeParams().empty());
}

// The EQ panel's submissions, taken from the EQ ring.
TEST_F(TuningTest, AnUpdateCarriesTheGraphsBandsWithinTheEnginesLimits)
{
    auto* graph = named<EqGraphView>("eqGraphicsView");
    auto* bands = named<QSpinBox>("eqBandSpinBox");
    ASSERT_EQ(bands->value(), 3);
    graph->setEqTopologyMode(EqGraphView::TopologyMode::Custom);
    // Drops whatever the change to a custom layout sent, so that one update is expected below.
    takeEqUpdates();
    // The lists contain entries the engine does not take. Type 9 is sent as 0, while 2 and 6 pass.
    // For Q, the text becomes the default 0.707, 10.0 is lowered to 8.0 and 0.1 is raised to 0.2.
    graph->setProperty("eqBandTypes", QVariantList{9, 2, 6});
    graph->setProperty("eqBandQ", QVariantList{QStringLiteral("q"), 10.0, 0.1});
    // 20 dB is sent as 14 and -30 dB as -12; 1.5 lies within the limits and passes unchanged. The
    // graph still holds 20 afterwards, so the limiting takes place when the update is built.
    graph->setBands(graph->centersHz(), {20.0, -30.0, 1.5});
    ASSERT_EQ(graph->gainsDb()[0], 20.0) << "the graph keeps what it was given";
    QMetaObject::invokeMethod(window.get(), "onApplyEq");
    const std::vector<fp::EqUpdate> updates = takeEqUpdates();
    ASSERT_EQ(updates.size(), 1u);
    const fp::EqUpdate& sent = updates[0];
    EXPECT_EQ(sent.bandCount, 3);
    EXPECT_EQ(sent.shapeCount, 3);
    // Reads one entry beyond the three bands on purpose: the unused slots of the fixed arrays are
    // expected to be zero.
    EXPECT_EQ((std::vector<double>(sent.gainsDb, sent.gainsDb + 4)), (std::vector<double>{14.0, -12.0, 1.5, 0.0}));
    EXPECT_EQ((std::vector<int>(sent.bandTypes, sent.bandTypes + 4)), (std::vector<int>{0, 2, 6, 0}));
    EXPECT_EQ((std::vector<double>(sent.q, sent.q + 4)), (std::vector<double>{0.707, 8.0, 0.2, 0.0}));
    EXPECT_EQ(sent.kind, fp::EqUpdateKind::Centres);
    EXPECT_EQ(sent.minFrequencyHz, 0.5);
    EXPECT_EQ(sent.maxFrequencyHz, 192.0);
}

// A new band count cannot keep centres placed by hand for the old one. The edit therefore gives up
// the custom layout, and the graph itself has to be changed along with the update that is sent.
TEST_F(TuningTest, ABandCountEditOnACustomLayoutSubmitsTheAutomaticLayout)
{
    auto* graph = named<EqGraphView>("eqGraphicsView");
    auto* bands = named<QSpinBox>("eqBandSpinBox");
    graph->setEqTopologyMode(EqGraphView::TopologyMode::Custom);
    graph->setBands({1.0, 5.0, 30.0}, {1.0, 2.0, 3.0});
    ASSERT_EQ(graph->centersHz(), (QList<double>{1.0, 5.0, 30.0}));
    graph->setEqBandTypes({1, 1, 1});
    takeEqUpdates();
    {
        // Blocks the box's signals so that the call to noteEqEdited below is the only edit
        // recorded.
        const QSignalBlocker blocker(bands);
        bands->setValue(5);
    }
    Access::noteEqEdited(*window, 0, bands);
    EXPECT_TRUE(Access::eqFlushTimer(*window).isActive());
    EXPECT_EQ(Access::eqFlushTimer(*window).interval(), 50);
    // Does the timer's work at once, without waiting for its 50 ms.
    EXPECT_TRUE(Access::flushEqTopology(*window, false));
    const std::vector<fp::EqUpdate> updates = takeEqUpdates();
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(updates[0].kind, fp::EqUpdateKind::LogSpaced);
    EXPECT_EQ(updates[0].bandCount, 5);
    EXPECT_EQ(graph->eqTopologyMode(), EqGraphView::TopologyMode::Auto);
    // Five centres of an automatic layout between 0.5 and 48 Hz replace 1, 5 and 30 Hz; the three
    // types set to 1 fall back to 0, and Q to 0.707.
    EXPECT_EQ(graph->centersHz(), EqGraphView::defaultCentersHz(5, 0.5, 48.0, false));
    EXPECT_EQ(graph->bandTypes(), QList<int>(5, 0));
    EXPECT_EQ(graph->bandQ(), QList<double>(5, 0.707));
    // Submitted, saved and current revision are equal, which means that neither the engine nor the
    // profile is owed anything.
    EXPECT_EQ(Access::eqSubmittedRevision(*window), Access::eqRevision(*window));
    EXPECT_EQ(Access::eqSavedRevision(*window), Access::eqRevision(*window));
    EXPECT_FALSE(Access::pendingEqSubmit(*window).has_value());
}

TEST_F(TuningTest, ALoneGainCommitIsOneGainsOnlyUpdateAndASavedProfile)
{
    auto* graph = named<EqGraphView>("eqGraphicsView");
    // Setting gains on the graph is not yet a commit; whatever it sends is discarded, and the step
    // under test is commitGains.
    graph->setEqGainsDb({2.0, 4.0, -6.0});
    takeEqUpdates();
    graph->commitGains();
    const std::vector<fp::EqUpdate> updates = takeEqUpdates();
    ASSERT_EQ(updates.size(), 1u) << "no topology update follows";
    EXPECT_EQ(updates[0].kind, fp::EqUpdateKind::GainsOnly);
    EXPECT_EQ(updates[0].gainsDb[2], -6.0);
    EXPECT_FALSE(Access::pendingEqSubmit(*window).has_value()) << "kind 2, flushed at once";
    EXPECT_EQ(Access::eqSavedRevision(*window), Access::eqRevision(*window));
    // Result 0 stands for a completed save; the failure test below expects 2 after a write that
    // failed.
    EXPECT_EQ(Access::lastEqSaveResult(*window), 0);
}

TEST_F(TuningTest, AHeldBandSliderHoldsTheFlushAndAFullRingIsRetriedEveryFiftyMilliseconds)
{
    takeEqUpdates();
    // Any count above zero means a slider is being held. The edit is noted, but neither the timer
    // nor a direct flush may act on it, or each step of a drag would rebuild the engine's bands.
    Access::setEqBandSliderHoldCount(*window, 1);
    Access::noteEqEdited(*window, 0, nullptr);
    EXPECT_FALSE(Access::eqFlushTimer(*window).isActive());
    EXPECT_FALSE(Access::flushEqTopology(*window, false));
    EXPECT_TRUE(takeEqUpdates().empty());
    Access::setEqBandSliderHoldCount(*window, 0);
    // The edit noted during the hold is still there and goes out now, without a new edit.
    EXPECT_TRUE(Access::flushEqTopology(*window, false));
    EXPECT_EQ(takeEqUpdates().size(), 1u);

    fillEqRing();
    Access::noteEqEdited(*window, 0, nullptr);
    // The return value reports on the profile, not on the engine: the save succeeded although the
    // full ring refused the topology.
    EXPECT_TRUE(Access::flushEqTopology(*window, false)) << "the profile is saved";
    // Compares an optional with kind 0. The optional holds a value, so a submission is owed; an
    // empty one would compare unequal.
    EXPECT_EQ(Access::pendingEqSubmit(*window), 0) << "the topology is still owed";
    EXPECT_TRUE(Access::eqFlushTimer(*window).isActive());
    EXPECT_NE(Access::eqSubmittedRevision(*window), Access::eqRevision(*window));
    takeEqUpdates();
    std::vector<fp::EqUpdate> delivered;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            // The ring is read before the pending state is checked, so the update that clears the
            // debt is already in the list when the wait ends.
            for (const fp::EqUpdate& update : takeEqUpdates())
                delivered.push_back(update);
            return !Access::pendingEqSubmit(*window).has_value();
        },
        20000));
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0].kind, fp::EqUpdateKind::LogSpaced);
}

TEST_F(TuningTest, AnEqStateIsAppliedSavedAndSentAsOneTopology)
{
    auto* graph = named<EqGraphView>("eqGraphicsView");
    auto* bands = named<QSpinBox>("eqBandSpinBox");
    // Taken before the refused state is tried, to show that it changed no property of the graph. A
    // state has to be checked in full before the first control is written.
    const QVariantMap before = graph->propertySnapshot();
    takeEqUpdates();

    vantorel::presets::EqPresetState lone;
    // A single band is below the minimum of 2, so the state is refused although its lists match
    // its count.
    lone.bandCount = 1;
    lone.centersHz = {5.0};
    lone.gainsDb = {1.0};
    EXPECT_FALSE(Access::applyEqState(*window, lone));
    EXPECT_EQ(graph->propertySnapshot(), before);
    EXPECT_EQ(bands->value(), 3);
    EXPECT_TRUE(takeEqUpdates().empty());

    vantorel::presets::EqPresetState custom;
    custom.bandCount = 5;
    // Mode 1 is the custom layout, the one that sends the centres themselves. Each list below has
    // one entry for each of the five bands.
    custom.topologyMode = 1;
    custom.cutMaxFreq = true;
    custom.centersHz = {1.0, 4.0, 20.0, 60.0, 150.0};
    custom.gainsDb = {1.0, 2.0, 3.0, 4.0, 5.0};
    custom.bandTypes = {0, 1, 2, 3, 6};
    custom.bandQ = {0.707, 1.0, 2.0, 3.0, 4.0};
    ASSERT_TRUE(Access::applyEqState(*window, custom));
    EXPECT_EQ(bands->value(), 5);
    // The slider follows even though the state is applied as a whole and not typed into the box.
    EXPECT_EQ(named<QSlider>("eqBandHorizontalSlider")->value(), 5);
    EXPECT_EQ(graph->eqTopologyMode(), EqGraphView::TopologyMode::Custom);
    const std::vector<fp::EqUpdate> updates = takeEqUpdates();
    // Five bands, their types, Q and the cut-max flag arrive in one update; separate ones would
    // let the engine run through mixed states.
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(updates[0].kind, fp::EqUpdateKind::Centres);
    EXPECT_EQ((std::vector<double>(updates[0].centresHz, updates[0].centresHz + 5)),
              (std::vector<double>{1.0, 4.0, 20.0, 60.0, 150.0}));
    EXPECT_EQ(updates[0].bandTypes[4], 6);
    EXPECT_TRUE(updates[0].cutAboveMax);
    EXPECT_EQ(Access::eqSavedRevision(*window), Access::eqRevision(*window));
}

TEST_F(TuningTest, TheEqDocumentDescribesThePanelAndReadsBackEqual)
{
    auto* graph = named<EqGraphView>("eqGraphicsView");
    auto* bands = named<QSpinBox>("eqBandSpinBox");
    std::optional<QJsonObject> document = Access::eqPresetDocument(*window);
    ASSERT_TRUE(document);
    EXPECT_EQ(document->value("schema_version").toInt(), 1);
    const QJsonObject eq = document->value("eq").toObject();
    EXPECT_EQ(eq.value("bands").toInt(), 3);
    EXPECT_TRUE(eq.value("log_spacing").toBool());
    EXPECT_EQ(eq.value("topology_mode").toString(), "auto");
    EXPECT_FALSE(eq.value("cut_max_freq").toBool());
    // The document stores band types as names: 0 is "split", 1 is "peak" and 6 is "notch", as the
    // custom layout further down shows.
    EXPECT_EQ(eq.value("band_types").toArray(), (QJsonArray{"split", "split", "split"}));
    EXPECT_EQ(eq.value("band_q").toArray(), (QJsonArray{0.707, 0.707, 0.707}));
    EXPECT_EQ(eq.value("centers_hz").toArray().size(), 3);
    std::optional<vantorel::presets::EqPresetState> read = vantorel::presets::parseEqPresetJson(*document);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->centersHz, graph->centersHz());

    {
        // With signals blocked the graph does not follow the box, which produces the mismatch
        // between count and centres that must yield no document.
        const QSignalBlocker blocker(bands);
        bands->setValue(5);
    }
    graph->setBands(EqGraphView::defaultCentersHz(4, 0.5, 48.0, false), {});
    EXPECT_FALSE(Access::eqPresetDocument(*window)) << "4 centres for 5 bands";
    {
        const QSignalBlocker blocker(bands);
        bands->setValue(3);
    }

    // Custom layouts reach past 48 Hz once the graph previews at the input rate.
    graph->setPreviewTiming({.periodNs = 2'500'000, .cutFrequencyHz = 192.0, .maxFrequencyHz = 192.0, .source = 2});
    graph->setEqTopologyMode(EqGraphView::TopologyMode::Custom);
    // The document limits -20 dB to -12 and writes 0 for a gain that is not a number, since JSON
    // has no way to write NaN.
    graph->setBands({1.0, 10.0, 150.0}, {-20.0, std::nan(""), 3.0});
    graph->setEqBandTypes({6, 1, 0});
    graph->setEqBandQ({0.5, 7.0, 0.707});
    document = Access::eqPresetDocument(*window);
    ASSERT_TRUE(document);
    EXPECT_EQ(document->value("eq").toObject().value("gains_db").toArray(), (QJsonArray{-12.0, 0.0, 3.0}));
    EXPECT_EQ(document->value("eq").toObject().value("band_types").toArray(), (QJsonArray{"notch", "peak", "split"}));
    // Reading the document back compares all lists, so a name or a limit that differs between
    // writer and reader would fail here.
    read = vantorel::presets::parseEqPresetJson(*document);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->topologyMode, 1);
    EXPECT_EQ(read->centersHz, (QList<double>{1.0, 10.0, 150.0}));
    EXPECT_EQ(read->gainsDb, (QList<double>{-12.0, 0.0, 3.0}));
    EXPECT_EQ(read->bandTypes, (QList<uint8_t>{6, 1, 0}));
    EXPECT_EQ(read->bandQ, (QList<double>{0.5, 7.0, 0.707}));

    // The graph keeps the 150 Hz centre when the mode changes, and automatic layouts end at 48 Hz
    // here. No document is made, because the reader could not take it back as an automatic one.
    graph->setEqTopologyMode(EqGraphView::TopologyMode::Auto);
    EXPECT_FALSE(Access::eqPresetDocument(*window)) << "150 Hz lies past an automatic layout";
}

TEST_F(TuningTest, TheReadinessHookAnswersFromTheEqState)
{
    using Readiness = SettingsController::ProfileChangeReadiness;
    using Preparation = SettingsController::ProfileChangePreparation;
    // AskOnly only inquires; Flush may first write what is owed. With nothing owed both give the
    // same answer.
    EXPECT_EQ(Access::profileChangeReadiness(*window, Preparation::AskOnly), Readiness::Proceed);
    EXPECT_EQ(Access::profileChangeReadiness(*window, Preparation::Flush), Readiness::Proceed) << "nothing owed";

    // A profile change in the middle of a restore would mix two sets of values, so the answer is
    // to wait until the scope has ended.
    Access::beginRestoreScope(*window, true);
    EXPECT_EQ(Access::profileChangeReadiness(*window, Preparation::Flush), Readiness::Wait);
    Access::endRestoreScope(*window);

    named<EqGraphView>("eqGraphicsView")->commitGains();
    // Builds by hand an edit that is one revision ahead of what was saved; together with the save
    // result 1 set below, it has to be reported as a dropped write and not as a failed one.
    Access::setPendingEqSubmit(*window, 2, Access::eqRevision(*window) + 1, Access::eqSubmittedRevision(*window));
    Access::setLastEqSaveResult(*window, 1);
    EXPECT_EQ(Access::profileChangeReadiness(*window, Preparation::Flush), Readiness::EqWriteDropped);

    // The owed edit is still there, yet the answer is Closing: an approved shutdown is tested
    // before the EQ state.
    Access::setUpdateShutdownApproved(*window, true);
    EXPECT_EQ(Access::profileChangeReadiness(*window, Preparation::AskOnly), Readiness::Closing);
    Access::setUpdateShutdownApproved(*window, false);
}

// A save that wrote nothing (a full disk, a read-only file) is not tried again by the timer: one
// write and one alert for the edit. A profile change still hears that the EQ is not saved and
// tries once more, quietly; the next edit saves.
TEST_F(TuningTest, AFailedEqSaveWaitsForTheNextEditAndAlertsOnce)
{
    using Readiness = SettingsController::ProfileChangeReadiness;
    using Preparation = SettingsController::ProfileChangePreparation;
    SettingsBroker* broker = Access::broker(*window);
    ASSERT_NE(broker, nullptr);
    int writes = 0;
    // Returning true makes the write fail. The function also counts the attempts, so a repeated
    // write shows even when no alert is raised.
    broker->setSyncFailureInjectorForTesting([&writes](const QString&) {
        ++writes;
        return true;
    });
    const std::unique_ptr<QSignalSpy> alerts = watchAlerts();
    auto* graph = named<EqGraphView>("eqGraphicsView");
    graph->setEqGainsDb({1.0, 2.0, 3.0});
    graph->commitGains();
    EXPECT_EQ(Access::lastEqSaveResult(*window), 2);
    EXPECT_EQ(writes, 1);
    EXPECT_EQ(alerts->count(), 1);
    EXPECT_FALSE(Access::eqFlushTimer(*window).isActive()) << "no retry every 50 ms";
    // Two seconds of the 50 ms timer, had it run.
    for (int tick = 0; tick < 40; ++tick)
        EXPECT_FALSE(Access::flushEqTopology(*window, false));
    EXPECT_EQ(writes, 1);

    // This attempt comes from the profile change and not from the timer. It fails again, and the
    // change learns that the EQ is still unsaved.
    EXPECT_EQ(Access::profileChangeReadiness(*window, Preparation::Flush), Readiness::EqWriteUnflushed);
    EXPECT_EQ(writes, 2) << "a profile change tries once more";
    EXPECT_EQ(alerts->count(), 1) << "quietly";
    EXPECT_FALSE(Access::eqFlushTimer(*window).isActive());

    // Lifts the failure. It also removes the function's reference to the local counter, which ends
    // with the test body while the broker lives until TearDown.
    broker->setSyncFailureInjectorForTesting({});
    graph->setEqGainsDb({1.0, 2.0, 4.0});
    graph->commitGains();
    EXPECT_FALSE(Access::pendingEqSubmit(*window).has_value());
    EXPECT_EQ(Access::eqSavedRevision(*window), Access::eqRevision(*window));
    EXPECT_EQ(Access::lastEqSaveResult(*window), 0);
    EXPECT_EQ(Access::profileChangeReadiness(*window, Preparation::Flush), Readiness::Proceed);
}

// Every bound control alerts as the EQ does: a failed write alerts once for its key until a write
// of it succeeds. A drag through 20 steps, then 10 steps of the paired box, try every value and
// alert once beside the label; a successful write re-arms the alert.
TEST_F(TuningTest, AFailingStoreAlertsOnceForAControlUntilAWriteOfItSucceeds)
{
    SettingsBroker* broker = Access::broker(*window);
    ASSERT_NE(broker, nullptr);
    auto* slider = named<QSlider>("overallGainHorizontalSlider");
    auto* box = named<QDoubleSpinBox>("overallGainDoubleSpinBox");
    // Starts at the lower end, so that the 20 steps below each move the slider, and before the
    // failure is switched on, so that this write succeeds.
    slider->setValue(slider->minimum());
    bool failing = true;
    // Refers to the flag, so the store can be made to fail, work and fail again without a new
    // function.
    broker->setSyncFailureInjectorForTesting([&failing](const QString&) { return failing; });
    // Counts every reported write, successful or not, while the alert spy counts what the user is
    // shown. The difference between the two is what this test is about.
    QSignalSpy reports(Access::settings(*window), &SettingsController::settingsWriteResult);
    const std::unique_ptr<QSignalSpy> alerts = watchAlerts();

    slider->setSliderDown(true);
    for (int step = 0; step < 20; ++step)
        slider->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    slider->setSliderDown(false);
    EXPECT_EQ(reports.count(), 20) << "every step was tried";
    EXPECT_EQ(alerts->count(), 1);
    // The box changes the same setting as the slider, so the alert already given for that key
    // covers these ten failures too.
    for (int step = 0; step < 10; ++step)
        box->stepBy(1);
    EXPECT_EQ(reports.count(), 30);
    EXPECT_EQ(alerts->count(), 1);
    EXPECT_FALSE(Access::unsavedSettingKeys(*window).isEmpty());

    failing = false;
    // One successful write takes the key off the unsaved list, and the next failure counts as new.
    box->stepBy(1);
    EXPECT_TRUE(Access::unsavedSettingKeys(*window).isEmpty());
    failing = true;
    box->stepBy(1);
    EXPECT_EQ(alerts->count(), 2) << "written since, so it alerts again";
    // The function refers to a local flag, so it is removed before the test body ends; the window
    // is destroyed after that.
    broker->setSyncFailureInjectorForTesting({});
}

// An EQ edit while the panel is on a preset owes one automatic save into it, which only a
// profile save of that very revision releases.
TEST_F(TuningTest, AnEqEditOnAPresetOwesOneAutomaticSaveReleasedByTheProfileSave)
{
    SettingsController* settings = Access::settings(*window);
    vantorel::presets::PresetEntry mine;
    mine.origin = vantorel::presets::PresetOrigin::Custom;
    mine.identity = "eq:custom/mine.json";
    mine.relativePath = "profiles/eq/custom/Mine.json";
    mine.sha256 = QByteArray(32, 'a');
    // Puts the panel on a custom preset. Without a current preset there would be nothing for an
    // edit to be saved into.
    Access::setCurrentEqPresetMember(*window, mine);

    Access::noteEqEdited(*window, 2, nullptr);
    // The second edit raises the revision. The request moves with it, so the later profile save
    // still matches it and a single preset save results.
    Access::noteEqEdited(*window, 2, nullptr);
    std::optional<Access::EqPresetSaveRequest> request = Access::pendingEqPresetAutoSave(*window);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->revision, Access::eqRevision(*window)) << "the later edit moves the one request on";
    EXPECT_EQ(request->profile, settings->activeProfileName());
    EXPECT_EQ(request->entry.identity, mine.identity);
    testsupport::takeLogLines();
    EXPECT_TRUE(Access::flushEqTopology(*window, false));
    EXPECT_FALSE(Access::pendingEqPresetAutoSave(*window)) << "handed to the automatic save";
    long attempts = 0; // the preset is nowhere in the library: the save is tried and fails
    // rfind with position 0 tests for a prefix only; the preset's name and the reason that follow
    // are left open.
    for (const testsupport::LogLine& line : testsupport::takeLogLines())
        attempts += line.level == kLogWarning && line.message.rfind("Automatic preset save failed for '", 0) == 0;
    EXPECT_EQ(attempts, 1);

    // A deferred profile save takes the request with it; paused saving records none.
    Access::noteEqEdited(*window, 2, nullptr);
    ASSERT_TRUE(Access::pendingEqPresetAutoSave(*window));
    // While saving is paused the flush still returns true, but the profile is not written at that
    // moment. The request is dropped, so the preset is not saved ahead of the profile.
    settings->setProfileSavingPaused(true);
    EXPECT_TRUE(Access::flushEqTopology(*window, false));
    EXPECT_FALSE(Access::pendingEqPresetAutoSave(*window));
    Access::noteEqEdited(*window, 2, nullptr);
    EXPECT_FALSE(Access::pendingEqPresetAutoSave(*window));
    settings->setProfileSavingPaused(false);

    // Restored layouts and a profile activation are not the user's edits.
    Access::noteEqEdited(*window, 3, nullptr);
    EXPECT_FALSE(Access::pendingEqPresetAutoSave(*window));
    // Settles the restored layout first, so the next edit starts without anything owed.
    Access::flushEqTopology(*window, true);
    Access::noteEqEdited(*window, 2, nullptr);
    ASSERT_TRUE(Access::pendingEqPresetAutoSave(*window));
    // The activation brings in another set of EQ values. A request left over from before would
    // write them into the preset of the earlier edit.
    Access::reapplyRestoredSettings(*window, false);
    EXPECT_FALSE(Access::pendingEqPresetAutoSave(*window));
    Access::setCurrentEqPresetMember(*window, std::nullopt);
}

// Restores write controls with their signals blocked; the pass after them brings the engine and
// the sliders in line. A preset pass leaves the EQ weight where it was.
TEST_F(TuningTest, TheApplyEverythingPassReachesTheEngineWithWhatWasWrittenSilently)
{
    auto* stale = named<QSpinBox>("dataStaleSpinBox");
    auto* gain = named<QDoubleSpinBox>("overallGainDoubleSpinBox");
    auto* weight = named<QSpinBox>("eqWeightSpinBox");
    {
        // Writes two controls the way a restore does: without signals neither the engine nor the
        // paired slider hears of the new values.
        const QSignalBlocker blockStale(stale);
        const QSignalBlocker blockGain(gain);
        stale->setValue(420);
        gain->setValue(2.5);
    }
    // Set with its signals on, and to a value the test can recognise: the pass must not replace
    // the 30.
    weight->setValue(30);
    takeMathCommands();

    // The argument true selects the preset pass. It opens and closes a restore scope of its own,
    // so the depth has to be back at 0 afterwards.
    Access::reapplyRestoredSettings(*window, true);
    EXPECT_EQ(Access::restoreDepth(*window), 0);
    EXPECT_EQ(named<QSlider>("overallGainHorizontalSlider")->value(), 250);
    EXPECT_EQ(weight->value(), 30);
    // The policy is sent during the pass, while the parameters may wait for the debounce; 50 ms
    // cover both.
    timers.advanceMs(50);
    std::vector<fp::StaleDataPolicy> policies;
    std::vector<fp::MsgSetParams> params;
    // Both kinds are sorted out of one take, because a second take would find the ring empty.
    for (const fp::RuntimeCommand& command : takeMathCommands()) {
        if (const fp::MsgSetStaleDataPolicy* message = command.asStaleDataPolicy())
            policies.push_back(message->policy);
        if (const fp::MsgSetParams* message = command.asSetParams())
            params.push_back(*message);
    }
    ASSERT_EQ(policies.size(), 1u);
    EXPECT_EQ(policies.front().timeoutMs, 420);
    ASSERT_EQ(params.size(), 1u);
    EXPECT_EQ(valueOf(params.front(), fp::GEN_OVERALL_GAIN), fp::ParamValue(2.5f));
}

// The twin copy runs understeer to oversteer, all five pairs at once, and only while linked.
TEST_F(TuningTest, LinkedTwinsTakeTheUndersteerValuesOnlyWhileLinked)
{
    auto* link = named<QCheckBox>("underOverLinkCheckBox");
    const std::array<const char*, 3> spins{"Gain", "Const", "EffectWeight"};
    const std::array<const char*, 2> checks{"Texture", "SmoothOnset"};
    // Puts the object name together, for example "understeer" and "Gain" to
    // understeerGainDoubleSpinBox. The temporary string behind qPrintable lives until named has
    // returned.
    const auto spin = [&](const char* side, const char* pair) {
        return named<QDoubleSpinBox>(qPrintable(QStringLiteral("%1%2DoubleSpinBox").arg(side, pair)));
    };
    const auto check = [&](const char* side, const char* pair) {
        return named<QCheckBox>(qPrintable(QStringLiteral("%1%2CheckBox").arg(side, pair)));
    };
    // Gives the two sides different values, so that a copy, a missing copy and a copy in the wrong
    // direction can be told apart.
    const auto setSides = [&] {
        for (const char* pair : spins) {
            spin("understeer", pair)->setValue(0.3);
            spin("oversteer", pair)->setValue(0.8);
        }
        for (const char* pair : checks) {
            check("understeer", pair)->setChecked(true);
            check("oversteer", pair)->setChecked(false);
        }
    };

    {
        // Changes the link without its signal, so nothing is copied by the switch itself and the
        // explicit call below is what the test measures.
        const QSignalBlocker blocker(link);
        link->setChecked(false);
    }
    setSides();
    Access::copyLinkedUndersteerValues(*window);
    for (const char* pair : spins)
        EXPECT_DOUBLE_EQ(spin("oversteer", pair)->value(), 0.8) << pair;
    for (const char* pair : checks)
        EXPECT_FALSE(check("oversteer", pair)->isChecked()) << pair;

    {
        const QSignalBlocker blocker(link);
        link->setChecked(true);
    }
    // Sets the sides again because the controls may react to one another while linked; the
    // oversteer value is written last and differs once more before the copy.
    setSides();
    Access::copyLinkedUndersteerValues(*window);
    for (const char* pair : spins) {
        EXPECT_DOUBLE_EQ(spin("oversteer", pair)->value(), 0.3) << pair;
        // The understeer side still holds its own 0.3: a copy in the other direction would have
        // left 0.8 here.
        EXPECT_DOUBLE_EQ(spin("understeer", pair)->value(), 0.3) << pair;
    }
    for (const char* pair : checks) {
        EXPECT_TRUE(check("oversteer", pair)->isChecked()) << pair;
        EXPECT_TRUE(check("understeer", pair)->isChecked()) << pair;
    }
}

} // namespace
