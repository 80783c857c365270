// The vehicle preset panels of the slew and under/oversteer tabs on a window over the preset
// fixture installation (default class "lmgt3"), a user preset library of its own and the window's
// real settings store: the shared list with its marks, picking a class or preset with a rollback,
// the automatic save of edits (one write per drag, the " Edited" copy of a factory class, the
// fall-back to Custom), save as, delete and the factory reset. Modal boxes and the name dialog are
// answered by a handler that may first change the world, as another program would meanwhile.

#include "main_window_fixture.h"
#include "main_window_test_access.h"
#include "preset_box_answerer.h"
#include "presets/preset_library_fixture.h"
#include "runtime/core/gen_param_types.h"
#include "support/log_lines.h"
#include "ui/settings_editor/settings_editor_widget.h"
#include "ui/settings_editor/settings_tree_model.h"
#include "ui/widgets/elided_combo_box.h"

#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QInputDialog>
#include <QJsonDocument>
#include <QMessageBox>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>
#include <QStatusBar>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <variant>

namespace {

using Access = VantorelMainWindowTestAccess;
using vantorel::presets::PresetWriteStep;

constexpr int kSlew = 1;
constexpr int kUnderOver = 2;
const QString kMine = QStringLiteral("vehicle:custom/mine.json");
const QString kVehicleChanged = QStringLiteral("The preset or its file changed while the question was open. Refresh the "
                                        "preset library, review the preset and repeat the action.");

QJsonObject readJson(const QString& path)
{
    return QJsonDocument::fromJson(presettest::readBytes(path)).object();
}

double storedValue(const QString& path, const char* section, const char* key)
{
    return readJson(path).value(section).toObject().value(key).toDouble();
}

class VehiclePresetsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        presettest::writeJson(folders.customVehicle() + "/Mine.json", presettest::validVehicleDocument());
        open();
        ASSERT_NE(slewCombo, nullptr);
        ASSERT_NE(underCombo, nullptr);
        testsupport::takeLogLines();
    }

    // A window over the same installation, library and settings store: a start, or a restart.
    void open()
    {
        window.reset();
        window = std::make_unique<VantorelMainWindow>(parts.completeBundle(), nullptr, nullptr, nullptr,
                                                      VantorelMainWindow::TrayAvailability::Unavailable, nullptr,
                                                      QStringList{folders.install()}, folders.user());
        slewCombo = named<ElidedComboBox>("slewPresetComboBox");
        underCombo = named<ElidedComboBox>("underOverClassSelectionComboBox");
    }

    void TearDown() override
    {
        answers.handler.reset();
        window.reset();
    }

    template <typename T>
    T* named(const char* name) const
    {
        return window->findChild<T*>(QString::fromLatin1(name));
    }
    QDoubleSpinBox* spin(const char* name) const { return named<QDoubleSpinBox>(name); }
    QComboBox* comboOf(int panel) const { return panel == kSlew ? slewCombo : underCombo; }
    SettingsController& settings() const { return *Access::settings(*window); }
    QString status() const { return window->statusBar()->currentMessage(); }
    QString current(int panel) const { return comboOf(panel)->currentData().toString(); }
    QStringList labels(int panel) const
    {
        QStringList texts;
        for (int row = 0; row < comboOf(panel)->count(); ++row)
            texts.append(comboOf(panel)->itemText(row));
        return texts;
    }

    // What the user does: pick an entry, use a menu.
    void pick(int panel, const QString& identity)
    {
        QComboBox* combo = comboOf(panel);
        const int row = combo->findData(identity);
        ASSERT_GE(row, 0) << identity.toStdString();
        combo->setCurrentIndex(row);
        emit combo->activated(row);
    }
    void trigger(const char* name)
    {
        auto* action = window->findChild<QAction*>(QString::fromLatin1(name));
        ASSERT_NE(action, nullptr) << name;
        action->trigger();
    }

    void answer(QString label, std::function<void()> before = {}, QStringList names = {})
    {
        answers.answer(std::move(label), std::move(before), std::move(names));
    }

    // Counts the files the library publishes or deletes from now on.
    int& countWrites()
    {
        writes = 0;
        vantorel::presets::PresetWriteSeams seams;
        seams.atStep = [this](PresetWriteStep step, const QString&) {
            if (step == PresetWriteStep::Committed || step == PresetWriteStep::DeleteVerified)
                ++writes;
        };
        Access::presetLibrary(*window).setWriteSeamsForTesting(seams);
        return writes;
    }

    // The value of key in the complete parameter message the window would send the engine now.
    float sentToEngine(uint16_t key)
    {
        parts.buffers->mathCommands.popBatch(1024, [](fp::RuntimeCommand&) {});
        QMetaObject::invokeMethod(window.get(), "onApplyParams");
        std::optional<float> sent;
        parts.buffers->mathCommands.popBatch(1024, [&](fp::RuntimeCommand& command) {
            if (const fp::MsgSetParams* message = command.asSetParams()) {
                for (int i = 0; i < message->count; ++i) {
                    if (const float* value = std::get_if<float>(&message->entries[i].value);
                        value != nullptr && message->entries[i].key == key)
                        sent = *value;
                }
            }
        });
        EXPECT_TRUE(sent.has_value()) << key;
        return sent.value_or(-1.0f);
    }

    QMessageBox* problemBox() const { return named<QMessageBox>("presetLibraryWarning"); }
    bool problemShown() const { return problemBox() != nullptr && problemBox()->isVisible(); }

    static bool warned(const char* start)
    {
        bool found = false;
        for (const testsupport::LogLine& line : testsupport::takeLogLines())
            found = found || (line.level == kLogWarning && line.message.rfind(start, 0) == 0);
        return found;
    }

    presettest::PresetFolders folders;
    MainWindowParts parts;
    std::unique_ptr<VantorelMainWindow> window;
    ElidedComboBox* slewCombo = nullptr;
    ElidedComboBox* underCombo = nullptr;
    PresetBoxAnswerer answers;
    int& asked = answers.asked;
    QStringList& dialogLabels = answers.dialogLabels;
    int writes = 0;
};

