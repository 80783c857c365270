#pragma once

// The window's own members, for tests that check what construction and teardown leave behind,
// and a recorder that puts the construction and teardown steps into the log, so one log shows
// them in order with what the steps did.

#include "app/core/logger.h"
#include "ui/vantorel_main_window.h"

#include <QApplication>
#include <QFont>

#include <string>

struct VantorelMainWindowTestAccess
{
    using Window = VantorelMainWindow;

    static uint64_t paramPushFailures(const Window& w) { return w.paramPushFailures; }
    static TrayPresenter* trayPresenter(const Window& w) { return w.trayPresenter.get(); }
    static CrashUploadController* crashUpload(const Window& w) { return w.crashUploadController.get(); }
    static DeviceBannerPresenter* banner(const Window& w) { return w.deviceBannerPresenter.get(); }
    static StatusBarPresenter* statusBarPresenter(const Window& w) { return w.statusBarPresenter.get(); }
    static DiagnosticsDetailsPresenter* detailsPresenter(const Window& w) { return w.diagnosticsDetailsPresenter.get(); }
    static QLabel* statusDotLabel(const Window& w) { return w.statusDotLabel; }
    static QLabel* saveFailureLabel(const Window& w) { return w.settingsSaveFailureLabel; }
    static QToolButton* updatesButton(const Window& w) { return w.updatesStatusButton; }
    static const QPixmap& yellowDot(const Window& w) { return w.yellowDot; }
    static const QPixmap& redDot(const Window& w) { return w.redDot; }
    static const QPixmap& greenDot(const Window& w) { return w.greenDot; }
    static double baseUiScale(const Window& w) { return w.baseUiScale; }
    static const std::vector<Window::LayoutMetrics>& layoutMetrics(const Window& w) { return w.layoutMetrics; }
    static fp::StageBits stageBits(const Window& w) { return w.stageBits(0); }

    static void setBaseUiScale(Window& w, double scale) { w.baseUiScale = scale; }
    static void setSettingsBroker(Window& w, SettingsBroker* broker) { w.settingsBroker = broker; }
    static void setUpdateShutdownApproved(Window& w, bool approved) { w.updateShutdownApproved = approved; }
    static void setInverted(Window& w, bool inverted) { w.selectedDeviceSettings.invert = inverted ? 1 : 0; }
    static void setLmuInputRateController(Window& w, std::unique_ptr<LmuInputRateController> controller)
    {
        w.lmuInputRateController = std::move(controller);
    }

    static void applyGlobalDisplayScale(Window& w, double scale) { w.applyGlobalDisplayScale(scale); }
    static void registerLayoutMetrics(Window& w, QLayout* layout) { w.registerLayoutMetrics(layout); }
    static void captureLayoutMetrics(Window& w) { w.captureLayoutMetrics(); }
    static void forgetDisplayScaleBaseFont() { Window::forgetDisplayScaleBaseFont(); }
};

// Logs "construction N" and "teardown N" at Debug level at the start of each step, and hands the
// window to extra at every step. Removed again when it goes.
class StepRecorder
{
public:
    using Extra = std::function<void(VantorelMainWindow&, VantorelMainWindow::Lifecycle, int)>;

    explicit StepRecorder(Extra extra = {})
    {
        VantorelMainWindow::setStepObserverForTesting(
            [extra](VantorelMainWindow& window, VantorelMainWindow::Lifecycle phase, int step) {
                const char* name = phase == VantorelMainWindow::Lifecycle::Construction ? "construction" : "teardown";
                Logger::instance().logFormatted(kLogDebug, QString(), "{} {}", name, step);
                if (extra)
                    extra(window, phase, step);
            });
    }
    ~StepRecorder() { VantorelMainWindow::setStepObserverForTesting({}); }

    StepRecorder(const StepRecorder&) = delete;
    StepRecorder& operator=(const StepRecorder&) = delete;
};

inline std::string notAvailable(const std::string& operation)
{
    return operation + " is not available in this version";
}
