// A profile applied under a held control ends the gesture there, as a driver meets it: the hand
// holds a control on the default profile, the game reports the car of another profile, the
// automatic switch brings that profile in, the hand moves on and lets go. Both profiles are read
// back from the store: the old one keeps what the gesture applied live and nothing it held back,
// the new one keeps what it stored, and the control shows it.

#include "main_window_fixture.h"
#include "main_window_test_access.h"

#include "settings/auto_profile_controller.h"
#include "settings/auto_profile_identity.h"
#include "settings/settings_controller.h"
#include "settings/store/settings_broker.h"
#include "settings/store/widget_settings_keys.h"
#include "ui/eq_editor/eq_graph_view.h"

#include <QApplication>
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QKeyEvent>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>
#include <QStackedWidget>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QStyleOptionSpinBox>
#include <QTabWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

namespace {

using Access = VantorelMainWindowTestAccess;

QPoint sliderHandleCentre(const QSlider& slider)
{
    QStyleOptionSlider option;
    option.initFrom(&slider);
    option.orientation = slider.orientation();
    option.minimum = slider.minimum();
    option.maximum = slider.maximum();
    option.sliderPosition = slider.sliderPosition();
    option.sliderValue = slider.value();
    option.singleStep = slider.singleStep();
    option.pageStep = slider.pageStep();
    option.upsideDown = slider.orientation() == Qt::Horizontal && slider.layoutDirection() == Qt::RightToLeft;
    option.subControls = QStyle::SC_All;
    return slider.style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, &slider).center();
}

QPoint spinBoxUpArrowCentre(const QAbstractSpinBox& box)
{
    QStyleOptionSpinBox option;
    option.initFrom(&box);
    option.buttonSymbols = box.buttonSymbols();
    option.stepEnabled = QAbstractSpinBox::StepUpEnabled | QAbstractSpinBox::StepDownEnabled;
    option.frame = box.hasFrame();
    option.subControls = QStyle::SC_SpinBoxUp | QStyle::SC_SpinBoxDown | QStyle::SC_SpinBoxFrame
                         | QStyle::SC_SpinBoxEditField;
    return box.style()->subControlRect(QStyle::CC_SpinBox, &option, QStyle::SC_SpinBoxUp, &box).center();
}

class HeldControlsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        window = parts.makeWindow(parts.completeBundle());
        window->setAttribute(Qt::WA_DontShowOnScreen);
        window->show();
        settings = Access::settings(*window);
        first = settings->activeProfileName();
        ASSERT_EQ(first, settings->defaultProfileName());
    }
    void TearDown() override { window.reset(); }

    template <typename T>
    T* named(const char* name) const
    {
        T* found = window->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }

    // The page holding widget brought to the front.
    static void bringForward(QWidget* widget)
    {
        for (QWidget* child = widget; child != nullptr; child = child->parentWidget()) {
            if (auto* stack = qobject_cast<QStackedWidget*>(child->parentWidget()))
                stack->setCurrentWidget(child);
        }
        ASSERT_TRUE(widget->isVisible());
    }

    // "Second" as a copy of the default profile, each written by write (true for Second); the car
    // "Car B" assigned to Second, the saved-only mode chosen and "Car A" reported, which keeps
    // the default profile.
    void setUpProfiles(const std::function<void(bool second)>& write)
    {
        ASSERT_EQ(settings->activateProfileForTelemetry(QStringLiteral("Second"), nullptr, QString(), false),
                  QStringLiteral("Second"));
        write(true);
        ASSERT_EQ(settings->activateProfileForTelemetry(first, nullptr, QString(), false), first);
        write(false);
        AutoProfileController& automatic = *Access::autoProfiles(*window);
        ASSERT_TRUE(automatic.setMode(AutoProfileController::Mode::SavedOnly));
        const std::optional<AutoProfileController::CarIdentity> second =
            identityFromTelemetry(1, QByteArrayView("Car B"), QByteArrayView());
        ASSERT_TRUE(second.has_value());
        ASSERT_TRUE(automatic.writeAssignment(*second, QStringLiteral("Second"),
                                              AutoProfileController::WriteFailureNotice::Notify));
        reportCar("Car A");
        ASSERT_EQ(settings->activeProfileName(), first);
    }

    void reportCar(const char* model)
    {
        Access::autoProfiles(*window)->onTelemetry(1, QByteArrayView(model), QByteArrayView());
    }

    void switchToSecondByCar()
    {
        reportCar("Car B");
        ASSERT_EQ(settings->activeProfileName(), QStringLiteral("Second")) << "the automatic switch came";
    }

    QVariant stored(const QString& profile, QWidget* widget, const char* property) const
    {
        SettingsBroker* broker = Access::broker(*window);
        return broker->value(broker->profileGroup(profile) + QLatin1Char('/') + widgetSettingsKey(widget)
                             + QLatin1Char('/') + QLatin1String(property));
    }

    QList<double> storedGains(const QString& profile, EqGraphView* graph) const
    {
        QList<double> gains;
        for (const QVariant& gain : stored(profile, graph, "eqGainsDb").toList())
            gains.append(gain.toDouble());
        return gains;
    }

    std::vector<fp::EqUpdate> takeEqUpdates() { return parts.takeEqUpdates(); }

    // Whatever the EQ still owes is done.
    void awaitEqFlush()
    {
        EXPECT_TRUE(QTest::qWaitFor([&] { return !Access::eqFlushTimer(*window).isActive(); }, 20000));
    }

    MainWindowParts parts;
    std::unique_ptr<VantorelMainWindow> window;
    SettingsController* settings = nullptr;
    QString first;
};