TEST_F(VehiclePresetsTest, BothListsShowTheClassesThenThePresetsAndMarkWhatIsGone)
{
    const QStringList listed{"Custom", "LMGT3", "LMGTE", "LMP2", "LMHypercar", "Mine [Custom]"};
    EXPECT_EQ(labels(kSlew), listed);
    EXPECT_EQ(labels(kUnderOver), listed) << "factory presets show once, as their class";
    // Nothing stored: the panels come up on the catalogue's default class, whose file does not
    // hold the factory values the start gave them; they are set aside with them, named once.
    EXPECT_EQ(status(), "LMGT3 does not hold this profile's values. Your values stay under Custom; pick LMGT3 to "
                        "load its values.");
    EXPECT_EQ(current(kSlew), "custom");
    EXPECT_EQ(current(kUnderOver), "custom");
    EXPECT_FALSE(Access::selectedVehicleEntry(*window, kUnderOver).has_value());

    pick(kUnderOver, kMine);
    ASSERT_EQ(current(kUnderOver), kMine);
    const QByteArray chosenDigest = Access::selectedVehicleEntry(*window, kUnderOver)->sha256;

    // Rewritten outside: only the menu's refresh takes the new digest.
    QJsonObject document = presettest::validVehicleDocument();
    document.insert("notes", "changed");
    presettest::writeJson(folders.customVehicle() + "/Mine.json", document);
    Access::refreshVehiclePresetPanels(*window, false);
    EXPECT_EQ(Access::selectedVehicleEntry(*window, kUnderOver)->sha256, chosenDigest);
    trigger("underOverPresetRefreshAction");
    EXPECT_NE(Access::selectedVehicleEntry(*window, kUnderOver)->sha256, chosenDigest);

    // Deleted outside: missing after a clean listing and still usable.
    QFile::remove(folders.customVehicle() + "/Mine.json");
    trigger("underOverPresetRefreshAction");
    EXPECT_EQ(underCombo->currentText(), "mine [Missing]") << "named after the identity's file";
    EXPECT_TRUE(spin("understeerGainDoubleSpinBox")->isEnabled());

    // After a listing with problems it is unavailable and the tuning is off until another pick.
    presettest::writeBytes(folders.customVehicle() + "/Broken.json", "{ not json");
    trigger("underOverPresetRefreshAction");
    EXPECT_EQ(underCombo->currentText(), kMine + " [Unavailable]");
    EXPECT_FALSE(spin("understeerGainDoubleSpinBox")->isEnabled());
    EXPECT_FALSE(named<QSlider>("oversteerConstHorizontalSlider")->isEnabled());
    EXPECT_TRUE(spin("riseSlewRateDoubleSpinBox")->isEnabled()) << "the slew panel is on its class";
    EXPECT_TRUE(underCombo->isEnabled());

    // A selection the store restored before its item existed wins once.
    slewCombo->setProperty("settings.pendingCurrentData", "lmp2");
    Access::refreshVehiclePresetPanels(*window, false);
    EXPECT_EQ(current(kSlew), "lmp2");
    EXPECT_FALSE(slewCombo->property("settings.pendingCurrentData").isValid());
}

