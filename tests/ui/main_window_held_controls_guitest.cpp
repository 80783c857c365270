// A profile applied under a held control ends the gesture there, as a driver meets it: the hand
// holds a control on the default profile (a slider, a key on a spin box, a pressed check box, a
// trackpad's scroll, an open popup or band dialog), the game reports the car of another profile,
// the automatic switch brings that profile in (or the profile in use is deleted, or every setting
// cleared), the hand moves on and lets go. Both profiles are read back from the
// store: the old one keeps what the gesture applied live and nothing it held back, the new one
// keeps what it stored, the control shows it, and the engine gets nothing else.

#include "main_window_fixture.h"
#include "main_window_test_access.h"
#include "preset_box_answerer.h"
#include "presets/preset_library_fixture.h"
#include "stored_values.h"
#include "support/held_key.h"
#include "support/shown_value.h"
#include "support/window_system_wheel.h"

#include "settings/auto_profile_controller.h"
#include "settings/auto_profile_identity.h"
#include "settings/settings_controller.h"
#include "settings/store/settings_broker.h"
#include "settings/store/widget_settings_keys.h"
#include "ui/eq_editor/eq_graph_view.h"
#include "ui/eq_editor/eq_param_dialog.h"
#include "ui/settings_editor/settings_editor_widget.h"
#include "ui/settings_editor/settings_tree_model.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QDirIterator>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMap>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QSignalBlocker>
#include <QSignalSpy>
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
#include <optional>
#include <variant>

namespace {

using Access = VantorelMainWindowTestAccess;
using testsupport::HeldKey;
using testsupport::Trackpad;

double valueOf(const QAbstractSpinBox* box)
{
    if (const auto* integer = qobject_cast<const QSpinBox*>(box))
        return integer->value();
    return static_cast<const QDoubleSpinBox*>(box)->value();
}

void setValueOf(QAbstractSpinBox* box, double value)
{
    if (auto* integer = qobject_cast<QSpinBox*>(box))
        integer->setValue(qRound(value));
    else
        static_cast<QDoubleSpinBox*>(box)->setValue(value);
}

std::pair<double, double> rangeOf(const QAbstractSpinBox* box)
{
    if (const auto* integer = qobject_cast<const QSpinBox*>(box))
        return {integer->minimum(), integer->maximum()};
    const auto* real = static_cast<const QDoubleSpinBox*>(box);
    return {real->minimum(), real->maximum()};
}

// What reaches the engine, from a point on.
struct EngineRecord
{
    std::vector<fp::MsgSetParams> params;
    std::vector<uint32_t> stageWords;
    std::vector<fp::EqUpdate> eq;

    void take(MainWindowParts& parts)
    {
        parts.buffers->mathCommands.popBatch(1024, [&](fp::RuntimeCommand& command) {
            if (const fp::MsgSetParams* message = command.asSetParams())
                params.push_back(*message);
            if (const fp::MsgSetStageBits* stages = command.asStageBits())
                stageWords.push_back(stages->bits.bits);
        });
        for (const fp::EqUpdate& update : parts.takeEqUpdates())
            eq.push_back(update);
    }

    // Every message carries the same values: nothing the window sent changed after the first.
    void expectOneState() const
    {
        const auto sameParams = [](const fp::MsgSetParams& a, const fp::MsgSetParams& b) {
            if (a.count != b.count)
                return false;
            for (int i = 0; i < a.count; ++i) {
                if (a.entries[i].key != b.entries[i].key || !(a.entries[i].value == b.entries[i].value))
                    return false;
            }
            return true;
        };
        for (const fp::MsgSetParams& message : params)
            EXPECT_TRUE(sameParams(message, params.front())) << "a parameter changed";
        for (const uint32_t word : stageWords)
            EXPECT_EQ(word, stageWords.front()) << "a stage changed";
        for (const fp::EqUpdate& update : eq) {
            ASSERT_EQ(update.bandCount, eq.front().bandCount) << "the band count changed";
            for (int band = 0; band < update.bandCount; ++band)
                EXPECT_DOUBLE_EQ(update.gainsDb[band], eq.front().gainsDb[band]) << "band " << band;
        }
    }
};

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

// A scroll's angle that moves control away from the nearer end of its range: positive is away
// from the user, up a range and up a list.
int awayFromTheEnd(const QWidget* control)
{
    if (const auto* combo = qobject_cast<const QComboBox*>(control))
        return combo->currentIndex() < combo->count() / 2 ? -120 : 120;
    if (const auto* slider = qobject_cast<const QSlider*>(control))
        return 2 * slider->value() < slider->minimum() + slider->maximum() ? 120 : -120;
    const auto* box = static_cast<const QAbstractSpinBox*>(control);
    const auto [low, high] = rangeOf(box);
    return 2 * valueOf(box) < low + high ? 120 : -120;
}

class HeldControlsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        window = std::make_unique<VantorelMainWindow>(parts.completeBundle(), nullptr, nullptr, nullptr,
                                                      VantorelMainWindow::TrayAvailability::Unavailable, nullptr,
                                                      QStringList{presetFolders.install()}, presetFolders.user());
        // The overlays off: the offscreen platform gives a shown one the activation, which the
        // window's spin boxes take as the end of a held key, where a desktop shows them without.
        for (const char* overlay : {"showFFBWidgetCheckBox", "showSlipAnglesWidgetCheckBox", "showThrottleBrakeCheckBox"})
            named<QCheckBox>(overlay)->setChecked(false);
        window->show();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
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

