// The preset panels after a restore brings a profile's values: a start after another program
// rewrote the preset, a switch to a profile that shares a preset with another, the active profile
// deleted, and an EQ preset named by the program-wide selection on a profile that never picked it. A panel whose values the file does not hold leaves the preset (vehicle panels for
// Custom, the EQ panel for "Profile Tuning"), keeps the profile's values, says so, and its next
// edit writes nothing into the file. A window over the preset fixture installation, a user preset
// library of its own and the window's real settings store.

#include "main_window_fixture.h"
#include "main_window_test_access.h"
#include "preset_box_answerer.h"
#include "presets/preset_library_fixture.h"
#include "settings/store/widget_settings_keys.h"
#include "ui/eq_editor/eq_graph_view.h"
#include "ui/settings_editor/settings_editor_widget.h"
#include "ui/widgets/elided_combo_box.h"
#include "ui/widgets/searchable_combo_box.h"

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QDoubleSpinBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStatusBar>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>

namespace {

using Access = VantorelMainWindowTestAccess;

const QString kMineVehicle = QStringLiteral("vehicle:custom/mine.json");
const QString kMineEq = QStringLiteral("eq:custom/mine.json");
const QString kComfort = QStringLiteral("eq:factory/comfort.json");
const QString kSecond = QStringLiteral("Second");
const QString kThird = QStringLiteral("Third");

QJsonObject readJson(const QString& path)
{
    return QJsonDocument::fromJson(presettest::readBytes(path)).object();
}

QString restoreNotice(const QString& name, const QString& place)
{
    return QStringLiteral("%1 does not hold this profile's values. Your values stay under %2; pick %1 to load its "
                          "values.")
        .arg(name, place);
}

class PresetRestoreTest : public ::testing::Test
{
protected:
    void SetUp() override { start(); }
    void TearDown() override { end(); }

    // A first start over a library of its own with one custom vehicle and one custom EQ preset
    // "Mine", and a settings store of its own.
    void start()
    {
        folders.emplace();
        parts.emplace();
        presettest::writeJson(mineVehicleFile(), presettest::validVehicleDocument());
        presettest::writeJson(mineEqFile(), presettest::validEqDocument());
        open();
        first = settings().activeProfileName();
        // The fixture's default class does not hold the factory values: the profile takes Custom.
        pick(slewCombo, "custom");
        pick(underCombo, "custom");
        window->statusBar()->clearMessage();
    }
    void end()
    {
        answers.handler.reset();
        window.reset();
        parts.reset();
        folders.reset();
    }

    // A window over the same installation, library and settings store: a start, or a restart.
    void open()
    {
        window.reset();
        window = std::make_unique<VantorelMainWindow>(parts->completeBundle(), nullptr, nullptr, nullptr,
                                                      VantorelMainWindow::TrayAvailability::Unavailable, nullptr,
                                                      QStringList{folders->install()}, folders->user());
        slewCombo = named<ElidedComboBox>("slewPresetComboBox");
        underCombo = named<ElidedComboBox>("underOverClassSelectionComboBox");
        eqCombo = named<SearchableComboBox>("eqProfileSelectionComboBox");
        graph = named<EqGraphView>("eqGraphicsView");
        ASSERT_NE(slewCombo, nullptr);
        ASSERT_NE(underCombo, nullptr);
        ASSERT_NE(eqCombo, nullptr);
        ASSERT_NE(graph, nullptr);
    }

    template <typename T>
    T* named(const char* name) const
    {
        return window->findChild<T*>(QString::fromLatin1(name));
    }
    QDoubleSpinBox* spin(const char* name) const { return named<QDoubleSpinBox>(name); }
    SettingsController& settings() const { return *Access::settings(*window); }
    QString status() const { return window->statusBar()->currentMessage(); }
    QString mineVehicleFile() const { return folders->customVehicle() + "/Mine.json"; }
    QString mineEqFile() const { return folders->customEq() + "/Mine.json"; }