TEST_F(VehiclePresetsTest, SectionValuesLandAsTheControlsCanHoldThem)
{
    // What the window takes of a section, before the controls clamp it.
    auto* feel = named<QComboBox>("understeerFeelComboBox");
    {
        // The four pulse shapes, whoever filled the box before.
        const QSignalBlocker blocker(feel);
        feel->clear();
        feel->addItems({"Smooth", "Triangle Pulse", "Square Pulse", "Sine Pulse"});
        feel->setCurrentIndex(1);
    }
    const double strength = spin("understeerGainDoubleSpinBox")->value();
    const struct
    {
        QJsonValue feelIndex;
        int expected;
    } feels[] = {{2.5, 1}, {2, 2}, {9, 9}, {"2", 1}};
    for (const auto& row : feels) {
        const QJsonObject values =
            Access::sectionValues(*window, kUnderOver,
                                  {{"understeer_feel_index", row.feelIndex}, {"understeer_strength", "0.9"}});
        EXPECT_EQ(values.value("understeer_feel_index").toInt(), row.expected) << row.feelIndex.toVariant().toString().toStdString();
        EXPECT_DOUBLE_EQ(values.value("understeer_strength").toDouble(), strength) << "text is not a number";
    }

    // Through a preset file: clamped, zero meaning the maximum, twins copied while linked.
    QJsonObject document = presettest::validVehicleDocument();
    QJsonObject slew = document.value("slew").toObject();
    slew.insert("jerk_percent_per_ms2", 0);
    document.insert("slew", slew);
    QJsonObject section = document.value("under_oversteer").toObject();
    section.insert("understeer_feel_index", 9);
    section.insert("understeer_strength", 0.4);
    section.insert("oversteer_strength", 0.9);
    for (const bool linked : {true, false}) {
        section.insert("link_under_over", linked);
        document.insert("under_oversteer", section);
        const QString name = linked ? QStringLiteral("Linked") : QStringLiteral("Apart");
        presettest::writeJson(folders.customVehicle() + "/" + name + ".json", document);
        trigger("slewPresetRefreshAction");
        pick(kUnderOver, "vehicle:custom/" + name.toLower() + ".json");
        pick(kSlew, "vehicle:custom/" + name.toLower() + ".json");
        EXPECT_EQ(feel->currentIndex(), 3) << name.toStdString();
        EXPECT_DOUBLE_EQ(spin("jerkSlewRateDoubleSpinBox")->value(), spin("jerkSlewRateDoubleSpinBox")->maximum());
        EXPECT_DOUBLE_EQ(spin("understeerGainDoubleSpinBox")->value(), 0.4) << name.toStdString();
        EXPECT_DOUBLE_EQ(spin("oversteerGainDoubleSpinBox")->value(), linked ? 0.4 : 0.9) << name.toStdString();
    }
}

TEST_F(VehiclePresetsTest, APickTakesThePresetAndEveryFailureLeavesThePanelAsItWas)
{
    QDoubleSpinBox* gain = spin("understeerGainDoubleSpinBox");
    pick(kUnderOver, "custom");
    gain->setValue(1.23);
    pick(kUnderOver, "lmgte");
    ASSERT_EQ(current(kUnderOver), "lmgte");
    const double lmgte = gain->value();
    EXPECT_NE(lmgte, 1.23);
    pick(kUnderOver, "custom");
    EXPECT_DOUBLE_EQ(gain->value(), 1.23) << "Custom brings back what the user had there";

    // The profile cannot take the edit: controls, combo and panel state come back.
    Access::broker(*window)->setSyncFailureInjectorForTesting([](const QString&) { return true; });
    pick(kUnderOver, "lmgte");
    Access::broker(*window)->setSyncFailureInjectorForTesting({});
    settings().setProfileSavingPaused(false);
    EXPECT_DOUBLE_EQ(gain->value(), 1.23);
    EXPECT_EQ(current(kUnderOver), "custom");
    EXPECT_EQ(Access::selectedIdentity(*window, kUnderOver), "custom");
    EXPECT_FALSE(Access::selectedVehicleEntry(*window, kUnderOver).has_value());

    // The deferred save a pick completes first switches the profile: the pick is off.
    pick(kUnderOver, kMine);
    const double mine = gain->value();
    QSlider* slider = named<QSlider>("understeerGainHorizontalSlider");
    slider->setSliderDown(true);
    gain->setValue(mine + 0.1);
    ASSERT_TRUE(Access::hasPendingPresetSave(*window, kUnderOver));
    vantorel::presets::PresetWriteSeams seams;
    seams.atStep = [this](PresetWriteStep step, const QString&) {
        if (step == PresetWriteStep::Committed)
            settings().setActiveProfileForTesting("Other");
    };
    Access::presetLibrary(*window).setWriteSeamsForTesting(seams);
    pick(kUnderOver, "lmgte");
    EXPECT_EQ(current(kUnderOver), kMine);
    EXPECT_DOUBLE_EQ(gain->value(), mine + 0.1);
    EXPECT_DOUBLE_EQ(readJson(folders.customVehicle() + "/Mine.json")
                         .value("under_oversteer").toObject().value("understeer_strength").toDouble(),
                     gain->value())
        << "the deferred save went into the old preset";
    settings().setActiveProfileForTesting("Default");
    slider->setSliderDown(false);
}

