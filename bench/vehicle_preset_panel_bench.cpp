// The window's vehicle preset panels, offscreen, over an installation of five classes (the
// shipped catalogue's) and a user library in a temporary folder (the file system is the one
// under TMPDIR):
// - the automatic save a slider release makes into a custom preset: one section merged, the file
//   staged, flushed, fsynced and renamed into place, the folder fsynced;
// - a refresh of both panels among 200 custom presets: one listing, both combo boxes rebuilt.

#include "app/core/logger.h"
#include "main_window_test_access.h"
#include "support/main_window_parts.h"
#include "support/drop_log.h"

#include <benchmark/benchmark.h>

#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QSlider>
#include <QTemporaryDir>

#include <memory>

namespace {

using benchsupport::dropLog;

using Access = VantorelMainWindowTestAccess;
constexpr int kVehiclePresets = 200;
// The combo box data of the custom preset with index 0. It must match the file name the window
// fixture writes, including the three-digit padding.
const QString kMine = QStringLiteral("vehicle:custom/preset 000.json");

// One document serves both the installed classes and the custom presets; only the class name
// differs. Its understeer_strength of 0.25 is the value the save benchmark overwrites.
QJsonObject vehicleDocument(const QString& name)
{
    return QJsonObject{
        {"schema", 1},
        {"class", name},
        {"sim_id", 1},
        {"sim_name", "LMU"},
        {"slew", QJsonObject{{"rise_percent_per_ms", 2.0}, {"fall_percent_per_ms", 2.5},
                             {"jerk_percent_per_ms2", 0.12}, {"soft_knee_percent", 30}, {"param_smooth", 0.12}}},
        {"under_oversteer", QJsonObject{{"under_over_threshold_deg", 6.0}, {"understeer_strength", 0.25},
                                        {"understeer_response_shape", 1.5}, {"understeer_effect_weight", 0.3},
                                        {"oversteer_strength", 0.25}, {"oversteer_response_shape", 1.5},
                                        {"oversteer_effect_weight", 0.3}, {"speed_ref_kmh", 70}}},
    };
}

// Makes the parent folders first, since QFile does not create them and opening a file in a missing
// folder fails.
void writeJson(const QString& path, const QJsonObject& document)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(QJsonDocument(document).toJson());
}

// A window over five classes and `presets` custom vehicle presets.
struct VehiclePanelWindow
{
    // Writes the settings paths, the installation and the user presets before building the window.
    // The refresh benchmark checks the row count straight after construction, so the presets must
    // be on disk by then.
    explicit VehiclePanelWindow(int presets)
    {
        // Sends user-scope settings of both formats into the temporary folder. QSettings::setPath
        // affects only objects created afterwards, so this has to come before the window.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, folder.filePath("settings"));
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, folder.filePath("settings"));
        const QString installed = folder.filePath("install/db/vehicle-class-profiles");
        // This entry has no profile file; with the four classes added in the loop it makes the
        // five class rows that the refresh benchmark counts on.
        QJsonArray classes{QJsonObject{{"id", "custom"}, {"label", "Custom"}, {"profile", ""}}};
        for (const char* id : {"lmgt3", "lmgte", "lmp2", "lmhypercar"}) {
            const QString name = QString::fromLatin1(id);
            writeJson(installed + '/' + name + ".json", vehicleDocument(name.toUpper()));
            classes.append(QJsonObject{{"id", name}, {"label", name.toUpper()},
                                       {"profile", "db/vehicle-class-profiles/" + name + ".json"}});
        }
        writeJson(installed + "/class_definition.json",
                  QJsonObject{{"custom_class_id", "custom"}, {"default_class_id", "lmgt3"}, {"classes", classes}});
        const QString custom = folder.filePath("user/db/vehicle-class-profiles/custom");
        for (int i = 0; i < presets; ++i) {
            // Pads the number to three digits: 0 gives "Preset 000", the one kMine names, and 7
            // gives "Preset 007".
            const QString name = QStringLiteral("Preset %1").arg(i, 3, 10, QLatin1Char('0'));
            writeJson(custom + '/' + name + ".json", vehicleDocument(name));
        }
        window = std::make_unique<VantorelMainWindow>(
            benchsupport::windowBundle(std::make_unique<RuntimeController>(*buffers, sender, nullptr, nullptr)),
            nullptr, nullptr, nullptr, VantorelMainWindow::TrayAvailability::Unavailable, nullptr,
            QStringList{folder.filePath("install")}, folder.filePath("user"));
        combo = window->findChild<QComboBox*>(QStringLiteral("underOverClassSelectionComboBox"));
        dropLog();
    }
    // The window goes first, while the buffers, the sender and the folder still exist. Objects it
    // handed to deleteLater would otherwise wait for an event loop, so their deferred deletes are
    // sent here, before those members are destroyed.
    ~VehiclePanelWindow()
    {
        window.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        dropLog();
    }

    // Members are destroyed in reverse order, so the folder outlives everything that may use its
    // files, and the buffers outlive the sender constructed from them.
    QTemporaryDir folder;
    std::unique_ptr<fp::RunTimeBuffers> buffers = std::make_unique<fp::RunTimeBuffers>();
    fp::MathCommandSender sender{*buffers};
    std::unique_ptr<VantorelMainWindow> window;
    // A child owned by the window, null when no combo box has that name; both benchmarks test it
    // before use.
    QComboBox* combo = nullptr;
};

