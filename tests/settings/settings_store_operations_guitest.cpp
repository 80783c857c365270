/*
 * Runs one table of commit requests through SettingsBroker::isCommitTargetAllowed and compares
 * each answer with the expected one. A row combines a group, extra targets, a widget list and an
 * intent, and the single broker that judges them uses Vantorel as its base group. Rows that differ
 * in one respect show which part of the request decides.
 */
#include "settings/settings_broker.h"

#include "settings_store_fixture.h"

#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

namespace {

using settingstest::SettingsStoreSandbox;

const QString kBase = QStringLiteral("Vantorel");
const QString kProfileA = QStringLiteral("Vantorel/Profiles/A");

TEST(SettingsBrokerTargetRuleTest, AWidgetSnapshotStaysInsideOneProfile)
{
    // Declared before the store so that it is destroyed after it.
    SettingsStoreSandbox sandbox;
    const std::unique_ptr<QSettings> store = SettingsStoreSandbox::openStore();
    const SettingsBroker broker(store.get(), kBase, nullptr);
    QWidget widget;
    const std::vector<QWidget*> widgets{&widget};
    const std::vector<QWidget*> none;
    using Intent = WidgetWriteIntent;
    const struct
    {
        const char* label;
        QString group;
        QStringList targets;
        // A pointer lets the rows share the two lists above. The loop dereferences it unchecked,
        // so a row must not leave it null.
        const std::vector<QWidget*>* widgets;
        Intent intent;
        bool allowed;
    } cases[] = {
        {"snapshot into one profile", kProfileA, {kProfileA + QStringLiteral("/x")}, &widgets, Intent::WidgetSnapshot,
         true},
        {"snapshot reaching another profile", kProfileA, {QStringLiteral("Vantorel/Profiles/B/x")}, &widgets,
         Intent::WidgetSnapshot, false},
        {"snapshot without widgets", kProfileA, {kProfileA + QStringLiteral("/x")}, &none, Intent::WidgetSnapshot,
         false},
        {"snapshot into the profiles group", QStringLiteral("Vantorel/Profiles"), {}, &widgets,
         Intent::WidgetSnapshot, false},
        {"snapshot into a group inside a profile", kProfileA + QStringLiteral("/Eq"), {}, &widgets,
         Intent::WidgetSnapshot, false},
        {"snapshot with the base group as a target", kProfileA, {kBase}, &widgets, Intent::WidgetSnapshot, false},
        {"snapshot outside the profiles", QStringLiteral("Runtime"), {QStringLiteral("Runtime/x")}, &none,
         Intent::WidgetSnapshot, true},
        {"snapshot from outside into a profile", QStringLiteral("Vantorel"), {kProfileA + QStringLiteral("/x")},
         &widgets, Intent::WidgetSnapshot, false},
        {"plain values without widgets", kProfileA, {QStringLiteral("Vantorel/Profiles/B/x")}, &none,
         Intent::PlainValues, true},
        {"plain values with widgets", QStringLiteral("Runtime"), {}, &widgets, Intent::PlainValues, false},
        // Letter case counts here: vantorel/profiles is not the profiles area.
        {"snapshot into a lookalike", QStringLiteral("vantorel/profiles/A"), {}, &none, Intent::WidgetSnapshot, true},
    };
    // The rows are independent: a failed EXPECT prints its label and the loop goes on. Compare the
    // two rows with an empty list and a snapshot intent: kProfileA is refused, Runtime is allowed.
    for (const auto& c : cases)
        EXPECT_EQ(broker.isCommitTargetAllowed(c.group, c.targets, *c.widgets, c.intent), c.allowed) << c.label;
}

} // namespace