TEST_F(VehiclePresetsTest, EditsSaveThemselvesIntoThePresetThePanelIsOn)
{
    QDoubleSpinBox* gain = spin("understeerGainDoubleSpinBox");
    QSlider* slider = named<QSlider>("understeerGainHorizontalSlider");
    const QString mineFile = folders.customVehicle() + "/Mine.json";
    const auto stored = [&](const QString& file, const char* section, const char* key) {
        return readJson(file).value(section).toObject().value(key).toDouble();
    };

    // A drag on a custom preset: one write, after the release, with the last value.
    pick(kUnderOver, kMine);
    int& written = countWrites();
    slider->setSliderDown(true);
    for (int i = 1; i <= 20; ++i)
        gain->setValue(0.05 * i);
    EXPECT_EQ(written, 0);
    slider->setSliderDown(false);
    EXPECT_EQ(written, 1);
    EXPECT_DOUBLE_EQ(stored(mineFile, "under_oversteer", "understeer_strength"), gain->value());
    EXPECT_EQ(current(kUnderOver), kMine);

    // A factory class: the first edit makes the copy, the second goes into it.
    pick(kUnderOver, "lmgt3");
    gain->setValue(0.31);
    const QString copy = folders.customVehicle() + "/LMGT3 Edited.json";
    ASSERT_TRUE(QFile::exists(copy));
    EXPECT_EQ(current(kUnderOver), "vehicle:custom/lmgt3 edited.json");
    EXPECT_EQ(underCombo->currentText(), "LMGT3 Edited [Custom]");
    gain->setValue(0.32);
    EXPECT_DOUBLE_EQ(stored(copy, "under_oversteer", "understeer_strength"), 0.32);
    EXPECT_EQ(QDir(folders.customVehicle()).entryList(QDir::Files).size(), 2);

    // Custom, a missing custom preset and pending Profile Editor edits: nothing is written.
    written = countWrites();
    pick(kUnderOver, "custom");
    gain->setValue(0.41);
    presettest::writeJson(folders.customVehicle() + "/Gone.json", presettest::validVehicleDocument());
    trigger("underOverPresetRefreshAction");
    pick(kUnderOver, "vehicle:custom/gone.json");
    QFile::remove(folders.customVehicle() + "/Gone.json");
    trigger("underOverPresetRefreshAction");
    gain->setValue(0.42);
    pick(kUnderOver, kMine);
    SettingsTreeModel* editor = Access::form(*window).settingsEditorWidget->model();
    editor->setCommitOnEdit(false);
    ASSERT_EQ(editor->stageEdit(editor->currentTarget(), QStringLiteral("Gain"), 1.5),
              SettingsTreeModel::CommitResult::Staged);
    gain->setValue(0.43);
    editor->revertPending();
    EXPECT_EQ(written, 0);
    pick(kUnderOver, "custom");
    EXPECT_DOUBLE_EQ(gain->value(), 0.41) << "the Custom values followed the edit on Custom";
}

TEST_F(VehiclePresetsTest, BothPanelsOnOnePresetLoseNeitherSave)
{
    pick(kSlew, kMine);
    pick(kUnderOver, kMine);
    int& written = countWrites();
    QSlider* rise = named<QSlider>("riseSlewRateHorizontalSlider");
    rise->setSliderDown(true);
    spin("riseSlewRateDoubleSpinBox")->setValue(3.3);
    spin("understeerGainDoubleSpinBox")->setValue(0.77);
    EXPECT_EQ(written, 1) << "the under/oversteer edit";
    rise->setSliderDown(false);
    EXPECT_EQ(written, 2);
    const QJsonObject saved = readJson(folders.customVehicle() + "/Mine.json");
    EXPECT_DOUBLE_EQ(saved.value("slew").toObject().value("rise_percent_per_ms").toDouble(), 3.3);
    EXPECT_DOUBLE_EQ(saved.value("under_oversteer").toObject().value("understeer_strength").toDouble(), 0.77);
}