    // What the user does: pick an entry, use a menu, switch the profile, edit the EQ.
    void pick(QComboBox* combo, const QString& identity)
    {
        const int row = combo->findData(identity);
        ASSERT_GE(row, 0) << identity.toStdString();
        combo->setCurrentIndex(row);
        if (combo == eqCombo)
            emit eqCombo->activatedData(QVariant(identity));
        else
            emit combo->activated(row);
    }
    void trigger(const char* name)
    {
        auto* action = window->findChild<QAction*>(QString::fromLatin1(name));
        ASSERT_NE(action, nullptr) << name;
        action->trigger();
    }
    void switchTo(const QString& profile)
    {
        ASSERT_EQ(settings().activateProfileForTelemetry(profile, nullptr, QString(), false), profile);
    }
    void editEq(qsizetype band, double gainDb)
    {
        QList<double> gains = graph->gainsDb();
        gains[band] = gainDb;
        graph->setGainsDb(gains);
        graph->commitGains();
    }

    // What a profile stores for a control.
    QVariant stored(const QString& profile, const QWidget* control, const char* property) const
    {
        SettingsBroker* broker = Access::broker(*window);
        return broker->value(broker->profileGroup(profile) + '/' + widgetSettingsKey(control) + '/'
                             + QString::fromLatin1(property));
    }
    QList<double> storedGains(const QString& profile) const
    {
        QList<double> gains;
        for (const QVariant& gain : stored(profile, graph, "eqGainsDb").toList())
            gains.append(gain.toDouble());
        return gains;
    }
    QString storedEqSelection() const
    {
        return Access::broker(*window)->value(QStringLiteral("Runtime/LastEqProfileSelection")).toString();
    }
    QStringList customEqFiles() const { return QDir(folders->customEq()).entryList(QDir::Files); }
    // The status text goes by itself after the time of other passing texts.
    void expectTimedOut() const
    {
        const auto* timeout = window->statusBar()->findChild<QTimer*>();
        ASSERT_NE(timeout, nullptr);
        EXPECT_TRUE(timeout->isActive());
        EXPECT_EQ(timeout->interval(), 5000);
    }

