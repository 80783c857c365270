#pragma once

// For tests of the broker's writes: the whole store as one comparable map, seen both as this
// process sees it (Qt's cache) and as a restart would read it from disk, and access to the
// writer's private steps.

#include "settings/store/settings_broker.h"

#include "support/log_lines.h"
#include "settings_store_fixture.h"
#include "ui/widgets/qt_print.h"

#include <QFile>
#include <QMap>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariant>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <ostream>

struct SettingsBrokerTestAccess
{
    static bool writeTransaction(SettingsBroker& broker, const QString& group, SettingsBroker::CommitScope scope,
                                 const SettingsBroker::WriteStep& step, const QStringList& keepKeys = {},
                                 const std::optional<QString>& discardTarget = std::nullopt)
    {
        return broker.writeTransaction(group, scope, step, keepKeys,
                                       discardTarget ? QStringList{*discardTarget} : QStringList{});
    }

    static std::optional<QStringList> consultDiscardHandler(SettingsBroker& broker, const QString& target)
    {
        return broker.consultDiscardHandler(target);
    }
};

namespace settingstest {

// Every stored value as text: typed values from the cache and text values from disk compare
// equal when they stand for the same thing.
using StoreMap = QMap<QString, QString>;

inline QString storedText(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::UnknownType:
        return QStringLiteral("<invalid>");
    case QMetaType::Nullptr:
        return QStringLiteral("<null>");
    case QMetaType::QStringList:
    case QMetaType::QVariantList: {
        QStringList parts;
        for (const QVariant& element : value.toList())
            parts.append(storedText(element));
        return QLatin1Char('[') + parts.join(QLatin1Char(',')) + QLatin1Char(']');
    }
    default:
        return value.toString();
    }
}

inline StoreMap storeMap(QSettings& store)
{
    store.setFallbacksEnabled(false);
    StoreMap map;
    for (const QString& key : store.allKeys())
        map.insert(key, storedText(store.value(key)));
    return map;
}

// The store as another object of this process sees it.
inline StoreMap cachedStoreMap()
{
    return storeMap(*SettingsStoreSandbox::openStore());
}

// The store as a restart reads it: a copy of the file, parsed afresh, so Qt's cache of the store
// itself is left alone.
inline StoreMap diskStoreMap(const SettingsStoreSandbox& sandbox)
{
    QTemporaryDir folder;
    const QString copy = folder.filePath(QStringLiteral("copy.conf"));
    if (QFile::exists(sandbox.userFilePath())) {
        EXPECT_TRUE(QFile::copy(sandbox.userFilePath(), copy));
    }
    QSettings parsed(copy, QSettings::IniFormat);
    return storeMap(parsed);
}

// Both views at once.
struct StoreViews
{
    StoreMap cached;
    StoreMap disk;
};

inline StoreViews storeViews(const SettingsStoreSandbox& sandbox)
{
    return {cachedStoreMap(), diskStoreMap(sandbox)};
}

inline void expectSameViews(const StoreViews& actual, const StoreViews& expected)
{
    EXPECT_EQ(actual.cached, expected.cached) << "as this process sees the store";
    EXPECT_EQ(actual.disk, expected.disk) << "as a restart reads the store";
}

// The same expectation on both views.
inline void expectBothViews(const SettingsStoreSandbox& sandbox, const StoreMap& expected)
{
    expectSameViews(storeViews(sandbox), {expected, expected});
}

// A store seeded with the test's values and opened as the test parameter says, a broker over it,
// and the whole store as it was before the test wrote. Drops what earlier tests logged.
class SeededStoreTest : public ::testing::TestWithParam<StoreOpening>
{
protected:
    void seedAndOpen(const QMap<QString, QVariant>& seed)
    {
        testsupport::takeLogLines();
        SettingsStoreSandbox::seed(seed);
        store_ = sandbox_.open(GetParam());
        broker_ = std::make_unique<SettingsBroker>(store_.get(), QStringLiteral("Vantorel"), nullptr);
        before_ = storeViews(sandbox_);
    }

    void TearDown() override { testsupport::takeLogLines(); }

    // The keys under a group, relative to it, both views agreeing.
    StoreMap group(const QString& path) const
    {
        const StoreMap whole = cachedStoreMap();
        EXPECT_EQ(diskStoreMap(sandbox_), whole);
        StoreMap inside;
        for (auto it = whole.cbegin(); it != whole.cend(); ++it) {
            if (it.key().startsWith(path + QLatin1Char('/')))
                inside.insert(it.key().mid(path.size() + 1), it.value());
        }
        return inside;
    }

    // The whole store, both views, is what it was before the test wrote.
    void expectUnchanged() const { expectSameViews(storeViews(sandbox_), before_); }

    // The writer's one warning for a rollback, and nothing else logged.
    static void expectOneFailureWarning(const QString& group)
    {
        const std::vector<testsupport::LogLine> lines = testsupport::takeLogLines();
        EXPECT_EQ(lines.size(), 1u);
        EXPECT_EQ(testsupport::countLines(lines, kLogWarning,
                                          "Failed to write settings for group " + group.toStdString()),
                  1);
    }

    SettingsStoreSandbox sandbox_;
    std::unique_ptr<QSettings> store_;
    std::unique_ptr<SettingsBroker> broker_;
    StoreViews before_;
};

} // namespace settingstest

// Key by key, so a failed comparison of two stores shows where they differ.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QMap<QString, QString>& map, std::ostream* out)
{
    *out << "{";
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        *out << "\n  " << it.key().toStdString() << " = " << it.value().toStdString();
    *out << "\n}";
}
QT_END_NAMESPACE