TEST_F(VehiclePresetsTest, ADeferredSaveIsFlushedBeforeAProfileSwitchOrAnUpdate)
{
    QDoubleSpinBox* gain = spin("understeerGainDoubleSpinBox");
    QSlider* slider = named<QSlider>("understeerGainHorizontalSlider");
    const QString file = folders.customVehicle() + "/Mine.json";
    const auto storedGain = [&] {
        return readJson(file).value("under_oversteer").toObject().value("understeer_strength").toDouble();
    };
    pick(kUnderOver, kMine);

    // Paused profile saving drops it.
    slider->setSliderDown(true);
    gain->setValue(0.54);
    ASSERT_TRUE(Access::hasPendingPresetSave(*window, kUnderOver));
    settings().setProfileSavingPaused(true);
    settings().setProfileSavingPaused(false);
    EXPECT_FALSE(Access::hasPendingPresetSave(*window, kUnderOver));
    slider->setSliderDown(false);

    // Into the old profile's preset, before the switch.
    slider->setSliderDown(true);
    gain->setValue(0.55);
    ASSERT_TRUE(Access::hasPendingPresetSave(*window, kUnderOver));
    ASSERT_EQ(settings().activateProfileForTelemetry("Second", nullptr, QString(), false), "Second");
    EXPECT_DOUBLE_EQ(storedGain(), 0.55);
    EXPECT_FALSE(Access::hasPendingPresetSave(*window, kUnderOver));
    slider->setSliderDown(false);

    // Another writer holds the library: the hand-off asks first, as often as it is asked, and the
    // failed save stays owed; once the writer lets go, the next request writes it and approves.
    pick(kUnderOver, kMine);
    auto holder = std::make_unique<presettest::LockHolder>(folders.user());
    ASSERT_TRUE(holder->holds());
    slider->setSliderDown(true);
    gain->setValue(0.56);
    ASSERT_TRUE(Access::hasPendingPresetSave(*window, kUnderOver));
    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_EQ(Access::requestUpdateShutdown(*window), Access::Approval::NeedsConfirmation);
        EXPECT_TRUE(Access::owesPresetSave(*window, kUnderOver));
        EXPECT_NE(storedGain(), 0.56);
    }
    holder.reset();
    EXPECT_EQ(Access::requestUpdateShutdown(*window), Access::Approval::Approved);
    EXPECT_DOUBLE_EQ(storedGain(), 0.56);
    EXPECT_FALSE(Access::owesPresetSave(*window, kUnderOver));
    Access::restoreUi(*window);
    slider->setSliderDown(false);
}

TEST_F(VehiclePresetsTest, AnOwedSaveIsWrittenByItselfOnceTheLockGoesAndOutlivesAProfileSwitch)
{
    QDoubleSpinBox* gain = spin("understeerGainDoubleSpinBox");
    const QString file = folders.customVehicle() + "/Mine.json";
    const auto storedGain = [&] { return storedValue(file, "under_oversteer", "understeer_strength"); };
    const auto owed = [this] { return Access::owesPresetSave(*window, kUnderOver); };
    QTimer& retry = Access::owedPresetRetryTimer(*window);
    pick(kUnderOver, kMine);

    // Another writer holds the library: the edit is owed and tried again by itself.
    auto holder = std::make_unique<presettest::LockHolder>(folders.user());
    ASSERT_TRUE(holder->holds());
    gain->setValue(0.56);
    ASSERT_TRUE(owed());
    EXPECT_TRUE(problemShown());
    ASSERT_TRUE(retry.isActive());
    EXPECT_EQ(retry.interval(), 5000);
    retry.setInterval(10);
    QTest::qWait(100);
    EXPECT_TRUE(owed()) << "still held";
    EXPECT_NE(storedGain(), 0.56);

    // Once it lets go, the edit is written without another one, and the user hears of it.
    holder.reset();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !owed(); }));
    EXPECT_DOUBLE_EQ(storedGain(), 0.56);
    EXPECT_EQ(status(), "Your changes to Mine are saved now.");
    EXPECT_FALSE(retry.isActive());
    EXPECT_FALSE(problemShown()) << "the box that told of the failure goes with it";
    EXPECT_EQ(current(kUnderOver), kMine);
    gain->setValue(0.57);
    EXPECT_DOUBLE_EQ(storedGain(), 0.57) << "the panel holds the file as written";

    // A profile switch while the lock is held: the edit stays owed, for the preset it was made on.
    holder = std::make_unique<presettest::LockHolder>(folders.user());
    gain->setValue(0.58);
    ASSERT_TRUE(owed());
    ASSERT_EQ(settings().activateProfileForTelemetry("Second", nullptr, QString(), false), "Second");
    EXPECT_TRUE(owed());
    holder.reset();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !owed(); }));
    EXPECT_DOUBLE_EQ(storedGain(), 0.58);
}

TEST_F(VehiclePresetsTest, AFailedSaveFallsBackToCustomOrIsTold)
{
    QDoubleSpinBox* gain = spin("understeerGainDoubleSpinBox");

    // No room for the copy of a factory class: logged, on Custom, the values kept.
    for (int i = 0; i < 511; ++i)
        presettest::writeJson(folders.customVehicle() + QStringLiteral("/p%1.json").arg(i),
                              presettest::validVehicleDocument());
    trigger("underOverPresetRefreshAction");
    pick(kUnderOver, "lmgt3");
    if (problemBox() != nullptr)
        problemBox()->hide();
    testsupport::takeLogLines();
    gain->setValue(0.51);
    EXPECT_TRUE(warned("Automatic preset save failed for '"));
    EXPECT_EQ(current(kUnderOver), "custom");
    EXPECT_EQ(Access::selectedIdentity(*window, kUnderOver), "custom");
    EXPECT_DOUBLE_EQ(gain->value(), 0.51);
    EXPECT_FALSE(problemShown()) << "the panel's move says it";
    EXPECT_EQ(QDir(folders.customVehicle()).entryList(QDir::Files).size(), 512);

    // A custom preset the library cannot write would look saved: the box says it.
    pick(kUnderOver, kMine);
    const QByteArray before = presettest::readBytes(folders.customVehicle() + "/Mine.json");
    presettest::LockHolder holder(folders.user());
    ASSERT_TRUE(holder.holds());
    gain->setValue(0.52);
    EXPECT_TRUE(warned("Automatic preset save failed for '"));
    ASSERT_TRUE(problemShown());
    EXPECT_EQ(current(kUnderOver), kMine);
    EXPECT_EQ(presettest::readBytes(folders.customVehicle() + "/Mine.json"), before);
}

