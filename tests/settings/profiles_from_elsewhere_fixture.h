#pragma once

// A settings controller over a seeded store (fresh or reopened, the test parameter), bound to
// today's under/oversteer controls with the released layout of the program's options, with a
// per-user data folder and an installation folder of the test's own, and every write result,
// carry announcement and warning recorded.

#include "settings/settings_controller.h"

#include "app/core/application_paths.h"
#include "settings/store/logged_warnings.h"
#include "settings/store/released_controls_fixture.h"
#include "settings/store/settings_write_fixture.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace settingstest {

using CommitResult = SettingsTreeModel::CommitResult;

struct Announced
{
    QStringList keys;
    int result = -1;

    bool operator==(const Announced& other) const = default;
};

inline void PrintTo(const Announced& announced, std::ostream* out)
{
    *out << "{" << announced.keys.join(QStringLiteral(", ")).toStdString() << "} -> " << announced.result;
}

struct Carried
{
    int count = 0;
    QString folder;

    bool operator==(const Carried& other) const = default;
};

inline void PrintTo(const Carried& carried, std::ostream* out)
{
    *out << carried.count << " into " << carried.folder.toStdString();
}

inline QString profileGroupOf(const QString& name)
{
    return QStringLiteral("Vantorel/Profiles/") + name;
}

class ProfilesFromElsewhereTest : public SeededStoreTest
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home_.isValid());
        savedDataHome_ = qgetenv("XDG_DATA_HOME");
        hadDataHome_ = qEnvironmentVariableIsSet("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", home_.filePath(QStringLiteral("data")).toUtf8());
        ASSERT_TRUE(QDir().mkpath(installedFolder()));
        drainLoggedWarnings();
    }

    void TearDown() override
    {
        controller_.reset();
        if (hadDataHome_)
            qputenv("XDG_DATA_HOME", savedDataHome_);
        else
            qunsetenv("XDG_DATA_HOME");
        SeededStoreTest::TearDown();
    }

    // The store seeded and opened, and the controller over it bound to the given widgets (all
    // three controls by default) with the program's options.
    void start(const QMap<QString, QVariant>& seed, std::optional<std::vector<QWidget*>> widgets = std::nullopt)
    {
        seedAndOpen(seed);
        controller_ = std::make_unique<SettingsController>(broker_.get(), panel_.options(), nullptr,
                                                           QStringList{home_.filePath(QStringLiteral("install"))});
        controller_->setBoundWidgets(widgets.value_or(panel_.widgets()));
        QObject::connect(controller_.get(), &SettingsController::settingsWriteResult, controller_.get(),
                         [this](const QStringList& keys, CommitResult result) {
                             announced_.push_back({keys, static_cast<int>(result)});
                         });
        QObject::connect(controller_.get(), &SettingsController::releasedProfilesCarried, controller_.get(),
                         [this](int count, const QString& folder) { carried_.push_back({count, folder}); });
        drainLoggedWarnings();
    }

    // As at the next start of the program: the store read afresh from its file, a new controller.
    void restart()
    {
        controller_.reset();
        store_ = sandbox_.reopenStore();
        broker_ = std::make_unique<SettingsBroker>(store_.get(), QStringLiteral("Vantorel"), nullptr);
        controller_ = std::make_unique<SettingsController>(broker_.get(), panel_.options(), nullptr,
                                                           QStringList{installBase()});
        controller_->setBoundWidgets(panel_.widgets());
    }

    void clearRecords()
    {
        announced_.clear();
        carried_.clear();
        drainLoggedWarnings();
    }

    // The per-user profiles folder, where backups go.
    static QString backupFolder()
    {
        return ApplicationPaths::folderPath(ApplicationPaths::FolderKind::Profiles, false).path;
    }

    static QStringList backupFiles()
    {
        return QDir(backupFolder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                              QDir::Name);
    }

    static QByteArray readFile(const QString& path)
    {
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
        return file.readAll();
    }

    static void writeFile(const QString& path, const QByteArray& bytes)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
        ASSERT_EQ(file.write(bytes), bytes.size());
    }

    // A regular file where the profiles folder should be: making the folder fails for real.
    static void blockBackupFolder()
    {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(backupFolder()).absolutePath()));
        writeFile(backupFolder(), "not a folder");
    }

    QString installBase() const { return home_.filePath(QStringLiteral("install")); }
    QString installedFolder() const { return installBase() + QStringLiteral("/db/profiles"); }
    QString outsideFolder() const { return home_.filePath(QStringLiteral("outside")); }

    ReleasedControlsPanel panel_;
    std::unique_ptr<SettingsController> controller_;
    std::vector<Announced> announced_;
    std::vector<Carried> carried_;

private:
    QTemporaryDir home_;
    QByteArray savedDataHome_;
    bool hadDataHome_ = false;
};

} // namespace settingstest