    std::optional<presettest::PresetFolders> folders;
    std::optional<MainWindowParts> parts; // after folders: the window it builds goes first
    std::unique_ptr<VantorelMainWindow> window;
    ElidedComboBox* slewCombo = nullptr;
    ElidedComboBox* underCombo = nullptr;
    SearchableComboBox* eqCombo = nullptr;
    EqGraphView* graph = nullptr;
    PresetBoxAnswerer answers;
    QString first;
};

// Each path ends with a restore on the profile whose values the preset does not hold. The panel
// is then off the preset with the profile's values, the status bar names the preset, the user's
// next edit is stored in the profile and leaves the file byte for byte. The profile the preset
// belongs to is still on it afterwards, and its edits still reach the file.
TEST_F(PresetRestoreTest, APanelWhoseValuesTheFileDoesNotHoldLeavesThePresetAtEveryRestore)
{
    struct Case
    {
        const char* path;
        bool eq;
        QString presetName;
        std::function<void()> arrange; // ends on the profile to edit, just restored
        std::function<QString()> file; // the file the edit must leave alone
        std::function<void()> afterwards;
    };
    // Each case starts a window of its own.
    const auto understeer = [this] { return spin("understeerGainDoubleSpinBox"); };
    const auto oversteer = [this] { return spin("oversteerGainDoubleSpinBox"); };
    const auto threshold = [this] { return spin("underOverThresholdDoubleSpinBox"); };
    const auto rise = [this] { return spin("riseSlewRateDoubleSpinBox"); };
    const auto vehicleFile = [this] { return mineVehicleFile(); };
    const auto eqFile = [this] { return mineEqFile(); };
    // Profiles A (the start's) and Second on Mine with the same values.
    const auto bothOnMine = [&] {
        pick(slewCombo, kMineVehicle);
        pick(underCombo, kMineVehicle);
        understeer()->setValue(0.30);
        oversteer()->setValue(0.25);
        switchTo(kSecond);
        switchTo(first);
    };
    // Back on A: on Mine, and its next edit is saved into it.
    const auto aStillSavesIntoMine = [&] {
        switchTo(first);
        EXPECT_EQ(underCombo->currentData().toString(), kMineVehicle);
        understeer()->setValue(0.48);
        EXPECT_DOUBLE_EQ(readJson(mineVehicleFile())["under_oversteer"].toObject()["understeer_strength"].toDouble(),
                         0.48);
    };
    const Case cases[] = {
        {"start after another program rewrote the vehicle preset", false, "Mine",
         [&] {
             pick(slewCombo, kMineVehicle);
             pick(underCombo, kMineVehicle);
             understeer()->setValue(0.30);
             oversteer()->setValue(0.25);
             rise()->setValue(3.3);
             window.reset();
             QJsonObject document = readJson(mineVehicleFile());
             QJsonObject section = document["under_oversteer"].toObject();
             section["understeer_strength"] = 0.66;
             section["oversteer_strength"] = 0.77;
             section["under_over_threshold_deg"] = 5.9;
             section["speed_ref_kmh"] = 124;
             section["understeer_effect_weight"] = 0.38;
             section["oversteer_effect_weight"] = 0.38;
             document["under_oversteer"] = section;
             QJsonObject slew = document["slew"].toObject();
             slew["rise_percent_per_ms"] = 6.6;
             document["slew"] = slew;
             presettest::writeJson(mineVehicleFile(), document);
             open();
             EXPECT_EQ(slewCombo->currentData().toString(), "custom") << "both panels";
             EXPECT_DOUBLE_EQ(oversteer()->value(), 0.25);
             EXPECT_DOUBLE_EQ(rise()->value(), 3.3);
         },
         vehicleFile, nullptr},
        {"a switch to a profile on the preset another profile edited", false, "Mine",
         [&] {
             bothOnMine();
             for (const double value : {0.41, 0.42, 0.43})
                 understeer()->setValue(value);
             ASSERT_DOUBLE_EQ(
                 readJson(mineVehicleFile())["under_oversteer"].toObject()["understeer_strength"].toDouble(), 0.43);
             switchTo(kSecond);
             EXPECT_EQ(slewCombo->currentData().toString(), kMineVehicle) << "its section is still the file's";
         },
         vehicleFile, aStillSavesIntoMine},
        {"a switch after the other profile deleted the preset and saved a new one of its name", false, "Mine",
         [&] {
             bothOnMine();
             answers.answer("Delete");
             trigger("underOverPresetDeleteAction");
             ASSERT_EQ(underCombo->currentData().toString(), "custom");
             understeer()->setValue(0.45);
             answers.answer({}, {}, {"Mine"});
             trigger("underOverPresetSaveAsAction");
             ASSERT_EQ(underCombo->currentData().toString(), kMineVehicle);
             switchTo(kSecond);
         },
         vehicleFile, aStillSavesIntoMine},
        {"the active profile deleted", false, "Mine",
         [&] {
             bothOnMine();
             switchTo(kSecond);
             understeer()->setValue(0.47);
             ASSERT_EQ(settings().deleteProfile(kSecond, {}), 0);
             ASSERT_EQ(settings().activeProfileName(), first);
         },
         vehicleFile, nullptr},
        {"start after another program rewrote the EQ preset", true, "Mine",
         [&] {
             pick(eqCombo, kMineEq);
             editEq(0, 3.0);
             window.reset();
             QJsonObject document = readJson(mineEqFile());
             QJsonObject eq = document["eq"].toObject();
             eq["gains_db"] = QJsonArray{-6.0, -6.0, -6.0};
             document["eq"] = eq;
             presettest::writeJson(mineEqFile(), document);
             open();
             EXPECT_EQ(graph->gainsDb().front(), 3.0);
         },
         eqFile, nullptr},
        {"a switch to a profile on the EQ preset another profile edited", true, "Mine",
         [&] {
             pick(eqCombo, kMineEq);
             switchTo(kSecond);
             EXPECT_EQ(eqCombo->currentData().toString(), kMineEq) << "its EQ is the file's";
             switchTo(first);
             editEq(0, 4.0);
             switchTo(kSecond);
         },
         eqFile,
         [&] {
             switchTo(first);
             EXPECT_EQ(eqCombo->currentData().toString(), kMineEq);
             editEq(0, 5.0);
             EXPECT_EQ(readJson(mineEqFile())["eq"].toObject()["gains_db"].toArray().first().toDouble(), 5.0);
         }},
        {"an EQ preset a profile never picked", true, "Mine",
         [&] {
             switchTo(kThird);
             editEq(0, -4.0);
             switchTo(first);
             pick(eqCombo, kMineEq);
             editEq(0, 4.0);
             switchTo(kThird);
         },
         eqFile, nullptr},
        {"a factory EQ preset a profile never picked", true, "Comfort",
         [&] {
             switchTo(kThird);
             editEq(0, -4.0);
             switchTo(first);
             pick(eqCombo, kComfort);
             switchTo(kThird);
         },
         [this] { return folders->factoryEq() + "/Comfort.json"; },
         [&] {
             switchTo(first);
             EXPECT_EQ(eqCombo->currentData().toString(), kComfort);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        end();
        start();
        c.arrange();
        if (::testing::Test::HasFatalFailure())
            return;
        const QString profile = settings().activeProfileName();
        const QString file = c.file();
        const QByteArray bytes = presettest::readBytes(file);
        const QString eqSelection = storedEqSelection();
        const QStringList eqFiles = customEqFiles();
        EXPECT_EQ(status(), restoreNotice(c.presetName, c.eq ? "Profile Tuning" : "Custom"));

        if (c.eq) {
            EXPECT_EQ(eqCombo->currentText(), "Profile Tuning");
            EXPECT_FALSE(Access::currentEqPreset(*window).has_value());
            EXPECT_EQ(graph->gainsDb(), storedGains(profile)) << "the profile's EQ";
            editEq(1, 7.0);
            EXPECT_EQ(storedGains(profile), graph->gainsDb());
            EXPECT_EQ(storedEqSelection(), eqSelection) << "the program's selection stays";
            EXPECT_EQ(customEqFiles(), eqFiles) << "no Edited copy";
        } else {
            EXPECT_EQ(underCombo->currentData().toString(), "custom");
            EXPECT_EQ(underCombo->currentText(), "Custom");
            const double kept = understeer()->value();
            EXPECT_EQ(stored(profile, understeer(), "value").toDouble(), kept) << "the profile's values";
            threshold()->setValue(threshold()->value() + 0.5);
            EXPECT_EQ(stored(profile, threshold(), "value").toDouble(), threshold()->value());
            EXPECT_DOUBLE_EQ(understeer()->value(), kept);
        }
        EXPECT_EQ(presettest::readBytes(file), bytes) << "the edit left the file";

        if (c.afterwards)
            c.afterwards();
    }
}

// The notice names every preset one action set aside, goes after the usual time, and goes at once
// when the user picks a preset it names.
TEST_F(PresetRestoreTest, TheNoticeNamesEveryPresetSetAsideTimesOutAndGoesWithAPick)
{
    const QString road = folders->customVehicle() + "/Road.json";
    presettest::writeJson(road, presettest::validVehicleDocument());
    trigger("slewPresetRefreshAction");
    pick(slewCombo, "vehicle:custom/road.json");
    pick(underCombo, kMineVehicle);
    pick(eqCombo, kMineEq);
    spin("riseSlewRateDoubleSpinBox")->setValue(3.3);
    spin("understeerGainDoubleSpinBox")->setValue(0.30);
    editEq(0, 3.0);
    for (const QString& file : {road, mineVehicleFile()}) {
        QJsonObject document = readJson(file);
        QJsonObject slew = document["slew"].toObject();
        slew["rise_percent_per_ms"] = 6.6;
        document["slew"] = slew;
        QJsonObject section = document["under_oversteer"].toObject();
        section["understeer_strength"] = 0.66;
        document["under_oversteer"] = section;
        presettest::writeJson(file, document);
    }
    QJsonObject eqDocument = readJson(mineEqFile());
    QJsonObject eq = eqDocument["eq"].toObject();
    eq["gains_db"] = QJsonArray{-6.0, -6.0, -6.0};
    eqDocument["eq"] = eq;
    presettest::writeJson(mineEqFile(), eqDocument);

    // Seen by a Refresh, named in one text.
    trigger("eqPresetRefreshAction");
    EXPECT_EQ(status(), "Mine and Road were changed by another program. Your values stay under Profile Tuning and "
                        "Custom; pick a preset to load its values.");
    EXPECT_EQ(slewCombo->currentData().toString(), "custom");
    EXPECT_EQ(underCombo->currentData().toString(), "custom");
    EXPECT_EQ(eqCombo->currentText(), "Profile Tuning");
    expectTimedOut();

    pick(slewCombo, "vehicle:custom/road.json");
    EXPECT_TRUE(status().isEmpty());
    EXPECT_DOUBLE_EQ(spin("riseSlewRateDoubleSpinBox")->value(), 6.6) << "the file's values";

    // Seen by a start: the stored vehicle selection names the preset again.
    spin("riseSlewRateDoubleSpinBox")->setValue(4.4);
    presettest::writeJson(road, readJson(mineVehicleFile()));
    window.reset();
    open();
    EXPECT_EQ(status(), restoreNotice("Road", "Custom"));
    QCoreApplication::processEvents(); // the window is seen: its time runs from here
    expectTimedOut();
}

} // namespace
