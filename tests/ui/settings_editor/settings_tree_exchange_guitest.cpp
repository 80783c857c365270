// Export, import and the resets to factory of the shown group.

#include "settings_tree_fixture.h"

#include "settings/store/logged_warnings.h"
#include "settings/store/settings_broker.h"
#include "settings/store/settings_json.h"

#include <QFont>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <optional>

namespace {

using namespace treetest;
using settingstest::drainLoggedWarnings;
using Mutation = SettingsTreeModel::Mutation;

// Reads an exported document back as flat keys such as "A/k". A document that does not parse gives
// an empty map, so it fails the comparison of keys.
QVariantMap exported(const QByteArray& document)
{
    const std::optional<QJsonObject> payload = SettingsBroker::parseSettingsJson(document);
    return payload ? flattenSettingsJson(*payload) : QVariantMap();
}

// Builds the JSON text that the import tests feed to importJson.
QByteArray document(const QVariantMap& values)
{
    return settingsJsonFromValues(values, {}, true);
}

// Keys under kRoot, relative to it, read through a store object of its own. They are sorted so
// that lists can be compared; the factory group lies outside kRoot and does not show up.
QStringList storedKeys()
{
    const std::unique_ptr<QSettings> store = SettingsStoreSandbox::openStore();
    store->beginGroup(kRoot);
    QStringList keys = store->allKeys();
    keys.sort();
    return keys;
}

// Runs on a profile and a factory group that differ on purpose, so that a copy, a merge and a
// replacement each leave a different set of keys.
class TreeExchangeTest : public ::testing::Test, public TreeFixture
{
protected:
    void SetUp() override
    {
        // Keys starting with kFactory are stored as given, the others under kRoot. Group A holds
        // only k in the profile and only j in the factory, and "gain" is 7 against 1.
        open({{QStringLiteral("gain"), 7},
              {QStringLiteral("A/k"), 1},
              {QStringLiteral("Panel/gain/value"), 5},
              {QStringLiteral("Panel/gain/props/value"), 3},
              {kFactory + QStringLiteral("/gain"), 1},
              {kFactory + QStringLiteral("/A/j"), 2}});
    }
};

// A bound export leaves out what the widgets no longer back (value is no extra property of a spin
// box); keys of no widget go along either way.
TEST_F(TreeExchangeTest, ExportTakesTheGroupOrWhatTheLiveWidgetsOwn)
{
    // In the order of a QMap's keys, capitals before small letters, since keys() is compared as it
    // comes.
    const QStringList everything{QStringLiteral("A/k"), QStringLiteral("Panel/gain/props/value"),
                                 QStringLiteral("Panel/gain/value"), QStringLiteral("gain")};
    EXPECT_EQ(exported(model.exportJson(QString())).keys(), everything);
    // The keys of a partial export are relative to the exported group: "A/k" becomes "k".
    EXPECT_EQ(exported(model.exportJson(QStringLiteral("A"))), (QVariantMap{{QStringLiteral("k"), 1}}));

    bind();
    EXPECT_EQ(exported(model.exportJson(QString())).keys(),
              (QStringList{QStringLiteral("A/k"), QStringLiteral("Panel/gain/value"), QStringLiteral("gain")}));
    EXPECT_EQ(exported(model.exportJson(QStringLiteral("Panel"))), (QVariantMap{{QStringLiteral("gain/value"), 5}}));
    // Deleting a child widget takes it out of its parent, so the panel does not delete it a second
    // time. The pointer is cleared because it would dangle.
    delete panel.gain;
    panel.gain = nullptr;
    EXPECT_EQ(exported(model.exportJson(QString())).keys(), everything) << "no live widget: the plain group";

    // Destroys the source under the model, which then exports no bytes at all.
    store.reset();
    EXPECT_TRUE(model.exportJson(QString()).isEmpty());
}

// Each refusal is set up so that one obstacle stands in the way, and the obstacle is removed
// before the next. The stored keys are compared once after all of them.
TEST_F(TreeExchangeTest, ImportWithoutHandlerWritesOnlyWhenNothingIsBoundAndNothingIsPending)
{
    const QByteArray bytes = document({{QStringLiteral("x"), 3}});
    const QStringList before = storedKeys();
    EXPECT_FALSE(model.importJson(model.currentTarget(), QString(), "not json", 1));
    EXPECT_FALSE(model.importJson(model.currentTarget(), QStringLiteral("gain"), bytes, 1)) << "names a value";
    SettingsTreeModel::EditTarget stale = model.currentTarget();
    // Changing one field of the copy is enough for it to no longer match the current target.
    stale.inactive = true;
    EXPECT_FALSE(model.importJson(stale, QString(), bytes, 1));
    ASSERT_EQ(model.stageEdit(model.currentTarget(), QStringLiteral("gain"), 8), CommitResult::Staged);
    EXPECT_FALSE(model.importJson(model.currentTarget(), QString(), bytes, 1)) << "an edit is pending";
    // Clears the pending edit, so that the next refusal comes from the binding alone.
    model.revertPending();
    bind();
    EXPECT_FALSE(model.importJson(model.currentTarget(), QString(), bytes, 1)) << "bound, no handler";
    EXPECT_EQ(storedKeys(), before);

    // An empty widget list ends bound mode, and the same import now goes through.
    model.setBindingOptions({}, SettingsOptions());
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    // Mode 0 merges: "A/x" joins "A/k", and the keys outside A stay.
    EXPECT_TRUE(model.importJson(model.currentTarget(), QStringLiteral("A"), bytes, 0));
    EXPECT_EQ(storedKeys(), (QStringList{QStringLiteral("A/k"), QStringLiteral("A/x"),
                                         QStringLiteral("Panel/gain/props/value"), QStringLiteral("Panel/gain/value"),
                                         QStringLiteral("gain")}));
    // Mode 1 at the root replaces the whole group, so of the five keys only the imported "x" is
    // left.
    EXPECT_TRUE(model.importJson(model.currentTarget(), QString(), bytes, 1));
    EXPECT_EQ(storedKeys(), QStringList{QStringLiteral("x")}) << "replaced";
    // One model reset for each import that succeeded.
    EXPECT_EQ(resets.size(), 2);
    EXPECT_EQ(dumpRows(model), QStringLiteral("Settings{x}"));
}

// Without a handler an unbound model does the group reset itself, once no edit is pending. The
// target group ends up with the keys of the source group and no others.
TEST_F(TreeExchangeTest, GroupResetWithoutHandlerCopiesTheSourceGroup)
{
    ASSERT_EQ(model.stageEdit(model.currentTarget(), QStringLiteral("gain"), 8), CommitResult::Staged);
    EXPECT_FALSE(model.resetGroupToFactory(model.currentTarget(), QString(), kFactory)) << "an edit is pending";
    model.revertPending();
    // "gain" names a value, not a group, and is refused.
    EXPECT_FALSE(model.resetGroupToFactory(model.currentTarget(), QStringLiteral("gain"), kFactory));
    EXPECT_FALSE(model.resetKeysToFactory(model.currentTarget(), {QStringLiteral("gain")}, kFactory))
        << "no writer of its own for key lists";

    // "A/k" has no counterpart in the factory and disappears, "A/j" is copied in, and the keys
    // outside A are left alone.
    EXPECT_TRUE(model.resetGroupToFactory(model.currentTarget(), QStringLiteral("A"), kFactory));
    EXPECT_EQ(storedKeys(), (QStringList{QStringLiteral("A/j"), QStringLiteral("Panel/gain/props/value"),
                                         QStringLiteral("Panel/gain/value"), QStringLiteral("gain")}));
    // For the whole profile the Panel keys go too, and "gain" changes from 7 to the factory's 1.
    EXPECT_TRUE(model.resetGroupToFactory(model.currentTarget(), QString(), kFactory));
    EXPECT_EQ(storedKeys(), (QStringList{QStringLiteral("A/j"), QStringLiteral("gain")}));
    EXPECT_EQ(stored(QStringLiteral("gain")).toInt(), 1);
    EXPECT_EQ(dumpRows(model), QStringLiteral("Settings{A{j},gain}"));

    bind();
    EXPECT_FALSE(model.resetGroupToFactory(model.currentTarget(), QString(), kFactory)) << "bound, no handler";
}

TEST_F(TreeExchangeTest, TheHandlerCarriesOutImportsAndResetsAndTheTreeReloadsOnSuccess)
{
    // A bound model refuses these operations when it has no handler, so a success below is the
    // handler's doing.
    bind();
    std::optional<Mutation> seen;
    bool answer = false;
    // Keeps a copy of the last mutation for the checks and returns the current value of answer.
    model.setMutationHandler([&](const Mutation& mutation) {
        seen = mutation;
        return answer;
    });
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);