TEST_F(VehiclePresetsTest, SaveAsWritesBothSectionsAndOnlyThisPanelMoves)
{
    pick(kSlew, "custom");
    pick(kUnderOver, "lmgt3");
    spin("riseSlewRateDoubleSpinBox")->setValue(4.4);
    answer({}, {}, {"Taken", "Road"});
    presettest::writeJson(folders.customVehicle() + "/Taken.json", presettest::validVehicleDocument());
    trigger("slewPresetRefreshAction");
    trigger("slewPresetSaveAsAction");
    ASSERT_EQ(dialogLabels.size(), 2);
    EXPECT_TRUE(dialogLabels[1].endsWith("\nChoose another preset name:"));
    const QJsonObject saved = readJson(folders.customVehicle() + "/Road.json");
    QStringList keys = saved.keys();
    keys.sort();
    EXPECT_EQ(keys, (QStringList{"class", "schema", "sim_id", "sim_name", "slew", "under_oversteer"}));
    EXPECT_EQ(saved.value("class").toString(), "Road");
    EXPECT_DOUBLE_EQ(saved.value("slew").toObject().value("rise_percent_per_ms").toDouble(), 4.4);
    EXPECT_EQ(saved.value("under_oversteer").toObject(), Access::presetPanelValues(*window, kUnderOver));
    EXPECT_EQ(current(kSlew), "vehicle:custom/road.json");
    EXPECT_EQ(current(kUnderOver), "lmgt3") << "the other panel keeps its selection";
    EXPECT_EQ(status(), "Preset saved: vehicle-class-profiles/custom/Road.json");

    // From a factory class, its other keys stay.
    QJsonObject factory = readJson(folders.installedVehicle() + "/lmgt3.json");
    factory.insert("notes", "kept");
    presettest::writeJson(folders.installedVehicle() + "/lmgt3.json", factory);
    trigger("underOverPresetRefreshAction");
    answer({}, {}, {"Track"});
    trigger("underOverPresetSaveAsAction");
    EXPECT_EQ(readJson(folders.customVehicle() + "/Track.json").value("notes").toString(), "kept");
    EXPECT_EQ(current(kUnderOver), "vehicle:custom/track.json");
}

TEST_F(VehiclePresetsTest, SaveAsAndDeleteStopWhenTheFileChangedAndDeleteMovesBothPanels)
{
    const QString file = folders.customVehicle() + "/Mine.json";
    pick(kSlew, kMine);
    pick(kUnderOver, kMine);
    QJsonObject rewritten = presettest::validVehicleDocument();
    rewritten.insert("notes", "other program");

    // Rewritten before the action: the library's refusal, no file.
    presettest::writeJson(file, rewritten);
    answer({}, {}, {"Copy"});
    trigger("slewPresetSaveAsAction");
    ASSERT_TRUE(problemShown());
    EXPECT_TRUE(problemBox()->text().startsWith(
        "This preset changed since it was selected. Refresh and review it before retrying."));
    EXPECT_FALSE(QFile::exists(folders.customVehicle() + "/Copy.json"));
    trigger("slewPresetRefreshAction");

    // Rewritten while the name dialog or the delete question is open.
    const struct
    {
        const char* action;
        QString label;
    } cases[] = {{"slewPresetSaveAsAction", QString()}, {"slewPresetDeleteAction", "Delete"}};
    for (const auto& c : cases) {
        window->statusBar()->clearMessage();
        rewritten.insert("notes", QString::fromLatin1(c.action));
        answer(c.label, [&] { presettest::writeJson(file, rewritten); }, {"Copy"});
        trigger(c.action);
        EXPECT_EQ(status(), kVehicleChanged) << c.action;
        EXPECT_TRUE(QFile::exists(file)) << c.action;
        EXPECT_FALSE(QFile::exists(folders.customVehicle() + "/Copy.json")) << c.action;
        trigger("slewPresetRefreshAction");
    }

    // Deleted while both panels show it: both on Custom with their values.
    const QJsonObject slewValues = Access::presetPanelValues(*window, kSlew);
    const QJsonObject underValues = Access::presetPanelValues(*window, kUnderOver);
    answer("Delete");
    trigger("underOverPresetDeleteAction");
    EXPECT_FALSE(QFile::exists(file));
    EXPECT_EQ(current(kSlew), "custom");
    EXPECT_EQ(current(kUnderOver), "custom");
    EXPECT_EQ(Access::presetPanelValues(*window, kSlew), slewValues);
    EXPECT_EQ(Access::presetPanelValues(*window, kUnderOver), underValues);
    EXPECT_EQ(status(), "Preset deleted: Mine");
    EXPECT_EQ(labels(kSlew).size(), 5);
}