// Overall Gain, 0.80 on the default profile and 0.30 on Second: the drag begun on the default
// profile wrote its values there live; after the switch its further moves and its release write
// nothing, and the slider shows Second's value.
TEST_F(HeldControlsTest, APairedSliderLetsGoWhereTheProfileChangesUnderIt)
{
    auto* gain = named<QDoubleSpinBox>("overallGainDoubleSpinBox");
    auto* slider = named<QSlider>("overallGainHorizontalSlider");
    setUpProfiles([&](bool second) { gain->setValue(second ? 0.30 : 0.80); });
    bringForward(slider);
    ASSERT_EQ(slider->value(), 80);

    const QPoint handle = sliderHandleCentre(*slider);
    QTest::mousePress(slider, Qt::LeftButton, {}, handle);
    ASSERT_TRUE(slider->isSliderDown());
    QTest::mouseMove(slider, handle + QPoint(8, 0));
    const double live = gain->value();
    ASSERT_GT(live, 0.80);
    EXPECT_DOUBLE_EQ(stored(first, gain, "value").toDouble(), live) << "written live";

    switchToSecondByCar();
    EXPECT_FALSE(slider->isSliderDown());
    EXPECT_DOUBLE_EQ(gain->value(), 0.30);
    EXPECT_EQ(slider->value(), 30);
    QTest::mouseMove(slider, handle + QPoint(20, 0));
    QTest::mouseRelease(slider, Qt::LeftButton, {}, handle + QPoint(20, 0));
    EXPECT_DOUBLE_EQ(gain->value(), 0.30);
    EXPECT_EQ(slider->value(), 30);
    EXPECT_DOUBLE_EQ(stored(QStringLiteral("Second"), gain, "value").toDouble(), 0.30);
    EXPECT_DOUBLE_EQ(stored(first, gain, "value").toDouble(), live) << "what was applied live stays";

    // The next drag works as ever.
    const QPoint again = sliderHandleCentre(*slider);
    QTest::mousePress(slider, Qt::LeftButton, {}, again);
    QTest::mouseMove(slider, again + QPoint(8, 0));
    QTest::mouseRelease(slider, Qt::LeftButton, {}, again + QPoint(8, 0));
    EXPECT_GT(gain->value(), 0.30);
    EXPECT_DOUBLE_EQ(stored(QStringLiteral("Second"), gain, "value").toDouble(), gain->value());
}

