#pragma once

// A settings store of 20 profiles of 400 keys, a factory layer of 400 keys, and 400 spin boxes
// that own those keys, for the benchmarks of settings writes. The store is written by this
// process and then changed from outside, so it reads every value back as text, as after a restart.

#include "settings/store/settings_options.h"
#include "settings/store/settings_store.h"

#include <QFile>
#include <QSettings>
#include <QSpinBox>
#include <QString>
#include <QTemporaryDir>
#include <QWidget>

#include <memory>
#include <vector>

namespace benchsupport {

inline constexpr int kProfileCount = 20;
inline constexpr int kKeysPerProfile = 400;
inline const QString kBase = QStringLiteral("Vantorel");

// 400 spin boxes keyed panel/s0/value ... panel/s399/value.
class SpinPanel
{
public:
    SpinPanel()
    {
        root_.setObjectName(QStringLiteral("panel"));
        root_.setProperty("settings.root", true);
        for (int i = 0; i < kKeysPerProfile; ++i) {
            auto* spin = new QSpinBox(&root_);
            spin->setObjectName(QStringLiteral("s%1").arg(i));
            spin->setRange(0, 1000);
            spin->setValue(i);
            widgets_.push_back(spin);
        }
    }

    const std::vector<QWidget*>& widgets() const { return widgets_; }
    QSpinBox* spin(int i) const { return static_cast<QSpinBox*>(widgets_.at(i)); }

private:
    QWidget root_;
    std::vector<QWidget*> widgets_;
};

// Values only, so a profile written from the 400 widgets holds 400 keys like the stored ones.
inline SettingsOptions valuesOnly()
{
    SettingsOptions options;
    options.persistExtraProperties = false;
    options.persistState = false;
    return options;
}

// Values only and no fallbacks, as the main window's controller runs.
inline SettingsOptions controllerOptions()
{
    SettingsOptions options = valuesOnly();
    options.fallbackMode = kFallbacksOff;
    return options;
}

class ProfileStore
{
public:
    ProfileStore()
    {
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, folder_.path());
        QSettings::setPath(QSettings::NativeFormat, QSettings::SystemScope, folder_.filePath(QStringLiteral("system")));
        fill();
    }

    // The factory layer and profileCount profiles P00, P01, ..., written by this process and then
    // changed from outside, so the store reads every value back as text. P07 is the remembered
    // profile when the store holds it.
    void fill(int profileCount = kProfileCount)
    {
        const std::unique_ptr<QSettings> writer(createSettingsStore(nullptr));
        writer->clear();
        if (profileCount > 7)
            writer->setValue(QStringLiteral("Runtime/LastProfile"), QStringLiteral("P07"));
        writer->setValue(QStringLiteral("License/installationId"), QStringLiteral("id"));
        for (int i = 0; i < kKeysPerProfile; ++i)
            writer->setValue(QStringLiteral("Vantorel/Factory/panel/s%1/value").arg(i), i);
        for (int p = 0; p < profileCount; ++p) {
            for (int i = 0; i < kKeysPerProfile; ++i)
                writer->setValue(QStringLiteral("Vantorel/Profiles/P%1/panel/s%2/value").arg(p, 2, 10, QLatin1Char('0')).arg(i),
                                 i + p);
        }
        writer->sync();
        QFile file(writer->fileName());
        if (file.open(QIODevice::Append))
            file.write("\n");
    }

private:
    QTemporaryDir folder_;
};

} // namespace benchsupport