    // A page and the simple or the advanced views of the three panels that have both, shown in
    // both profiles (each stores the tab and the views it shows), so that the switch hides
    // nothing the hand holds: a spin box hidden ends its held key itself.
    void showInBothProfiles(QWidget* page, bool advanced)
    {
        const auto show = [&] {
            named<QTabWidget>("tabWidget")->setCurrentWidget(page);
            for (const char* toggle :
                 {"advancedEqControlsPushButton", "advancedSlewParametersPushButton", "underOverAdvancedPushButton"})
                named<QPushButton>(toggle)->setChecked(advanced);
        };
        const QString active = settings->activeProfileName();
        reportCar(active == first ? "Car B" : "Car A");
        show();
        reportCar(active == first ? "Car A" : "Car B");
        ASSERT_EQ(settings->activeProfileName(), active);
        show();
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

    // Every value a profile holds in the store.
    QVariantMap profileValues(const QString& profile) const
    {
        SettingsBroker* broker = Access::broker(*window);
        QSettings* store = broker->store();
        QVariantMap values;
        store->beginGroup(broker->profileGroup(profile));
        for (const QString& key : store->allKeys())
            values.insert(key, store->value(key));
        store->endGroup();
        return values;
    }

    // Every file of the preset library, the installation's and the user's, with its bytes (the
    // library's lock aside).
    QMap<QString, QByteArray> presetFiles() const
    {
        QMap<QString, QByteArray> files;
        QDirIterator it(presetFolders.root(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            QFile file(path);
            if (!it.fileName().startsWith(QLatin1String(".preset-library.lock")) && file.open(QIODevice::ReadOnly))
                files.insert(path, file.readAll());
        }
        return files;
    }

    // The files written, made or removed between two readings of the library.
    static QStringList changedFiles(const QMap<QString, QByteArray>& before, const QMap<QString, QByteArray>& after)
    {
        QStringList changed;
        for (auto it = after.cbegin(); it != after.cend(); ++it) {
            if (before.value(it.key()) != it.value() || !before.contains(it.key()))
                changed.append(QFileInfo(it.key()).fileName());
        }
        for (auto it = before.cbegin(); it != before.cend(); ++it) {
            if (!after.contains(it.key()))
                changed.append(QFileInfo(it.key()).fileName() + QStringLiteral(" (removed)"));
        }
        return changed;
    }

    enum class Replacement { AutomaticSwitch, DeletedInUse, ClearedAll };

    // The profile a gesture is begun on before how brings another one in.
    QString heldOn(Replacement how) const
    {
        return how == Replacement::DeletedInUse ? QStringLiteral("Second") : first;
    }

    // Values from the store brought in under the hand: the automatic switch from the default
    // profile to Second for the car the game reports, Second deleted while in use (the default
    // profile comes back), or every setting cleared. Returns the profile in use after it.
    QString bringAnotherProfile(Replacement how)
    {
        auto* editor = named<SettingsEditorWidget>("settingsEditorWidget");
        switch (how) {
        case Replacement::AutomaticSwitch:
            switchToSecondByCar();
            break;
        case Replacement::DeletedInUse:
            emit editor->deleteProfileRequested(QStringLiteral("Second"));
            EXPECT_FALSE(Access::broker(*window)->profileNames().contains(QStringLiteral("Second")));
            EXPECT_EQ(settings->activeProfileName(), first);
            break;
        case Replacement::ClearedAll:
            emit editor->destroyAllSettingsRequested(vantorel::calibration::CalibrationReset::Keep);
            EXPECT_EQ(settings->activeProfileName(), first);
            break;
        }
        return settings->activeProfileName();
    }

    // A gesture across the switch: begin holds a control on the default profile; the switch to
    // Second comes (or how brings another profile in); end moves on and lets go. Afterwards
    // neither profile changed from what it held at the switch, no preset file was written, and
    // the engine got one state from the switch on (handed to engine).
    void expectGestureEndsAtTheSwitch(const std::function<void()>& begin, const std::function<void()>& end,
                                      EngineRecord* engine = nullptr, Replacement how = Replacement::AutomaticSwitch)
    {
        const QString from = heldOn(how);
        if (settings->activeProfileName() != from) {
            reportCar(from == first ? "Car A" : "Car B");
            ASSERT_EQ(settings->activeProfileName(), from);
        }
        awaitEqFlush();
        begin();
        awaitEqFlush();
        EngineRecord ignored;
        ignored.take(parts);
        const QVariantMap oldBefore = profileValues(from);
        const QString came = bringAnotherProfile(how);
        // The whole state of the profile that came, first: a later message that differs is the
        // gesture's, also where the switch itself sent no parameters.
        Access::runtime(*window).flushParamsNow();
        const QVariantMap newBefore = profileValues(came);
        const QMap<QString, QByteArray> filesBefore = presetFiles();
        EngineRecord sent;
        sent.take(parts);
        end();
        // Whatever the window owes after the release (a 50 ms flush) is done.
        QTest::qWait(60);
        awaitEqFlush();
        sent.take(parts);
        if (how == Replacement::AutomaticSwitch) {
            EXPECT_EQ(changedKeys(oldBefore, profileValues(first)), QStringList()) << "the old profile";
        }
        EXPECT_EQ(changedKeys(newBefore, profileValues(came)), QStringList()) << "the new one";
        EXPECT_EQ(changedFiles(filesBefore, presetFiles()), QStringList()) << "the preset files";
        sent.expectOneState();
        if (engine != nullptr)
            *engine = sent;
    }

    // A trackpad's scroll over control across the switch (or how): its begin and first updates
    // edit the profile in use live; the fingers lift before the switch (beforeMomentum) or after
    // more updates; its momentum and end reach nothing.
    void expectScrollEndsAtTheSwitch(QWidget* control, bool beforeMomentum,
                                     Replacement how = Replacement::AutomaticSwitch)
    {
        std::optional<Trackpad> pad;
        int angleDelta = 0;
        expectGestureEndsAtTheSwitch(
            [&] {
                const double before = shownValue(control);
                angleDelta = awayFromTheEnd(control);
                pad.emplace(control);
                pad->begin();
                pad->update(2, angleDelta);
                EXPECT_NE(shownValue(control), before) << "the scroll edits live";
                if (beforeMomentum)
                    pad->end();
            },
            [&] {
                const double atSwitch = shownValue(control);
                if (!beforeMomentum) {
                    pad->update(2, angleDelta);
                    pad->end();
                }
                pad->momentum(3, angleDelta);
                pad->end();
                EXPECT_EQ(shownValue(control), atSwitch) << "nothing after the switch";
            },
            nullptr, how);
    }

    // The EQ of the profile in use tilted, down on Second and up on the default profile, so that
    // a step of the EQ weight moves its gains.
    void tiltEq(bool second)
    {
        auto* graph = named<EqGraphView>("eqGraphicsView");
        QList<double> gains;
        for (qsizetype band = 0; band < graph->gainsDb().size(); ++band)
            gains.append((second ? -1.0 : 1.0) * double(band));
        graph->setGainsDb(gains);
        graph->commitGains();
        awaitEqFlush();
    }

    std::vector<fp::EqUpdate> takeEqUpdates() { return parts.takeEqUpdates(); }

    // Whatever the EQ still owes is done.
    void awaitEqFlush()
    {
        EXPECT_TRUE(QTest::qWaitFor([&] { return !Access::eqFlushTimer(*window).isActive(); }, 20000));
    }

    presettest::PresetFolders presetFolders;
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
                const auto [low, high] = rangeOf(box);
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

// A spin box stepping by itself while its up arrow is held down: each step is a whole edit of the
// default profile, and none follows the switch.
TEST_F(HeldControlsTest, ASpinBoxArrowHeldDownStepsNoFurtherOnceTheProfileChanges)
{
    auto* gain = named<QDoubleSpinBox>("overallGainDoubleSpinBox");
    const int thresholdMs = gain->style()->styleHint(QStyle::SH_SpinBox_ClickAutoRepeatThreshold, nullptr, gain);
    const int rateMs = gain->style()->styleHint(QStyle::SH_SpinBox_ClickAutoRepeatRate, nullptr, gain);
    setUpProfiles([&](bool second) { gain->setValue(second ? 0.30 : 0.80); });
    bringForward(gain);

    QTest::mousePress(gain, Qt::LeftButton, {}, spinBoxUpArrowCentre(*gain));
    // The press steps once, the held arrow on by itself.
    ASSERT_TRUE(QTest::qWaitFor([&] { return gain->value() >= 0.82 - 1e-9; }, 20000));
    const double live = gain->value();
    EXPECT_DOUBLE_EQ(stored(first, gain, "value").toDouble(), live) << "each step written live";

    switchToSecondByCar();
    EXPECT_DOUBLE_EQ(gain->value(), 0.30);
    QTest::qWait(thresholdMs + 3 * rateMs);
    EXPECT_DOUBLE_EQ(gain->value(), 0.30) << "no step after the switch";
    QTest::mouseRelease(gain, Qt::LeftButton, {}, spinBoxUpArrowCentre(*gain));
    EXPECT_DOUBLE_EQ(gain->value(), 0.30);
    EXPECT_DOUBLE_EQ(stored(QStringLiteral("Second"), gain, "value").toDouble(), 0.30);
    EXPECT_DOUBLE_EQ(stored(first, gain, "value").toDouble(), live);

    // A new press steps as ever.
    QTest::keyClick(gain, Qt::Key_Up);
    EXPECT_DOUBLE_EQ(gain->value(), 0.31);
    EXPECT_DOUBLE_EQ(stored(QStringLiteral("Second"), gain, "value").toDouble(), 0.31);
}

// Every value spin box of the Force Feedback, Under/Over Steer and Slew Rate pages held with Up
// as a keyboard holds it: the box steps on its own timer from the keyboard's first repeat up to
// the key's release. The switch lets the key go: the box shows Second's value, steps no more
// while the key stays down (repeating or not), and neither profile nor the engine sees a step.
// Overall Gain also with Down, and once with the keyboard's repeats stopping under the held key.
TEST_F(HeldControlsTest, EverySpinBoxUnderAHeldKeyStepsNoFurtherOnTheProfileThatCame)
{
    auto* tabs = named<QTabWidget>("tabWidget");
    auto* overallGain = named<QDoubleSpinBox>("overallGainDoubleSpinBox");
    auto* eqWeight = named<QSpinBox>("eqWeightSpinBox");
    struct Hold
    {
        QWidget* page;
        bool advanced;
        QAbstractSpinBox* box;
        Qt::Key key = Qt::Key_Up;
        bool repeatsStop = false;
    };
    std::vector<Hold> holds;
    const auto setViews = [&](bool advanced) {
        Access::setEqAdvancedVisible(*window, advanced);
        Access::setUnderOverAdvancedVisible(*window, advanced);
        Access::setSlewAdvancedVisible(*window, advanced);
    };
    for (const bool advanced : {true, false}) {
        setViews(advanced);
        for (QWidget* page : {named<QWidget>("ffbTab"), named<QWidget>("underOversteerTab"),
                              named<QWidget>("extraEffectsTab")}) {
            tabs->setCurrentWidget(page);
            for (QAbstractSpinBox* box : page->findChildren<QAbstractSpinBox*>()) {
                // The EQ weight is no stored value, but it moves the stored gains.
                if (!box->isVisible() || !box->isEnabled()
                    || (!box->property("settings.key").isValid() && box != eqWeight)
                    || std::any_of(holds.cbegin(), holds.cend(), [box](const Hold& hold) { return hold.box == box; }))
                    continue;
                holds.push_back({page, advanced, box});
            }
        }
    }
    const auto overallGainHold = std::find_if(holds.cbegin(), holds.cend(),
                                              [&](const Hold& hold) { return hold.box == overallGain; });
    ASSERT_NE(overallGainHold, holds.cend());
    holds.push_back({overallGainHold->page, overallGainHold->advanced, overallGain, Qt::Key_Down});
    holds.push_back({overallGainHold->page, overallGainHold->advanced, overallGain, Qt::Key_Up, true});

    // The default profile a third into each range, Second a little above its bottom; both EQs
    // tilted, so that a weight step moves them.
    setUpProfiles([&](bool second) {
        for (const Hold& hold : holds) {
            const auto [low, high] = rangeOf(hold.box);
            if (hold.box != eqWeight)
                setValueOf(hold.box, low + (second ? 0.1 : 0.4) * (high - low));
        }
        tiltEq(second);
    });

    const int thresholdMs = overallGain->style()->styleHint(QStyle::SH_SpinBox_ClickAutoRepeatThreshold);
    const int rateMs = overallGain->style()->styleHint(QStyle::SH_SpinBox_KeyPressAutoRepeatRate);
    std::stable_sort(holds.begin(), holds.end(), [](const Hold& a, const Hold& b) { return a.advanced > b.advanced; });
    std::optional<std::pair<QWidget*, bool>> shown;
    for (const Hold& hold : holds) {
        if (shown != std::pair(hold.page, hold.advanced)) {
            showInBothProfiles(hold.page, hold.advanced);
            shown = std::pair(hold.page, hold.advanced);
        }
        SCOPED_TRACE(hold.box->objectName().toStdString() + (hold.key == Qt::Key_Up ? " Up" : " Down")
                     + (hold.repeatsStop ? ", the repeats stop" : ""));
        HeldKey key(hold.box, hold.key);
        double live = 0.0;
        double second = 0.0;
        expectGestureEndsAtTheSwitch(
            [&] {
                const double before = valueOf(hold.box);
                key.press();
                key.repeatFor(3 * HeldKey::kRepeatIntervalMs);
                live = valueOf(hold.box);
                EXPECT_NE(live, before) << "the key steps the box";
            },
            [&] {
                second = valueOf(hold.box);
                // Long enough for the box's own timer to step twice.
                if (hold.repeatsStop)
                    HeldKey::holdFor(thresholdMs + 2 * rateMs);
                else
                    key.repeatFor(thresholdMs + 2 * rateMs);
                EXPECT_EQ(valueOf(hold.box), second) << "no step while the key stays down";
                key.release();
                EXPECT_EQ(valueOf(hold.box), second);
            });
        if (hold.box != eqWeight) {
            EXPECT_DOUBLE_EQ(stored(first, hold.box, "value").toDouble(), live) << "what was applied live stays";
            EXPECT_DOUBLE_EQ(stored(QStringLiteral("Second"), hold.box, "value").toDouble(), second);
        }
    }
    RecordProperty("spin_boxes", int(holds.size()) - 2);
    EXPECT_GE(holds.size(), 25u);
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

// Every stored check box pressed on the default profile and released after the switch, by mouse
// and by Space: the release clicks nothing, so the box shows what Second stored ("Enable FFB
// Force" among them, whose click would have dropped Second's force from the stage word).
TEST_F(HeldControlsTest, EveryStoredCheckBoxPressedBeforeTheSwitchIsReleasedWithoutAClick)
{
    auto* tabs = named<QTabWidget>("tabWidget");
    struct Box
    {
        QWidget* page;
        QCheckBox* box;
    };
    std::vector<Box> boxes;
    Access::setEqAdvancedVisible(*window, true);
    Access::setUnderOverAdvancedVisible(*window, true);
    Access::setSlewAdvancedVisible(*window, true);
    for (int page = 0; page < tabs->count(); ++page) {
        tabs->setCurrentIndex(page);
        for (QCheckBox* box : window->findChildren<QCheckBox*>()) {
            if (box->isVisible() && box->isEnabled() && box->property("settings.key").isValid()
                && std::none_of(boxes.cbegin(), boxes.cend(), [box](const Box& known) { return known.box == box; }))
                boxes.push_back({tabs->currentWidget(), box});
        }
    }
    setUpProfiles([](bool) {});
    auto* force = named<QCheckBox>("enableFFBForceCheckBox");
    ASSERT_TRUE(std::any_of(boxes.cbegin(), boxes.cend(), [force](const Box& known) { return known.box == force; }));

    for (const bool byKey : {false, true}) {
        QWidget* shownPage = nullptr;
        for (const Box& box : boxes) {
            SCOPED_TRACE(box.box->objectName().toStdString() + (byKey ? " by Space" : " by mouse"));
            if (box.page != shownPage) {
                showInBothProfiles(box.page, true);
                shownPage = box.page;
            }
            // On the box itself: the widget may be wider than its box and text.
            const QPoint onBox(6, box.box->height() / 2);
            HeldKey space(box.box, Qt::Key_Space);
            bool shown = false;
            expectGestureEndsAtTheSwitch(
                [&] {
                    shown = box.box->isChecked();
                    if (byKey) {
                        space.press();
                        space.repeatFor(2 * HeldKey::kRepeatIntervalMs);
                    } else {
                        QTest::mousePress(box.box, Qt::LeftButton, {}, onBox);
                    }
                    EXPECT_TRUE(box.box->isDown());
                },
                [&] {
                    EXPECT_FALSE(box.box->isDown());
                    if (byKey) {
                        space.repeatFor(4 * HeldKey::kRepeatIntervalMs);
                        space.release();
                    } else {
                        QTest::mouseMove(box.box, onBox + QPoint(1, 0));
                        QTest::qWait(100);
                        QTest::mouseRelease(box.box, Qt::LeftButton, {}, onBox + QPoint(1, 0));
                    }
                    EXPECT_FALSE(box.box->isDown());
                    EXPECT_EQ(box.box->isChecked(), shown) << "Second's value, untoggled";
                });
        }
    }
    RecordProperty("check_boxes", int(boxes.size()));
    EXPECT_GE(boxes.size(), 14u);
}

// The band dialog open on the default profile, a gain typed in it: the switch closes it without
// applying, also when Second's EQ equals the default profile's (a copy never given an EQ of its
// own), so its OK reaches neither profile.
TEST_F(HeldControlsTest, TheBandDialogClosesAtTheSwitchWithoutApplying)
{
    auto* graph = named<EqGraphView>("eqGraphicsView");
    Access::setEqAdvancedVisible(*window, true);
    bringForward(graph);
    for (const bool equalEqs : {true, false}) {
        SCOPED_TRACE(equalEqs ? "equal EQs" : "different EQs");
        const qsizetype count = graph->gainsDb().size();
        setUpProfiles([&](bool second) {
            graph->setGainsDb(QList<double>(count, second && !equalEqs ? -4.0 : 2.0));
            graph->commitGains();
            awaitEqFlush();
        });
        showInBothProfiles(named<QWidget>("ffbTab"), true);
        QPointer<EqParamDialog> dialog;
        expectGestureEndsAtTheSwitch(
            [&] {
                graph->setEditBandsEnabled(true);
                graph->openParamDialogForBand(1);
                dialog = graph->findChild<EqParamDialog*>();
                ASSERT_NE(dialog, nullptr);
                ASSERT_TRUE(dialog->isVisible());
                dialog->findChild<QDoubleSpinBox*>(QStringLiteral("gainDbDoubleSpinBox"))->setValue(9.0);
            },
            [&] {
                EXPECT_TRUE(dialog.isNull() || !dialog->isVisible()) << "closed at the switch";
                if (!dialog.isNull() && dialog->isVisible())
                    dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
            });
        EXPECT_EQ(storedGains(first, graph), QList<double>(count, 2.0));
        EXPECT_EQ(storedGains(QStringLiteral("Second"), graph), QList<double>(count, equalEqs ? 2.0 : -4.0));
        graph->setEditBandsEnabled(false);
    }
}

// Each preset box's list open on the default profile: the switch closes it without a pick, so no
// entry reaches Second. And Down held on the EQ preset box, which picks the next preset at each
// step, picks nothing once Second came.
TEST_F(HeldControlsTest, APresetListOpenAtTheSwitchClosesWithoutAPick)
{
    auto* tabs = named<QTabWidget>("tabWidget");
    setUpProfiles([](bool) {});
    for (const char* name : {"eqProfileSelectionComboBox", "slewPresetComboBox", "underOverClassSelectionComboBox"}) {
        SCOPED_TRACE(name);
        auto* combo = named<QComboBox>(name);
        ASSERT_GE(combo->count(), 3);
        QWidget* page = nullptr;
        for (int index = 0; index < tabs->count() && page == nullptr; ++index) {
            if (tabs->widget(index)->isAncestorOf(combo))
                page = tabs->widget(index);
        }
        ASSERT_NE(page, nullptr);
        showInBothProfiles(page, true);
        QSignalSpy activated(combo, &QComboBox::activated);
        int shown = -1;
        expectGestureEndsAtTheSwitch(
            [&] {
                combo->showPopup();
                ASSERT_TRUE(combo->view()->isVisible());
                shown = combo->currentIndex();
            },
            [&] {
                QAbstractItemView* list = combo->view();
                EXPECT_FALSE(list->isVisible()) << "closed at the switch";
                // The hand's pick, on the list where it was: it reaches the list only while shown.
                const QModelIndex last = list->model()->index(list->model()->rowCount() - 1, 0);
                if (list->isVisible())
                    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(last).center());
                EXPECT_EQ(combo->currentIndex(), shown);
            });
        EXPECT_EQ(activated.count(), 0);
    }

    auto* eqPresets = named<QComboBox>("eqProfileSelectionComboBox");
    QSignalSpy activated(eqPresets, &QComboBox::activated);
    HeldKey down(eqPresets, Qt::Key_Down);
    showInBothProfiles(named<QWidget>("ffbTab"), true);
    int shown = -1;
    expectGestureEndsAtTheSwitch(
        [&] {
            down.press();
            down.repeatFor(2 * HeldKey::kRepeatIntervalMs);
        },
        [&] {
            shown = eqPresets->currentIndex();
            activated.clear();
            down.repeatFor(10 * HeldKey::kRepeatIntervalMs);
            down.release();
        });
    EXPECT_EQ(eqPresets->currentIndex(), shown);
    EXPECT_EQ(activated.count(), 0);
}

// The band dialog open on the profile in use, 9.00 dB typed for band 1 (stored 2.00 dB), while
// the user changes that profile elsewhere: a slew preset and an under/over class picked from
// their lists, a Profile Editor commit of Noise Smoothness and the editor's Apply. None of them
// brings another profile or changes the EQ, so the dialog stays open and its OK applies 9.00 dB.
// An EQ preset picked next changes the EQ under it: that closes it without applying.
TEST_F(HeldControlsTest, TheBandDialogStaysOpenThroughTheUsersOwnChangesToTheProfile)
{
    auto* tabs = named<QTabWidget>("tabWidget");
    auto* graph = named<EqGraphView>("eqGraphicsView");
    auto* smoothness = named<QDoubleSpinBox>("noiseSmoothnessDoubleSpinBox");
    auto* editor = named<SettingsEditorWidget>("settingsEditorWidget");
    Access::setEqAdvancedVisible(*window, true);
    Access::setUnderOverAdvancedVisible(*window, true);
    Access::setSlewAdvancedVisible(*window, true);
    const qsizetype count = graph->gainsDb().size();
    graph->setGainsDb(QList<double>(count, 2.0));
    graph->commitGains();
    awaitEqFlush();
    ASSERT_EQ(storedGains(first, graph), QList<double>(count, 2.0));

    graph->setEditBandsEnabled(true);
    graph->openParamDialogForBand(1);
    QPointer<EqParamDialog> dialog = graph->findChild<EqParamDialog*>();
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(dialog->isVisible());
    dialog->findChild<QDoubleSpinBox*>(QStringLiteral("gainDbDoubleSpinBox"))->setValue(9.0);

    // The next entry of a preset box, picked from its list by a click.
    const auto pick = [&](const char* name) {
        auto* combo = named<QComboBox>(name);
        for (int index = 0; index < tabs->count(); ++index) {
            if (tabs->widget(index)->isAncestorOf(combo))
                tabs->setCurrentIndex(index);
        }
        combo->showPopup();
        QAbstractItemView* list = combo->view();
        const int row = (combo->currentIndex() + 1) % combo->count();
        // A release within a double click of the list's showing belongs to the click that opened it.
        QTest::qWait(QApplication::doubleClickInterval() + 20);
        const QPoint at = list->visualRect(list->model()->index(row, 0)).center();
        QTest::mousePress(list->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, at);
        EXPECT_EQ(combo->currentIndex(), row) << name;
    };
    const QString smoothnessKey = widgetSettingsKey(smoothness) + QStringLiteral("/value");
    SettingsTreeModel* model = editor->model();
    const std::pair<const char*, std::function<void()>> changes[] = {
        {"a slew preset picked", [&] { pick("slewPresetComboBox"); }},
        {"an under/over class picked", [&] { pick("underOverClassSelectionComboBox"); }},
        {"a Profile Editor commit",
         [&] {
             ASSERT_EQ(model->stageEdit(model->currentTarget(), smoothnessKey, 30.0),
                       SettingsTreeModel::CommitResult::Committed);
             EXPECT_DOUBLE_EQ(smoothness->value(), 30.0);
         }},
        {"the Profile Editor's Apply",
         [&] {
             named<QCheckBox>("liveApplyCheckBox")->setChecked(false);
             ASSERT_EQ(model->stageEdit(model->currentTarget(), smoothnessKey, 20.0),
                       SettingsTreeModel::CommitResult::Staged);
             named<QPushButton>("applySettingsButton")->click();
             named<QCheckBox>("liveApplyCheckBox")->setChecked(true);
             EXPECT_DOUBLE_EQ(smoothness->value(), 20.0);
         }},
    };
    for (const auto& [what, change] : changes) {
        SCOPED_TRACE(what);
        change();
        awaitEqFlush();
        EXPECT_TRUE(!dialog.isNull() && dialog->isVisible()) << "the dialog stays open";
    }
    EXPECT_DOUBLE_EQ(stored(first, smoothness, "value").toDouble(), 20.0);
    ASSERT_TRUE(!dialog.isNull() && dialog->isVisible());
    takeEqUpdates();
    dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    awaitEqFlush();
    QList<double> expected(count, 2.0);
    expected[1] = 9.0;
    EXPECT_EQ(graph->gainsDb(), expected);
    EXPECT_EQ(storedGains(first, graph), expected);
    const std::vector<fp::EqUpdate> sent = takeEqUpdates();
    ASSERT_FALSE(sent.empty());
    EXPECT_DOUBLE_EQ(sent.back().gainsDb[1], 9.0);

    graph->openParamDialogForBand(2);
    dialog = graph->findChild<EqParamDialog*>();
    ASSERT_NE(dialog, nullptr);
    dialog->findChild<QDoubleSpinBox*>(QStringLiteral("gainDbDoubleSpinBox"))->setValue(-7.0);
    pick("eqProfileSelectionComboBox");
    awaitEqFlush();
    EXPECT_TRUE(dialog.isNull() || !dialog->isVisible()) << "the EQ changed under it";
    EXPECT_NE(storedGains(first, graph).value(2), -7.0);
    graph->setEditBandsEnabled(false);
}

// Down held on each closed preset box steps through its entries at the keyboard's rate, each one
// applied to the profile in use: applying an entry is the user's own change, which ends nothing.
TEST_F(HeldControlsTest, DownHeldOnAClosedPresetBoxStepsThroughItsEntries)
{
    auto* tabs = named<QTabWidget>("tabWidget");
    Access::setEqAdvancedVisible(*window, true);
    Access::setUnderOverAdvancedVisible(*window, true);
    Access::setSlewAdvancedVisible(*window, true);
    for (const char* name : {"eqProfileSelectionComboBox", "slewPresetComboBox", "underOverClassSelectionComboBox"}) {
        SCOPED_TRACE(name);
        auto* combo = named<QComboBox>(name);
        for (int index = 0; index < tabs->count(); ++index) {
            if (tabs->widget(index)->isAncestorOf(combo))
                tabs->setCurrentIndex(index);
        }
        ASSERT_GE(combo->count(), 5);
        QSignalSpy activated(combo, &QComboBox::activated);
        const int start = combo->currentIndex();
        HeldKey down(combo, Qt::Key_Down);
        down.press();
        down.repeatFor(8 * HeldKey::kRepeatIntervalMs);
        down.release();
        awaitEqFlush();
        RecordProperty(name, QStringLiteral("%1 to %2").arg(start).arg(combo->currentIndex()).toStdString());
        EXPECT_GE(combo->currentIndex(), std::min(start + 3, combo->count() - 1)) << "the repeats step on";
        EXPECT_EQ(activated.count(), combo->currentIndex() - start);
        EXPECT_FALSE(combo->view()->isVisible());
    }
}

// A trackpad's scroll over a value control of each kind on each tuning page, in the view that
// shows it, delivered as the window system delivers it: its begin carries no distance, so a
// slider ignores it and Qt passes it on to the window, and its updates go to the control under
// the pointer. Its first updates edit the default profile live; the automatic switch to Second
// comes mid-scroll, or after the fingers lifted and before the momentum; the rest reaches
// nothing: Second keeps what it stored, no preset file is written and the engine gets Second's
// state alone. A scroll the user starts anew after the switch edits Second.
TEST_F(HeldControlsTest, AScrollBegunBeforeTheSwitchEndsThereOnEveryKindOfControl)
{
    auto* gain = named<QDoubleSpinBox>("overallGainDoubleSpinBox");
    auto* bands = named<QSpinBox>("eqBandSpinBox");
    struct Case
    {
        const char* page;
        bool advanced;
        const char* name;
    };
    const Case cases[] = {
        {"ffbTab", true, "overallGainHorizontalSlider"},
        {"ffbTab", true, "eqBandHorizontalSlider"},
        {"ffbTab", false, "eqWeightHorizontalSlider"},
        {"ffbTab", true, "overallGainDoubleSpinBox"},
        {"ffbTab", true, "eqBandSpinBox"},
        {"ffbTab", true, "eqProfileSelectionComboBox"},
        {"underOversteerTab", true, "understeerGainHorizontalSlider"},
        {"underOversteerTab", true, "underOverThresholdHorizontalSlider"},
        {"underOversteerTab", true, "understeerGainDoubleSpinBox"},
        {"underOversteerTab", true, "crashDurationSpinBox"},
        {"underOversteerTab", true, "underOverClassSelectionComboBox"},
        {"underOversteerTab", true, "understeerFeelComboBox"},
        {"extraEffectsTab", true, "riseSlewRateHorizontalSlider"},
        {"extraEffectsTab", true, "absIntensityHorizontalSlider"},
        {"extraEffectsTab", false, "slewAttackSmoothnessHorizontalSlider"},
        {"extraEffectsTab", true, "riseSlewRateDoubleSpinBox"},
        {"extraEffectsTab", false, "slewAttackSmoothnessSpinBox"},
        {"extraEffectsTab", true, "slewPresetComboBox"},
    };
    setUpProfiles([&](bool second) {
        gain->setValue(second ? 0.30 : 0.80);
        bands->setValue(second ? 4 : 6);
        tiltEq(second);
    });
    // An EQ preset over an edited EQ asks first.
    PresetBoxAnswerer answerer;
    answerer.answer(QStringLiteral("Replace my edits"));
    const QString second = QStringLiteral("Second");
    for (const Case& c : cases) {
        auto* control = named<QWidget>(c.name);
        showInBothProfiles(named<QWidget>(c.page), c.advanced);
        ASSERT_TRUE(control->isVisible() && control->isEnabled()) << c.name;
        for (const bool beforeMomentum : {false, true}) {
            SCOPED_TRACE(std::string(c.name)
                         + (beforeMomentum ? ", switched before the momentum" : ", switched mid-scroll"));
            expectScrollEndsAtTheSwitch(control, beforeMomentum);
        }

        SCOPED_TRACE(std::string(c.name) + ", a new scroll");
        const QVariantMap before = profileValues(second);
        Trackpad next(control);
        next.begin();
        next.update(1, awayFromTheEnd(control));
        next.end();
        QTest::qWait(60);
        awaitEqFlush();
        const QStringList edited = changedKeys(before, profileValues(second));
        EXPECT_FALSE(edited.isEmpty()) << "a new scroll edits the profile in use";
        RecordProperty(c.name, edited.join(QStringLiteral("; ")).toStdString());
    }
}

// The same where the profile in use is deleted (the default profile comes back) or every setting
// is cleared, over a slider, a spin box and a combo box.
TEST_F(HeldControlsTest, AScrollEndsWhereTheProfileInUseIsDeletedOrEverySettingCleared)
{
    auto* gain = named<QDoubleSpinBox>("overallGainDoubleSpinBox");
    PresetBoxAnswerer answerer;
    answerer.answer(QStringLiteral("Replace my edits"));
    for (const Replacement how : {Replacement::DeletedInUse, Replacement::ClearedAll}) {
        for (const char* name :
             {"overallGainHorizontalSlider", "overallGainDoubleSpinBox", "eqProfileSelectionComboBox"}) {
            SCOPED_TRACE(std::string(name) + (how == Replacement::DeletedInUse ? ", deleted" : ", cleared"));
            setUpProfiles([&](bool second) { gain->setValue(second ? 0.80 : 0.30); });
            showInBothProfiles(named<QWidget>("ffbTab"), true);
            expectScrollEndsAtTheSwitch(named<QWidget>(name), false, how);
        }
    }
}

// Every double spin box of the tuning pages stepped by the keyboard stores the value it shows,
// where a step used to add the step unrounded (0.80 and ten steps of 0.01 left 0.9000000000000002).
TEST_F(HeldControlsTest, ASteppedSpinBoxStoresTheValueItShows)
{
    auto* tabs = named<QTabWidget>("tabWidget");
    Access::setEqAdvancedVisible(*window, true);
    Access::setUnderOverAdvancedVisible(*window, true);
    Access::setSlewAdvancedVisible(*window, true);
    int checked = 0;
    for (QWidget* page :
         {named<QWidget>("ffbTab"), named<QWidget>("underOversteerTab"), named<QWidget>("extraEffectsTab")}) {
        tabs->setCurrentWidget(page);
        for (QDoubleSpinBox* box : page->findChildren<QDoubleSpinBox*>()) {
            if (!box->isVisible() || !box->isEnabled() || !box->property("settings.key").isValid())
                continue;
            SCOPED_TRACE(box->objectName().toStdString());
            box->setValue(box->minimum() + 0.3 * (box->maximum() - box->minimum()));
            for (int step = 0; step < 11; ++step)
                QTest::keyClick(box, Qt::Key_Up);
            const double text = box->locale().toDouble(box->cleanText());
            EXPECT_EQ(box->value(), text);
            EXPECT_EQ(stored(first, box, "value").toDouble(), text);
            ++checked;
        }
    }
    EXPECT_GE(checked, 15);
}

} // namespace
