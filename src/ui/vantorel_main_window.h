#pragma once

// The main window. It adopts the UI-side controllers of the bundle, hosts the tuning controls
// that start-up reads before the engine runs, the log page and the status bar, and carries the
// actions of the global hot keys, the single-instance hand-off and setup's close request.
// The shell and panels of the full window build on this without changing its construction.
// GUI thread only, except postFfbDeviceList.

#include "app/core/global_shortcut.h"
#include "runtime/core/lut_submission.h"
#include "runtime/core/stage_bits.h"
#include "runtime/device/ffb_device_list.h"
#include "ui/main_window_form.h"
#include "ui/ui_controller_bundle.h"

#include <QList>
#include <QMainWindow>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class VantorelMainWindow : public QMainWindow
{
    Q_OBJECT

public:
    enum class TrayAvailability : int32_t
    {
        Available = 0,
        Unavailable = 1, // no tray icon is made; closing the window ends the program
    };

    // The EQ's response in dB at a frequency in Hz.
    using EqResponseFunction = std::function<double(double frequencyHz)>;
    // Fills the latest per-band EQ levels for a frame token, or empties the vector.
    using SpectrumFunction = std::function<void(std::vector<double>& levels, uint64_t frameToken)>;
    using LutSubmitFunction =
        std::function<fp::LutSubmission(const std::string& path, fp::StageBits bits, fp::LutIntent intent)>;

    // Takes every controller out of the bundle and becomes its parent. A missing runtime, update
    // or installation-report controller is a programming error that ends the process. Empty
    // baseDirs: the installation's base folders; empty presetRoot: the preset library's default.
    VantorelMainWindow(UiControllerBundle bundle, EqResponseFunction eqResponse, SpectrumFunction spectrum,
                       LutSubmitFunction submitLut, TrayAvailability tray, QWidget* parent = nullptr,
                       QStringList baseDirs = {}, QString presetRoot = {});
    ~VantorelMainWindow() override;

    // From the moment the window agreed to close for an update until that is withdrawn.
    bool isUpdateShutdownApproved() const { return updateShutdownApproved_; }

    // Names the F-keys another program holds, on the status bar until replaced; nothing when empty.
    void showShortcutConflicts(const QList<int>& fKeys);

    // Any thread (the device driver's): hands the list to applyFfbDeviceList on the GUI thread.
    void postFfbDeviceList(fp::FfbDeviceList list);
    void applyFfbDeviceList(fp::FfbDeviceList list);
    const fp::FfbDeviceList& ffbDeviceList() const { return ffbDevices_; }

public slots:
    // Restores from the tray or the minimised state, raises and activates the window.
    void bringToFront();
    void runGlobalShortcutAction(GlobalShortcut shortcut);
    void handleSetupCloseRequest();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void toggleWindow(Qt::WindowState shownState);
    void setAllOverlaysShown(bool shown);
    static void toggleIfEnabled(QCheckBox* box);

    MainWindowForm ui_;
    TelemetryController* telemetry_ = nullptr;
    RuntimeController* runtime_ = nullptr;
    CrashUploadController* crashUpload_ = nullptr;
    vantorel::updates::ClientUpdateController* update_ = nullptr;
    vantorel::installations::InstallationReportingController* installationReport_ = nullptr;
    // Kept for the EQ view, the LUT hand-off and the data folders of the panels.
    EqResponseFunction eqResponse_;
    SpectrumFunction spectrum_;
    LutSubmitFunction submitLut_;
    TrayAvailability tray_;
    QStringList baseDirs_;
    QString presetRoot_;
    fp::FfbDeviceList ffbDevices_;
    bool updateShutdownApproved_ = false;
};