    // The handler is asked but answers false, and importJson passes that on.
    EXPECT_FALSE(model.importJson(model.currentTarget(), QStringLiteral("A"), document({{QStringLiteral("x"), 3}}), 0));
    // Stops the test before an empty optional is dereferenced below.
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->kind, Mutation::Import);
    EXPECT_TRUE(model.isCurrentTarget(seen->target));
    EXPECT_EQ(seen->group, QStringLiteral("A"));
    EXPECT_EQ(seen->payload.value(QStringLiteral("x")).toInt(), 3);
    EXPECT_TRUE(seen->sourceGroup.isEmpty());
    EXPECT_EQ(seen->mode, 0);
    EXPECT_EQ(resets.size(), 0) << "nothing written, nothing reloaded";

    answer = true;
    EXPECT_TRUE(model.resetGroupToFactory(model.currentTarget(), QStringLiteral("A"), kFactory));
    EXPECT_EQ(seen->kind, Mutation::GroupToFactory);
    EXPECT_EQ(seen->group, QStringLiteral("A"));
    // A reset carries no payload. It names the group to copy from instead, where the import left
    // sourceGroup empty.
    EXPECT_TRUE(seen->payload.isEmpty());
    EXPECT_EQ(seen->sourceGroup, kFactory);
    EXPECT_EQ(seen->mode, 1);

    // An empty key list is turned down and adds no reload to the count at the end.
    EXPECT_FALSE(model.resetKeysToFactory(model.currentTarget(), {}, kFactory));
    EXPECT_TRUE(model.resetKeysToFactory(model.currentTarget(), {QStringLiteral("Panel/gain")}, kFactory));
    EXPECT_EQ(seen->kind, Mutation::KeysToFactory);
    EXPECT_TRUE(seen->group.isEmpty());
    EXPECT_EQ(seen->keys, QStringList{QStringLiteral("Panel/gain")});
    EXPECT_EQ(seen->mode, 1);
    // From the group reset and the key reset that succeeded.
    EXPECT_EQ(resets.size(), 2);
}

