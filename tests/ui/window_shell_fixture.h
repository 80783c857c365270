#pragma once

// A main window over a real settings file: the store is given to the window right after its
// settings step, so everything built later (tray presenter, overlays) sees it. Writes can be made
// to fail for real through the broker's sync seam, and the file can be reopened to see what
// reached the disk. The log page's draining is stopped, so the tests alone read the log.

#include "app/log/log_widget.h"
#include "main_window_fixture.h"
#include "main_window_test_access.h"
#include "presets/preset_library_fixture.h"
#include "settings/store/settings_broker.h"

#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

class WindowShellFixture : public ::testing::Test
{
protected:
    using Access = VantorelMainWindowTestAccess;
    using TrayAvailability = VantorelMainWindow::TrayAvailability;
    using Lifecycle = VantorelMainWindow::Lifecycle;

    QString storePath() const { return dir.filePath(QStringLiteral("settings.ini")); }

    // Values written before the window exists, as a previous run left them.
    void storeBefore(const QString& key, const QVariant& value)
    {
        QSettings settings(storePath(), QSettings::IniFormat);
        settings.setValue(key, value);
    }

    // The file as a new reader sees it.
    QVariant storedAfter(const QString& key) const
    {
        QSettings settings(storePath(), QSettings::IniFormat);
        return settings.value(key);
    }

    // With preset folders the window's preset library lives there (a fixture installation and a
    // user folder of its own).
    void build(TrayAvailability tray = TrayAvailability::Unavailable, bool withStore = true,
               const presettest::PresetFolders* presets = nullptr)
    {
        StepRecorder recorder([this, withStore](VantorelMainWindow& w, Lifecycle phase, int step) {
            if (phase != Lifecycle::Construction || step != 25)
                return;
            if (!withStore) {
                // As a window whose store could not be opened: its own writes have nowhere to go.
                Access::setSettingsBroker(w, nullptr);
                return;
            }
            settings = new QSettings(storePath(), QSettings::IniFormat, &w);
            broker = new SettingsBroker(settings, QStringLiteral("FFB Settings"), &w);
            broker->setSyncFailureInjectorForTesting([this](const QString&) { return failWrites; });
            Access::setSettingsBroker(w, broker);
        });
        if (presets != nullptr)
            window = std::make_unique<VantorelMainWindow>(parts.completeBundle(), nullptr, nullptr, nullptr, tray,
                                                          nullptr, QStringList{presets->install()}, presets->user());
        else
            window = parts.makeWindow(parts.completeBundle(), tray);
        // The log page drains the log whenever the event loop runs; the tests read it themselves.
        if (auto* log = window->findChild<LogWidget*>())
            for (QTimer* timer : log->findChildren<QTimer*>())
                timer->stop();
    }

    void TearDown() override { window.reset(); }

    template <typename T>
    T* named(const char* name) const
    {
        return window->findChild<T*>(QString::fromLatin1(name));
    }

    QTemporaryDir dir;
    MainWindowParts parts;
    QSettings* settings = nullptr;
    SettingsBroker* broker = nullptr;
    bool failWrites = false;
    std::unique_ptr<VantorelMainWindow> window;
};