// Another program rewrites the preset a panel is on. The user's next edit is refused and sends
// them to Refresh; after it the panel no longer names a file whose values it never showed: it
// keeps the user's values (controls, profile, engine) under Custom, writes nothing into the file,
// opens there again after a restart, and only a pick of the preset loads the file and lets edits
// reach it.
TEST_F(VehiclePresetsTest, ARefreshAfterAnOutsideRewriteSetsThePresetAsideUntilItIsPicked)
{
    const struct
    {
        int panel;
        const char* refresh;
        const char* name;
        const char* section;
        const char* edited;
        const char* editedSpin;
        uint16_t editedKey;
        const char* other;
        const char* otherSpin;
        uint16_t otherKey;
        double user[2];
        double outside[2];
    } cases[] = {
        {kUnderOver, "underOverPresetRefreshAction", "Mine", "under_oversteer", "understeer_strength",
         "understeerGainDoubleSpinBox", fp::GEN_UNDERSTEER_GAIN, "oversteer_strength", "oversteerGainDoubleSpinBox",
         fp::GEN_OVERSTEER_GAIN, {0.30, 0.25}, {0.66, 0.77}},
        {kSlew, "slewPresetRefreshAction", "Road", "slew", "rise_percent_per_ms", "riseSlewRateDoubleSpinBox",
         fp::GEN_SLEW_RISE, "fall_percent_per_ms", "fallSlewRateDoubleSpinBox", fp::GEN_SLEW_FALL, {3.3, 2.2},
         {6.6, 7.7}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.section);
        const QString file = folders.customVehicle() + "/" + c.name + ".json";
        const QString identity = "vehicle:custom/" + QString::fromLatin1(c.name).toLower() + ".json";
        presettest::writeJson(file, presettest::validVehicleDocument());
        trigger(c.refresh);
        pick(c.panel, identity);
        spin(c.editedSpin)->setValue(c.user[0] - 0.1);
        spin(c.otherSpin)->setValue(c.user[1]);
        ASSERT_DOUBLE_EQ(storedValue(file, c.section, c.other), c.user[1]);

        QJsonObject document = readJson(file);
        QJsonObject section = document.value(c.section).toObject();
        section.insert(c.edited, c.outside[0]);
        section.insert(c.other, c.outside[1]);
        document.insert(c.section, section);
        presettest::writeJson(file, document);
        const QByteArray rewritten = presettest::readBytes(file);
        spin(c.editedSpin)->setValue(c.user[0]);
        ASSERT_TRUE(problemShown());
        EXPECT_TRUE(problemBox()->text().startsWith(
            "This preset changed since it was selected. Refresh and review it before retrying."));
        const float sentEdited = sentToEngine(c.editedKey);
        const float sentOther = sentToEngine(c.otherKey);

        trigger(c.refresh);
        EXPECT_EQ(current(c.panel), "custom");
        EXPECT_EQ(comboOf(c.panel)->currentText(), "Custom");
        EXPECT_TRUE(settings().storedPropertyEquals(comboOf(c.panel), "currentData", "custom")) << "in the profile";
        EXPECT_EQ(status(), QString::fromLatin1(c.name) + " was changed by another program. Your values stay under "
                                                          "Custom; pick " + c.name + " to load its values.");
        EXPECT_DOUBLE_EQ(spin(c.editedSpin)->value(), c.user[0]);
        EXPECT_DOUBLE_EQ(spin(c.otherSpin)->value(), c.user[1]);
        EXPECT_EQ(sentToEngine(c.editedKey), sentEdited);
        EXPECT_EQ(sentToEngine(c.otherKey), sentOther);
        spin(c.editedSpin)->setValue(c.user[0] + 0.1);
        EXPECT_EQ(presettest::readBytes(file), rewritten) << "an edit after the refresh";

        open();
        EXPECT_EQ(current(c.panel), "custom") << "after a restart";
        EXPECT_DOUBLE_EQ(spin(c.editedSpin)->value(), c.user[0] + 0.1);
        EXPECT_DOUBLE_EQ(spin(c.otherSpin)->value(), c.user[1]);

        pick(c.panel, identity);
        EXPECT_DOUBLE_EQ(spin(c.editedSpin)->value(), c.outside[0]);
        EXPECT_DOUBLE_EQ(spin(c.otherSpin)->value(), c.outside[1]);
        spin(c.editedSpin)->setValue(c.user[0]);
        EXPECT_DOUBLE_EQ(storedValue(file, c.section, c.edited), c.user[0]);
        EXPECT_DOUBLE_EQ(storedValue(file, c.section, c.other), c.outside[1]) << "the value the user never touched";
    }
}