TEST_F(TreeExchangeTest, OneKeyFromTheFactoryGoesThroughAPendingEdit)
{
    // Empties the log first, so that warnings left from earlier do not count.
    drainLoggedWarnings();
    // The last argument decides what a key missing from the factory means: with true the call is
    // refused without a warning, with false it counts as Dropped and logs one.
    EXPECT_EQ(model.resetKeyFromGroup(model.currentTarget(), QStringLiteral("missing"), kFactory, true),
              CommitResult::Refused);
    EXPECT_TRUE(drainLoggedWarnings().isEmpty());
    EXPECT_EQ(model.resetKeyFromGroup(model.currentTarget(), QStringLiteral("missing"), kFactory, false),
              CommitResult::Dropped);
    EXPECT_EQ(drainLoggedWarnings(),
              QStringList{
                  QStringLiteral("resetKeyFromGroup: key 'missing' not found under '%1', skipping").arg(kFactory)});
    SettingsTreeModel::EditTarget stale = model.currentTarget();
    // A target that names another root group is not the one shown, so the reset is refused even
    // though "gain" exists in the factory.
    stale.rootGroup = kFactory;
    EXPECT_EQ(model.resetKeyFromGroup(stale, QStringLiteral("gain"), kFactory, false), CommitResult::Refused);
    EXPECT_EQ(model.resetKeyFromGroup(model.currentTarget(), QString(), kFactory, false), CommitResult::Refused);

    // Commit on edit off: shown pending, written only on apply.
    EXPECT_EQ(model.resetKeyFromGroup(model.currentTarget(), QStringLiteral("gain"), kFactory, false),
              CommitResult::Staged);
    EXPECT_TRUE(valueCell(QStringLiteral("gain")).data(Qt::FontRole).value<QFont>().bold());
    EXPECT_EQ(valueCell(QStringLiteral("gain")).data().toString(), QStringLiteral("1"));
    EXPECT_EQ(stored(QStringLiteral("gain")).toInt(), 7);
    // With no handler and nothing bound the model writes the staged 1 to the store itself.
    model.applyNow();
    EXPECT_EQ(stored(QStringLiteral("gain")).toInt(), 1);
    EXPECT_FALSE(model.hasPendingEdits());
}

} // namespace