// Selects the single custom preset, then times only slider releases, each after a new gain value.
// At the end it reads the file back, so a run in which the saves did not reach the disk is
// reported as an error instead of a time.
void BM_AutoSaveAfterSliderRelease(benchmark::State& state)
{
    VehiclePanelWindow panel(1);
    auto* slider = panel.window->findChild<QSlider*>(QStringLiteral("understeerGainHorizontalSlider"));
    auto* gain = panel.window->findChild<QDoubleSpinBox*>(QStringLiteral("understeerGainDoubleSpinBox"));
    // findData returns -1 when the preset is not listed, which the check below turns into a
    // skipped run.
    const int row = panel.combo != nullptr ? panel.combo->findData(kMine) : -1;
    if (slider == nullptr || gain == nullptr || row < 0) {
        state.SkipWithError("the preset did not list");
        return;
    }
    panel.combo->setCurrentIndex(row);
    // setCurrentIndex does not emit activated, which Qt keeps for a choice made by the user, so
    // the signal is emitted by hand to make this count as one.
    emit panel.combo->activated(row);
    const QString file = panel.folder.filePath("user/db/vehicle-class-profiles/custom/Preset 000.json");
    int step = 0;
    for (auto _ : state) {
        state.PauseTiming();
        slider->setSliderDown(true);
        // Runs from 0.20 to 0.69 in steps of 0.01 and then starts over, so each release has a
        // value different from the one before. The 50 iterations make exactly one round, ending at
        // 0.69.
        gain->setValue(0.2 + 0.01 * (step++ % 50));
        state.ResumeTiming();
        slider->setSliderDown(false); // the release saves
    }
    // If the file cannot be opened, the empty bytes parse to an empty object and the strength
    // reads as 0, which differs from the gain and so fails the check below.
    const QJsonObject saved = QJsonDocument::fromJson([&] {
                                  QFile read(file);
                                  return read.open(QIODevice::ReadOnly) ? read.readAll() : QByteArray();
                              }())
                                  .object();
    // Compares with the spin box's own value rather than the computed one, because the box rounds
    // what it is given to its number of decimals.
    if (saved.value("under_oversteer").toObject().value("understeer_strength").toDouble() != gain->value())
        state.SkipWithError("the last value was not saved");
    dropLog();
}
BENCHMARK(BM_AutoSaveAfterSliderRelease)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(50)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// Building the window and its 200 preset files happens before the loop and is not timed, but is
// repeated each time the library calls this function.
void BM_RefreshBothPanelsAmongCustomPresets(benchmark::State& state)
{
    VehiclePanelWindow panel(kVehiclePresets);
    // Expects 205 rows, five classes and 200 presets; with fewer, the refresh would be timed on a
    // smaller list than intended.
    if (panel.combo == nullptr || panel.combo->count() != 5 + kVehiclePresets) {
        state.SkipWithError("the presets did not list");
        return;
    }
    for (auto _ : state)
        Access::refreshVehiclePresetPanels(*panel.window, false);
    state.counters["rows"] = panel.combo->count();
    dropLog();
}
BENCHMARK(BM_RefreshBothPanelsAmongCustomPresets)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

} // namespace