// The same for every value slider a driver can reach on the tuning pages: each goes through the
// one mechanism, those whose panel saves a preset on the release too.
TEST_F(HeldControlsTest, EveryEnabledPairedSliderOfTheTuningPagesLetsGoTheSameWay)
{
    auto* tabs = named<QTabWidget>("tabWidget");
    QSlider* bandCount = named<QSlider>("eqBandHorizontalSlider");
    struct Pair
    {
        QWidget* page;
        bool slewAdvanced;
        QSlider* slider;
        QAbstractSpinBox* box;
        double before;
        double second;
    };
    const auto valueOf = [](QAbstractSpinBox* box) {
        if (auto* integer = qobject_cast<QSpinBox*>(box))
            return double(integer->value());
        return static_cast<QDoubleSpinBox*>(box)->value();
    };
    const auto setValueOf = [](QAbstractSpinBox* box, double value) {
        if (auto* integer = qobject_cast<QSpinBox*>(box))
            integer->setValue(qRound(value));
        else
            static_cast<QDoubleSpinBox*>(box)->setValue(value);
    };
    std::vector<Pair> pairs;
    Access::setEqAdvancedVisible(*window, true);
    Access::setUnderOverAdvancedVisible(*window, true);
    // The slew page shows the attack smoothness in its simple view, the five rates in the other.
    for (const bool slewAdvanced : {true, false}) {
        Access::setSlewAdvancedVisible(*window, slewAdvanced);
        for (QWidget* page : {named<QWidget>("ffbTab"), named<QWidget>("underOversteerTab"),
                              named<QWidget>("extraEffectsTab")}) {
            tabs->setCurrentWidget(page);
            for (QSlider* slider : page->findChildren<QSlider*>()) {
                const QString base = slider->objectName().chopped(int(qstrlen("HorizontalSlider")));
                auto* box = page->findChild<QAbstractSpinBox*>(base + QStringLiteral("SpinBox"));
                if (box == nullptr)
                    box = page->findChild<QAbstractSpinBox*>(base + QStringLiteral("DoubleSpinBox"));
                // The band count holds its edits back for its release (tested on its own); the
                // EQ weight is no stored value.
                if (box == nullptr || !slider->isVisible() || !slider->isEnabled() || slider == bandCount
                    || !box->property("settings.key").isValid()
                    || std::any_of(pairs.cbegin(), pairs.cend(),
                                   [slider](const Pair& pair) { return pair.slider == slider; }))
                    continue;
                const auto* integer = qobject_cast<QSpinBox*>(box);
                const auto* real = qobject_cast<QDoubleSpinBox*>(box);
                const double low = integer != nullptr ? integer->minimum() : real->minimum();
                const double high = integer != nullptr ? integer->maximum() : real->maximum();
                pairs.push_back({page, slewAdvanced, slider, box, low + 0.4 * (high - low), low + 0.1 * (high - low)});
            }
        }
    }
    setUpProfiles([&](bool second) {
        for (const Pair& pair : pairs)
            setValueOf(pair.box, second ? pair.second : pair.before);
    });
    for (const Pair& pair : pairs) {
        SCOPED_TRACE(pair.slider->objectName().toStdString());
        reportCar("Car A");
        ASSERT_EQ(settings->activeProfileName(), first);
        Access::setSlewAdvancedVisible(*window, pair.slewAdvanced);
        tabs->setCurrentWidget(pair.page);
        const double before = valueOf(pair.box);
        const double second = stored(QStringLiteral("Second"), pair.box, "value").toDouble();
        const QPoint handle = sliderHandleCentre(*pair.slider);
        QTest::mousePress(pair.slider, Qt::LeftButton, {}, handle);
        ASSERT_TRUE(pair.slider->isSliderDown());
        QTest::mouseMove(pair.slider, handle + QPoint(12, 0));
        const double live = valueOf(pair.box);
        ASSERT_NE(live, before) << "the drag moves the value";

        switchToSecondByCar();
        EXPECT_DOUBLE_EQ(valueOf(pair.box), second);
        const int shown = pair.slider->value();
        QTest::mouseMove(pair.slider, handle + QPoint(30, 0));
        QTest::mouseRelease(pair.slider, Qt::LeftButton, {}, handle + QPoint(30, 0));
        EXPECT_DOUBLE_EQ(valueOf(pair.box), second);
        EXPECT_EQ(pair.slider->value(), shown);
        EXPECT_DOUBLE_EQ(stored(QStringLiteral("Second"), pair.box, "value").toDouble(), second);
        EXPECT_DOUBLE_EQ(stored(first, pair.box, "value").toDouble(), live);
    }
    RecordProperty("sliders", int(pairs.size()));
    EXPECT_GE(pairs.size(), 21u);
}