// A refresh compares only what a panel shows: a file rewritten in the other panel's section or in
// keys no control holds keeps the panel on it, and its next edit changes its own section alone.
// A file that was missing and comes back is new to the panel as well.
TEST_F(VehiclePresetsTest, ARefreshKeepsAPresetThatStillShowsAndSetsAsideOneThatCameBack)
{
    const QString file = folders.customVehicle() + "/Mine.json";
    pick(kSlew, kMine);
    pick(kUnderOver, kMine);
    QJsonObject document = readJson(file);
    QJsonObject section = document.value("under_oversteer").toObject();
    section.insert("understeer_strength", 0.66);
    section.insert("oversteer_strength", 0.77);
    document.insert("under_oversteer", section);
    document.insert("notes", "other program");
    presettest::writeJson(file, document);
    trigger("slewPresetRefreshAction");
    EXPECT_EQ(current(kSlew), kMine);
    EXPECT_EQ(slewCombo->currentText(), "Mine [Custom]");
    EXPECT_EQ(current(kUnderOver), "custom");
    spin("riseSlewRateDoubleSpinBox")->setValue(4.4);
    const QJsonObject saved = readJson(file);
    EXPECT_DOUBLE_EQ(saved.value("slew").toObject().value("rise_percent_per_ms").toDouble(), 4.4);
    EXPECT_EQ(saved.value("under_oversteer").toObject(), section);
    EXPECT_EQ(saved.value("notes").toString(), "other program");

    QFile::remove(file);
    trigger("slewPresetRefreshAction");
    ASSERT_EQ(slewCombo->currentText(), "mine [Missing]");
    QJsonObject back = saved;
    QJsonObject slew = back.value("slew").toObject();
    slew.insert("rise_percent_per_ms", 9.9);
    back.insert("slew", slew);
    presettest::writeJson(file, back);
    const QByteArray returned = presettest::readBytes(file);
    trigger("slewPresetRefreshAction");
    EXPECT_EQ(current(kSlew), "custom");
    EXPECT_DOUBLE_EQ(spin("riseSlewRateDoubleSpinBox")->value(), 4.4);
    spin("riseSlewRateDoubleSpinBox")->setValue(5.5);
    EXPECT_EQ(presettest::readBytes(file), returned);
}

// A preset the library reads, near its size limit, takes an edit and gives a copy: the written
// form fits the limit the reading one does.
TEST_F(VehiclePresetsTest, APresetNearTheSizeLimitTakesEditsAndSavesAs)
{
    // Whole sections, as the panels write them, and padding up to just below the limit compact,
    // just over it indented.
    QJsonObject document = presettest::validVehicleDocument();
    document.insert("slew", Access::presetPanelValues(*window, kSlew));
    document.insert("under_oversteer", Access::presetPanelValues(*window, kUnderOver));
    const qsizetype indenting =
        QJsonDocument(document).toJson(QJsonDocument::Indented).size() - presettest::compact(document).size();
    const QByteArray big = presettest::paddedTo(document, 16384 - indenting + 40);
    ASSERT_GT(QJsonDocument::fromJson(big).toJson(QJsonDocument::Indented).size(), 16384);
    presettest::writeBytes(folders.customVehicle() + "/Big.json", big);
    trigger("underOverPresetRefreshAction");
    pick(kUnderOver, "vehicle:custom/big.json");
    spin("understeerGainDoubleSpinBox")->setValue(0.77);
    EXPECT_FALSE(problemShown());
    EXPECT_DOUBLE_EQ(storedValue(folders.customVehicle() + "/Big.json", "under_oversteer", "understeer_strength"), 0.77);

    answer({}, {}, {"Copy"});
    trigger("underOverPresetSaveAsAction");
    EXPECT_FALSE(problemShown());
    EXPECT_EQ(current(kUnderOver), "vehicle:custom/copy.json");
    EXPECT_DOUBLE_EQ(storedValue(folders.customVehicle() + "/Copy.json", "under_oversteer", "understeer_strength"),
                     0.77);
}

TEST_F(VehiclePresetsTest, ResetPutsThePanelOnTheDefaultClassAndLeavesTheEqWeight)
{
    auto* weight = named<QSpinBox>("eqWeightSpinBox");
    ASSERT_NE(weight, nullptr);
    weight->setValue(70);
    pick(kUnderOver, kMine);
    answer("Reset to factory values");
    trigger("underOverPresetFactoryAction");
    EXPECT_EQ(status(), "Factory values restored.");
    EXPECT_EQ(current(kUnderOver), "lmgt3");
    EXPECT_EQ(Access::selectedIdentity(*window, kUnderOver), "lmgt3");
    EXPECT_EQ(weight->value(), 70);
    EXPECT_EQ(asked, 1) << "the panel did not match its preset";
}

} // namespace