// A spin box stepping by itself while its up arrow is held down, or while the Up key repeats:
// each step is a whole edit of the default profile, and none follows the switch.
TEST_F(HeldControlsTest, ASpinBoxArrowOrKeyHeldDownStepsNoFurtherOnceTheProfileChanges)
{
    auto* gain = named<QDoubleSpinBox>("overallGainDoubleSpinBox");
    const int thresholdMs = gain->style()->styleHint(QStyle::SH_SpinBox_ClickAutoRepeatThreshold, nullptr, gain);
    const int rateMs = gain->style()->styleHint(QStyle::SH_SpinBox_ClickAutoRepeatRate, nullptr, gain);
    const auto repeatKey = [gain](QEvent::Type type) {
        QKeyEvent repeat(type, Qt::Key_Up, Qt::NoModifier, QString(), true);
        QApplication::sendEvent(gain, &repeat);
    };
    const struct
    {
        const char* name;
        std::function<void()> hold;
        std::function<void()> goOn;
        std::function<void()> letGo;
    } ways[] = {
        {"the arrow held",
         [&] {
             QTest::mousePress(gain, Qt::LeftButton, {}, spinBoxUpArrowCentre(*gain));
             // The press steps once, the held arrow on by itself.
             ASSERT_TRUE(QTest::qWaitFor([&] { return gain->value() >= 0.82 - 1e-9; }, 20000));
         },
         [&] { QTest::qWait(thresholdMs + 3 * rateMs); },
         [&] { QTest::mouseRelease(gain, Qt::LeftButton, {}, spinBoxUpArrowCentre(*gain)); }},
        {"the Up key held",
         [&] {
             QTest::keyPress(gain, Qt::Key_Up);
             repeatKey(QEvent::KeyRelease);
             repeatKey(QEvent::KeyPress);
             ASSERT_GE(gain->value(), 0.82 - 1e-9);
         },
         [&] {
             for (int i = 0; i < 3; ++i) {
                 repeatKey(QEvent::KeyRelease);
                 repeatKey(QEvent::KeyPress);
             }
         },
         [&] { QTest::keyRelease(gain, Qt::Key_Up); }},
    };
    setUpProfiles([&](bool second) { gain->setValue(second ? 0.30 : 0.80); });
    bringForward(gain);
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        if (settings->activeProfileName() != first) {
            reportCar("Car A");
            ASSERT_EQ(settings->activeProfileName(), first);
        }
        {
            const QSignalBlocker quiet(gain);
            gain->setValue(0.80);
        }
        way.hold();
        const double live = gain->value();
        EXPECT_DOUBLE_EQ(stored(first, gain, "value").toDouble(), live) << "each step written live";

        switchToSecondByCar();
        EXPECT_DOUBLE_EQ(gain->value(), 0.30);
        way.goOn();
        EXPECT_DOUBLE_EQ(gain->value(), 0.30) << "no step after the switch";
        way.letGo();
        EXPECT_DOUBLE_EQ(gain->value(), 0.30);
        EXPECT_DOUBLE_EQ(stored(QStringLiteral("Second"), gain, "value").toDouble(), 0.30);
        EXPECT_DOUBLE_EQ(stored(first, gain, "value").toDouble(), live);

        // A new press steps as ever.
        QTest::keyClick(gain, Qt::Key_Up);
        EXPECT_DOUBLE_EQ(gain->value(), 0.31);
        EXPECT_DOUBLE_EQ(stored(QStringLiteral("Second"), gain, "value").toDouble(), 0.31);
        gain->setValue(0.30);
    }
}

// The band count dragged from 3 to 5 on the default profile: the drag holds its edit back for its
// release, so the switch neither flushes it into the default profile nor carries it, or the
// drag's later moves, into Second (4 bands). A spacing change made just before the drag, still
// owed when the drag began, is the user's released edit: it reaches the default profile.
TEST_F(HeldControlsTest, TheBandCountSliderLetsGoWithoutFlushingItsHeldEdit)
{
    auto* bands = named<QSpinBox>("eqBandSpinBox");
    auto* slider = named<QSlider>("eqBandHorizontalSlider");
    auto* spacing = named<QCheckBox>("logLinFreqCheckBox");
    auto* graph = named<EqGraphView>("eqGraphicsView");
    setUpProfiles([&](bool second) {
        bands->setValue(second ? 4 : 3);
        awaitEqFlush();
    });
    Access::setEqAdvancedVisible(*window, true);
    bringForward(slider);
    for (const bool editOwed : {false, true}) {
        SCOPED_TRACE(editOwed ? "an earlier edit owed" : "nothing owed");
        if (settings->activeProfileName() != first) {
            reportCar("Car A");
            ASSERT_EQ(settings->activeProfileName(), first);
        }
        ASSERT_EQ(slider->value(), 3);
        ASSERT_TRUE(stored(first, spacing, "checked").toBool());
        takeEqUpdates();
        if (editOwed) {
            spacing->setChecked(false);
            ASSERT_TRUE(Access::eqFlushTimer(*window).isActive());
        }

        const QPoint handle = sliderHandleCentre(*slider);
        QTest::mousePress(slider, Qt::LeftButton, {}, handle);
        ASSERT_TRUE(slider->isSliderDown());
        int dx = 0;
        while (bands->value() < 5 && dx < slider->width()) {
            dx += 2;
            QTest::mouseMove(slider, handle + QPoint(dx, 0));
        }
        ASSERT_EQ(bands->value(), 5);
        QTest::qWait(80);
        EXPECT_TRUE(takeEqUpdates().empty()) << "held back until the release";

        switchToSecondByCar();
        awaitEqFlush();
        EXPECT_FALSE(slider->isSliderDown());
        EXPECT_EQ(bands->value(), 4);
        EXPECT_EQ(slider->value(), 4);
        EXPECT_EQ(graph->centersHz().size(), 4);
        EXPECT_EQ(stored(first, bands, "value").toInt(), 3) << "the held edit is not flushed into the old profile";
        EXPECT_EQ(stored(first, spacing, "checked").toBool(), !editOwed);
        const std::vector<fp::EqUpdate> atSwitch = takeEqUpdates();
        ASSERT_FALSE(atSwitch.empty());
        EXPECT_EQ(atSwitch.back().bandCount, 4);
        for (const fp::EqUpdate& update : atSwitch)
            EXPECT_NE(update.bandCount, 5) << "the held count reaches no engine";

        while (bands->value() < 6 && dx < slider->width()) {
            dx += 2;
            QTest::mouseMove(slider, handle + QPoint(dx, 0));
        }
        QTest::mouseRelease(slider, Qt::LeftButton, {}, handle + QPoint(dx, 0));
        awaitEqFlush();
        EXPECT_EQ(bands->value(), 4);
        EXPECT_EQ(slider->value(), 4);
        EXPECT_EQ(graph->centersHz().size(), 4);
        EXPECT_TRUE(spacing->isChecked()) << "Second's spacing";
        EXPECT_EQ(stored(QStringLiteral("Second"), bands, "value").toInt(), 4);
        EXPECT_TRUE(stored(QStringLiteral("Second"), spacing, "checked").toBool());
        EXPECT_EQ(stored(first, bands, "value").toInt(), 3);
        for (const fp::EqUpdate& update : takeEqUpdates())
            EXPECT_EQ(update.bandCount, 4) << "only Second's layout reaches the engine";
    }
}

// A band handle dragged in the EQ graph previews on the curve and commits at its release: let go
// by the switch, it commits nothing, and the graph shows Second's gains, other ones or the same.
TEST_F(HeldControlsTest, AGraphHandleLetsGoWithoutCommittingItsDrag)
{
    auto* graph = named<EqGraphView>("eqGraphicsView");
    for (const double secondDb : {-6.0, 2.0}) {
        SCOPED_TRACE(secondDb);
        if (settings->activeProfileName() != first) {
            reportCar("Car A");
            ASSERT_EQ(settings->activeProfileName(), first);
        }
        const qsizetype count = graph->gainsDb().size();
        const QList<double> firstGains(count, 2.0);
        const QList<double> secondGains(count, secondDb);
        setUpProfiles([&](bool second) {
            graph->setGainsDb(second ? secondGains : firstGains);
            graph->commitGains();
        });
        ASSERT_EQ(storedGains(first, graph), firstGains);
        ASSERT_EQ(storedGains(QStringLiteral("Second"), graph), secondGains);
        Access::setEqAdvancedVisible(*window, true);
        bringForward(graph);
        takeEqUpdates();

        const double centre = graph->centersHz().at(1);
        const QPoint handle = graph->mapFromScene(QPointF(graph->frequencyToX(centre), graph->gainToY(2.0)));
        QWidget* viewport = graph->viewport();
        QTest::mousePress(viewport, Qt::LeftButton, {}, handle);
        QTest::mouseMove(viewport, handle + QPoint(0, -30));
        ASSERT_GT(graph->gainsDb().at(1), 2.0) << "the drag moves the band";

        switchToSecondByCar();
        EXPECT_EQ(graph->gainsDb(), secondGains);
        QTest::mouseMove(viewport, handle + QPoint(0, -60));
        QTest::mouseRelease(viewport, Qt::LeftButton, {}, handle + QPoint(0, -60));
        awaitEqFlush();
        EXPECT_EQ(graph->gainsDb(), secondGains);
        EXPECT_EQ(storedGains(QStringLiteral("Second"), graph), secondGains);
        EXPECT_EQ(storedGains(first, graph), firstGains);
        for (const fp::EqUpdate& update : takeEqUpdates())
            EXPECT_DOUBLE_EQ(update.gainsDb[1], secondDb) << "only Second's gains reach the engine";
    }
}

} // namespace
