/*
 * Checks how the broker changes a store: a commit runs a write step, checks the result and syncs,
 * and a failure on the way rolls the store back and logs one warning. Tests drive this either
 * through public calls such as removeValue and removeProfile or through a test access class that
 * takes a write step directly. Results are compared with the snapshot taken at seeding, both in
 * Qt's cache and on disk, since a rollback has to reach both. Later tests cover the discard
 * handler, the announcement signal and the identity mutex, and the last ones the free functions
 * that edit a QSettings object.
 */
#include "settings/store/settings_broker.h"

#include "app/core/application_identity.h"
#include "settings/store/settings_store_editing.h"

#include "support/log_lines.h"
#include "settings_store_fixture.h"
#include "settings_write_fixture.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace {

using settingstest::SettingsStoreSandbox;
using settingstest::StoreMap;
using settingstest::StoreOpening;
using settingstest::StoreViews;
using testsupport::takeLogLines;
using Scope = SettingsBroker::CommitScope;
using Discard = SettingsBroker::ProfileDiscard;

const QString kProfileA = QStringLiteral("Vantorel/Profiles/A");
const QString kProfileB = QStringLiteral("Vantorel/Profiles/B");

// Profile A holds a value at Eq beside the group Eq/Bands: a value-and-group pair that existed
// before any write. B holds one key. Profiles B and b both exist, as a Linux store allows.
const QMap<QString, QVariant> kSeed{
    {QStringLiteral("Runtime/LastProfile"), QStringLiteral("A")},
    {QStringLiteral("License/installationId"), QStringLiteral("id-1")},
    {QStringLiteral("License/issued"), 2024},
    {QStringLiteral("Vantorel/Factory/gain/value"), 50},
    {QStringLiteral("Vantorel/Profiles/A/gain/value"), 7},
    {QStringLiteral("Vantorel/Profiles/A/Eq"), 5},
    {QStringLiteral("Vantorel/Profiles/A/Eq/Bands/Gain"), QVariantList{1.5, 2}},
    {QStringLiteral("Vantorel/Profiles/B/gain/value"), 9},
    {QStringLiteral("Vantorel/Profiles/b/gain/value"), 10},
};

// Every test starts from kSeed in a store of its own, so the expected maps are built by changing
// before_.cached. The maps hold values as text, which is why a number written as 2 is expected as
// "2".
class SettingsBrokerWriteTest : public settingstest::SeededStoreTest
{
protected:
    void SetUp() override { seedAndOpen(kSeed); }

    StoreViews views() const { return settingstest::storeViews(sandbox_); }

    // Runs one commit with a step of the test's choosing. An empty group goes with Scope::Store
    // and a group path with Scope::Group; mixing an empty group with Scope::Group is refused. The
    // discard target matters only to tests that install a discard handler.
    bool write(const QString& group, Scope scope, const SettingsBroker::WriteStep& step,
               const QStringList& keepKeys = {}, const std::optional<QString>& discardTarget = std::nullopt)
    {
        return SettingsBrokerTestAccess::writeTransaction(*broker_, group, scope, step, keepKeys, discardTarget);
    }
};

// A refusal is decided before the step runs, so there is nothing to roll back and no warning to
// log. That sets it apart from a failure, which happens after the step and does log.
TEST_P(SettingsBrokerWriteTest, RefusalsWriteNothingAndLogNothing)
{
    int stepCalls = 0;
    // Would wipe the store if it ever ran, so a missed refusal shows up in the contents as well as
    // in the counter.
    const SettingsBroker::WriteStep step = [&stepCalls](QSettings* scratch) {
        ++stepCalls;
        scratch->remove(QString());
        return true;
    };

    EXPECT_FALSE(write(kProfileA, Scope::Group, SettingsBroker::WriteStep()));
    EXPECT_FALSE(write(QString(), Scope::Group, step));

    // A whole-store commit has to start at the store's root; with a group open, the same keys
    // would mean other places.
    store_->beginGroup(QStringLiteral("Runtime"));
    EXPECT_FALSE(write(QString(), Scope::Store, step));
    // Case is ignored here: "vantorel" is refused because the profiles and the factory layer lie
    // below it, and "VANTOREL/factory/x" because it lies inside the factory layer.
    store_->endGroup();

    // Preserved keys must be valid paths outside the profiles and the factory layer.
    for (const QStringList& keep : {QStringList{QStringLiteral("a//b")}, QStringList{QStringLiteral("vantorel")},
                                    QStringList{QStringLiteral("VANTOREL/factory/x")}}) {
        SCOPED_TRACE(keep.join(QLatin1Char(',')).toStdString());
        EXPECT_FALSE(write(QString(), Scope::Store, step, keep));
    }
    // Reserved groups are held to the same rule as the keys passed to the call, so one inside a
    // profile blocks a whole-store commit.
    broker_->setReservedGroups({QStringLiteral("Vantorel/Profiles/A/x")}, nullptr);
    EXPECT_FALSE(write(QString(), Scope::Store, step));
    broker_->setReservedGroups({}, nullptr);

    broker_->setProfileDiscardHandler([](const QString&, const QString&) { return Discard::Refuse; });
    EXPECT_FALSE(write(kProfileA, Scope::Group, step, {}, kProfileA));

    EXPECT_EQ(stepCalls, 0);
    expectUnchanged();
    EXPECT_TRUE(takeLogLines().empty());

    // From here on the broker has no store. This part comes last because the comparison with the
    // snapshot above belongs to the open store.
    store_.reset();
    EXPECT_FALSE(write(kProfileA, Scope::Group, step));
    EXPECT_FALSE(broker_->removeValue(kProfileA, QStringLiteral("Eq")));
    EXPECT_FALSE(broker_->removeProfile(QStringLiteral("A"), {}, {}));
    EXPECT_EQ(stepCalls, 0);
}

// A group commit promises a full restore only for its own group. Here A loses the added key and
// gets gain back, and the removed Runtime/LastProfile returns too, but a key added or changed
// outside A is left alone.
TEST_P(SettingsBrokerWriteTest, AGroupRollbackRestoresTheGroupAndWhatWasRemovedElsewhere)
{
    const bool written = write(kProfileA, Scope::Group, [](QSettings* scratch) {
        scratch->setValue(QStringLiteral("Vantorel/Profiles/A/added"), 1);
        scratch->remove(QStringLiteral("Vantorel/Profiles/A/gain"));
        scratch->remove(QStringLiteral("Runtime/LastProfile"));
        scratch->setValue(QStringLiteral("Runtime/Added"), 2);
        scratch->setValue(QStringLiteral("Vantorel/Profiles/B/gain/value"), 99);
        return false;
    });
    EXPECT_FALSE(written);
    expectOneFailureWarning(kProfileA);

    // Keys elsewhere that the step added or changed stay as it left them.
    StoreMap expected = before_.cached;
    expected.insert(QStringLiteral("Runtime/Added"), QStringLiteral("2"));
    expected.insert(QStringLiteral("Vantorel/Profiles/B/gain/value"), QStringLiteral("99"));
    settingstest::expectBothViews(sandbox_, expected);
}

// Each row makes a commit fail in a different way, and the whole store must then equal the seed.
// The steps change nothing outside their own group, except in the whole-store rows, where the
// rollback covers everything.
TEST_P(SettingsBrokerWriteTest, EveryFailureLeavesTheWholeStoreAsItWas)
{
    // The group is the one that the warning names and, when a sync is reached, the one that the
    // injector receives. It is empty for a direct whole-store commit, but removeProfile reports
    // the profile's group although it rolls back the whole store.
    const struct
    {
        const char* label;
        QString group;
        std::function<bool()> run;
        bool injectSyncFailure;
    } cases[] = {
        {"a write step that answers false on the whole store", QString(),
         [this] {
             // Clears everything and adds a key that was not there, so the rollback has to bring
             // keys back and also take Other/x out again.
             return write(QString(), Scope::Store, [](QSettings* scratch) {
                 scratch->remove(QString());
                 scratch->setValue(QStringLiteral("Other/x"), 1);
                 return false;
             });
         },
         false},
        {"a save that would empty a profile", kProfileB,
         [this] { return broker_->removeValue(kProfileB, QStringLiteral("gain")); }, false},
        {"a new key that is also a group", kProfileB,
         [this] {
             // B already has a value at gain/value. Adding gain/value/x would make that path a
             // value and a group at once, a pair that did not exist before, so the commit fails.
             return write(kProfileB, Scope::Group, [](QSettings* scratch) {
                 scratch->setValue(QStringLiteral("Vantorel/Profiles/B/gain/value/x"), 1);
                 return true;
             });
         },
         false},
        {"a new key above a value in other letter case", kProfileA,
         [this] {
             // GAIN differs from the group gain only in letter case, yet it counts as the same
             // path, so it collides with the existing gain/value.
             return write(kProfileA, Scope::Group, [](QSettings* scratch) {
                 scratch->setValue(QStringLiteral("Vantorel/Profiles/A/GAIN"), 1);
                 return true;
             });
         },
         false},
        {"a failed sync of a group", kProfileA,
         [this] { return broker_->removeValue(kProfileA, QStringLiteral("gain")); }, true},
        {"a failed sync of the whole store", kProfileA,
         [this] {
             // Runtime/Other is a new key outside the profile. A group rollback would leave it in
             // place, so an unchanged store shows that removeProfile rolls back the whole store.
             return broker_->removeProfile(QStringLiteral("A"), {QStringLiteral("Runtime/LastProfile")},
                                             {{QStringLiteral("Runtime/Other"), 1}});
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        QStringList syncedGroups;
        // The injector is called when the commit reaches its sync, and answering true makes that
        // sync count as failed. It is installed anew for each row because it captures that row's
        // list by reference.
        broker_->setSyncFailureInjectorForTesting([&](const QString& group) {
            syncedGroups.append(group);
            return c.injectSyncFailure;
        });
        EXPECT_FALSE(c.run());
        // In the first four rows the list stays empty, which shows that a false step, an emptied
        // profile and a new collision are caught before anything is synced.
        EXPECT_EQ(syncedGroups, c.injectSyncFailure ? QStringList{c.group} : QStringList());
        expectOneFailureWarning(c.group);
        expectUnchanged();
    }
}

// With a group open on the store, the commit's group and the step's keys lie below it; a rollback
// finds that group from the store's root and brings back what the step removed beside it.
TEST_P(SettingsBrokerWriteTest, ACommitInsideAGroupOpenOnTheStoreRollsBackThere)
{
    store_->beginGroup(QStringLiteral("Vantorel"));
    const bool written = write(QStringLiteral("Profiles/A"), Scope::Group, [](QSettings* scratch) {
        scratch->setValue(QStringLiteral("Profiles/A/added"), 1);
        scratch->remove(QStringLiteral("Profiles/A/gain"));
        // Profile B lies beside the commit's group, so this removal is undone only if the rollback
        // also looks outside Profiles/A.
        scratch->remove(QStringLiteral("Profiles/B"));
        return false;
    });
    EXPECT_FALSE(written);
    // The caller's open group must survive the rollback, or the caller's next relative key and its
    // endGroup would go wrong.
    EXPECT_EQ(store_->group(), QStringLiteral("Vantorel"));
    expectOneFailureWarning(QStringLiteral("Profiles/A"));
    expectUnchanged();

    // The same relative path also has to work for a commit that succeeds: the key ends up at
    // Vantorel/Profiles/A/added, not at the store's root.
    EXPECT_TRUE(write(QStringLiteral("Profiles/A"), Scope::Group, [](QSettings* scratch) {
        scratch->setValue(QStringLiteral("Profiles/A/added"), 1);
        return true;
    }));
    store_->endGroup();
    StoreMap expected = before_.cached;
    expected.insert(QStringLiteral("Vantorel/Profiles/A/added"), QStringLiteral("1"));
    settingstest::expectBothViews(sandbox_, expected);
}

// The store's fallbacks switch is what it was after every way through the writer.
TEST_P(SettingsBrokerWriteTest, TheFallbacksSwitchComesBackAfterEveryCommit)
{
    // The three ways out are a commit that succeeds, a rolled-back group and a rolled-back store.
    // Each is tried with the switch on and off, because code that always turned it back on would
    // pass the first round.
    const SettingsBroker::WriteStep add = [](QSettings* scratch) {
        scratch->setValue(QStringLiteral("Vantorel/Profiles/A/added"), 1);
        return true;
    };
    const SettingsBroker::WriteStep giveUp = [](QSettings*) { return false; };
    for (const bool fallbacks : {true, false}) {
        SCOPED_TRACE(fallbacks ? "fallbacks on" : "fallbacks off");
        store_->setFallbacksEnabled(fallbacks);
        EXPECT_TRUE(write(kProfileA, Scope::Group, add));
        EXPECT_EQ(store_->fallbacksEnabled(), fallbacks);
        EXPECT_FALSE(write(kProfileA, Scope::Group, giveUp));
        EXPECT_EQ(store_->fallbacksEnabled(), fallbacks);
        EXPECT_FALSE(write(QString(), Scope::Store, giveUp));
        EXPECT_EQ(store_->fallbacksEnabled(), fallbacks);
    }
    // The given-up commits log warnings, which do not matter to this test.
    takeLogLines();
}

// The check for value-and-group pairs compares with the state before the commit. Without that, a
// profile that already stores Eq beside Eq/Bands could never be saved again.
TEST_P(SettingsBrokerWriteTest, AValueAndGroupPairThatExistedBeforeIsNoFailure)
{
    // A stores Eq beside Eq/Bands from the start.
    EXPECT_TRUE(broker_->removeValue(kProfileA, QStringLiteral("gain")));
    StoreMap expected = before_.cached;
    expected.remove(QStringLiteral("Vantorel/Profiles/A/gain/value"));
    settingstest::expectBothViews(sandbox_, expected);
    EXPECT_TRUE(takeLogLines().empty());
}

// Tidying is part of a successful commit and covers only the profile that was written. The same
// kind of empty value is seeded in A, in B and in Runtime, so the test can tell tidying one
// profile from tidying the whole store.
TEST_P(SettingsBrokerWriteTest, ACommitTidiesTheProfileItTouched)
{
    SettingsStoreSandbox::seed({{QStringLiteral("Vantorel/Profiles/A/nothing"), QVariant()},
                                {QStringLiteral("Vantorel/Profiles/A/nulled/deeper"), QVariant::fromValue(nullptr)},
                                {QStringLiteral("Vantorel/Profiles/A/nulled/deeper/kept"), 3},
                                {QStringLiteral("Vantorel/Profiles/B/nothing"), QVariant()},
                                {QStringLiteral("Runtime/nothing"), QVariant()}});

    // Removes the only key in Eq/Bands, so this one commit both empties a group and sets off the
    // tidying of the seeded values.
    EXPECT_TRUE(broker_->removeValue(kProfileA, QStringLiteral("Eq/Bands/Gain")));

    const StoreMap after = settingstest::cachedStoreMap();
    EXPECT_EQ(settingstest::diskStoreMap(sandbox_), after);
    // Invalid and null values of the profile are gone, values below them stay; other profiles
    // and other groups are not tidied.
    EXPECT_FALSE(after.contains(QStringLiteral("Vantorel/Profiles/A/nothing")));
    EXPECT_FALSE(after.contains(QStringLiteral("Vantorel/Profiles/A/nulled/deeper")));
    // QSettings::remove on nulled/deeper would also delete the keys below it, so the null value
    // has to be removed in a way that keeps this one.
    EXPECT_EQ(after.value(QStringLiteral("Vantorel/Profiles/A/nulled/deeper/kept")), QStringLiteral("3"));
    EXPECT_EQ(after.value(QStringLiteral("Vantorel/Profiles/B/nothing")), QStringLiteral("<invalid>"));
    EXPECT_EQ(after.value(QStringLiteral("Runtime/nothing")), QStringLiteral("<invalid>"));

    // The emptied group Eq/Bands is gone; the value at Eq itself stays.
    std::unique_ptr<QSettings> views[] = {SettingsStoreSandbox::openStore(), sandbox_.reopenStore()};
    for (const std::unique_ptr<QSettings>& view : views) {
        view->beginGroup(QStringLiteral("Vantorel/Profiles/A/Eq"));
        EXPECT_TRUE(view->childGroups().isEmpty());
        // The group has to be closed first, because the next read gives its key from the store's
        // root.
        view->endGroup();
        EXPECT_EQ(view->value(QStringLiteral("Vantorel/Profiles/A/Eq")).toInt(), 5);
    }
}

// A whole-store rollback may not simply put the snapshot back, since other code writes to reserved
// groups at the same time. Profile A returns in full, while under License only the keys that have
// gone missing are filled in.
TEST_P(SettingsBrokerWriteTest, AWholeStoreRollbackKeepsWhatAnotherWriterDidUnderAReservedGroup)
{
    broker_->setReservedGroups({QStringLiteral("License")}, nullptr);
    broker_->setSyncFailureInjectorForTesting([](const QString&) {
        // Another writer of the same store, between the write step and the sync.
        const std::unique_ptr<QSettings> other = SettingsStoreSandbox::openStore();
        other->setValue(QStringLiteral("License/addedMeanwhile"), 1);
        // The snapshot still has "id-1" for this key, so finding "id-2" afterwards shows that the
        // rollback did not overwrite a newer value.
        other->setValue(QStringLiteral("License/installationId"), QStringLiteral("id-2"));
        other->remove(QStringLiteral("License/issued"));
        return true;
    });
    EXPECT_FALSE(broker_->removeProfile(QStringLiteral("A"), {}, {}));
    expectOneFailureWarning(kProfileA);

    // What the other writer added or changed stays; what it removed comes back from the snapshot.
    StoreMap expected = before_.cached;
    expected.insert(QStringLiteral("License/addedMeanwhile"), QStringLiteral("1"));
    expected.insert(QStringLiteral("License/installationId"), QStringLiteral("id-2"));
    settingstest::expectBothViews(sandbox_, expected);
}

// The spelling passed in does not have to be the stored one, and it is not preferred either:
// asking for "b" removes B, because B comes first. Once B is gone, "a" removes A and b is left.
TEST_P(SettingsBrokerWriteTest, RemovingAProfileMatchesItsNameIgnoringCase)
{
    // B and b both exist; a lookup that ignores case takes the first in profileNames order.
    ASSERT_EQ(broker_->profileNames(), (QStringList{QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("b")}));
    // The key removals and new values travel in the same commit as the profile, so a caller can
    // update its last-profile entry without a state in between.
    EXPECT_TRUE(broker_->removeProfile(QStringLiteral("b"), {QStringLiteral("Runtime/LastProfile")},
                                       {{QStringLiteral("Runtime/Removed"), QStringLiteral("B")}}));
    StoreMap expected = before_.cached;
    expected.remove(QStringLiteral("Vantorel/Profiles/B/gain/value"));
    expected.remove(QStringLiteral("Runtime/LastProfile"));
    expected.insert(QStringLiteral("Runtime/Removed"), QStringLiteral("B"));
    settingstest::expectBothViews(sandbox_, expected);
    EXPECT_EQ(broker_->profileNames(), (QStringList{QStringLiteral("A"), QStringLiteral("b")}));

    EXPECT_TRUE(broker_->removeProfile(QStringLiteral("a"), {}, {}));
    EXPECT_EQ(broker_->profileNames(), QStringList{QStringLiteral("b")});
    EXPECT_TRUE(takeLogLines().empty());
}

// Every row must be turned down before the discard handler is asked, so that nobody is consulted
// about a removal that cannot happen. Paths are compared without regard to case: "vantorel" and
// "license/installationId" are still recognised as the base group and a reserved key.
TEST_P(SettingsBrokerWriteTest, RemovingAProfileRefusesKeysItMayNotTouch)
{
    broker_->setReservedGroups({QStringLiteral("License")}, nullptr);
    int consulted = 0;
    broker_->setProfileDiscardHandler([&consulted](const QString&, const QString&) {
        ++consulted;
        return Discard::Proceed;
    });
    const struct
    {
        const char* label;
        QString name;
        QStringList removeKeys;
        QMap<QString, QVariant> setValues;
    } refused[] = {
        {"a key under the profiles", QStringLiteral("A"), {QStringLiteral("Vantorel/Profiles/B/x")}, {}},
        {"the base group", QStringLiteral("A"), {QStringLiteral("vantorel")}, {}},
        {"a value in the factory layer", QStringLiteral("A"), {}, {{QStringLiteral("Vantorel/Factory/x"), 1}}},
        {"a reserved group", QStringLiteral("A"), {}, {{QStringLiteral("license/installationId"), 1}}},
        {"an invalid key", QStringLiteral("A"), {QStringLiteral("Runtime//x")}, {}},
        {"no such profile", QStringLiteral("C"), {}, {}},
        {"a name that is a path", QStringLiteral("A/gain"), {}, {}},
    };
    for (const auto& c : refused)
        EXPECT_FALSE(broker_->removeProfile(c.name, c.removeKeys, c.setValues)) << c.label;

    // The arguments are valid this time; the group open on the store is the only reason to refuse.
    store_->beginGroup(QStringLiteral("Runtime"));
    EXPECT_FALSE(broker_->removeProfile(QStringLiteral("A"), {}, {}));
    store_->endGroup();

    EXPECT_EQ(consulted, 0);
    expectUnchanged();
    EXPECT_TRUE(takeLogLines().empty());
}

// A key that is not there counts as already removed, so the call succeeds and changes nothing. An
// invalid key or group path is an error and returns false.
TEST_P(SettingsBrokerWriteTest, RemovingAValue)
{
    EXPECT_TRUE(broker_->removeValue(kProfileA, QStringLiteral("missing")));
    expectUnchanged();
    EXPECT_FALSE(broker_->removeValue(kProfileA, QStringLiteral("a//b")));
    EXPECT_FALSE(broker_->removeValue(QStringLiteral("/Vantorel"), QStringLiteral("x")));

    // Removes the key with everything under it.
    EXPECT_TRUE(broker_->removeValue(kProfileA, QStringLiteral("Eq")));
    StoreMap expected = before_.cached;
    expected.remove(QStringLiteral("Vantorel/Profiles/A/Eq"));
    expected.remove(QStringLiteral("Vantorel/Profiles/A/Eq/Bands/Gain"));
    settingstest::expectBothViews(sandbox_, expected);
    EXPECT_TRUE(takeLogLines().empty());
}

// The handler gets a profile name and the part of the target below that profile, which is empty
// when the target is the whole profile or something above it. The returned list holds just the
// names answered with ProceedBackedUp, here b.
TEST_P(SettingsBrokerWriteTest, TheDiscardHookIsAskedAboutEveryProfileTheTargetOverlaps)
{
    QStringList asked;
    broker_->setProfileDiscardHandler([&asked](const QString& name, const QString& subPath) {
        asked.append(name + QLatin1Char(':') + subPath);
        return name == QStringLiteral("b") ? Discard::ProceedBackedUp : Discard::Proceed;
    });
    // Each row gives a target, the questions expected in profileNames order, and the names to
    // announce. Vantorel/Profiles/A/Eq/Bands asks about A with Eq/Bands; Vantorel lies above all
    // three profiles and asks about each as a whole; the factory layer and Runtime touch no
    // profile.
    const struct
    {
        QString target;
        QStringList asked;
        QStringList announced;
    } cases[] = {
        {QStringLiteral("Vantorel/Profiles/A/Eq/Bands"), {QStringLiteral("A:Eq/Bands")}, {}},
        {QStringLiteral("Vantorel/Profiles/b"), {QStringLiteral("B:"), QStringLiteral("b:")}, {QStringLiteral("b")}},
        // Case is ignored, so both B and b are asked about.
        {QStringLiteral("vantorel/profiles/B/x"), {QStringLiteral("B:x"), QStringLiteral("b:x")}, {QStringLiteral("b")}},
        {QStringLiteral("Vantorel"),
         {QStringLiteral("A:"), QStringLiteral("B:"), QStringLiteral("b:")},
         {QStringLiteral("b")}},
        {QString(), {QStringLiteral("A:"), QStringLiteral("B:"), QStringLiteral("b:")}, {QStringLiteral("b")}},
        {QStringLiteral("Vantorel/Factory/gain"), {}, {}},
        {QStringLiteral("Runtime/LastProfile"), {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target.toStdString());
        asked.clear();
        EXPECT_EQ(SettingsBrokerTestAccess::consultDiscardHandler(*broker_, c.target), c.announced);
        EXPECT_EQ(asked, c.asked);
    }

    // With a group open on the store, a target in the profiles area cannot be placed.
    store_->beginGroup(QStringLiteral("Vantorel"));
    // No value and an empty list mean different things: the first says that the target could not
    // be judged, the second that there is no profile to ask about.
    EXPECT_EQ(SettingsBrokerTestAccess::consultDiscardHandler(*broker_, QStringLiteral("Profiles/A")), std::nullopt);
    EXPECT_EQ(SettingsBrokerTestAccess::consultDiscardHandler(*broker_, QStringLiteral("Factory")), QStringList());
    store_->endGroup();
}

// The signal tells listeners that a backed-up profile has changed, so it must wait until the
// change is final. It is tried first with a failing sync, then with a working one, and only the
// second may emit.
TEST_P(SettingsBrokerWriteTest, ABackedUpProfileIsAnnouncedOnceAfterTheSyncAndNeverAfterARollback)
{
    std::mutex identity;
    broker_->setReservedGroups({QStringLiteral("License")}, &identity);
    broker_->setProfileDiscardHandler([](const QString& name, const QString& subPath) {
        EXPECT_TRUE(subPath.isEmpty());
        return name == QStringLiteral("A") ? Discard::ProceedBackedUp : Discard::Proceed;
    });
    QSignalSpy announced(broker_.get(), &SettingsBroker::backedUpProfileChanged);
    bool goneFromDiskWhenAnnounced = false;
    bool mutexFreeWhenAnnounced = false;
    // Connected without a context object, the lambda runs directly inside the emit, so it records
    // what a listener would find at that very moment.
    QObject::connect(broker_.get(), &SettingsBroker::backedUpProfileChanged, [&] {
        goneFromDiskWhenAnnounced = !settingstest::diskStoreMap(sandbox_).contains(QStringLiteral("Vantorel/Profiles/A/Eq"));
        // A listener may want the identity mutex itself, so the commit must have released it
        // before emitting. It is taken here only as a probe and given back at once.
        mutexFreeWhenAnnounced = identity.try_lock();
        if (mutexFreeWhenAnnounced)
            identity.unlock();
    });

    broker_->setSyncFailureInjectorForTesting([](const QString&) { return true; });
    EXPECT_FALSE(broker_->removeProfile(QStringLiteral("A"), {}, {}));
    EXPECT_EQ(announced.count(), 0);
    expectUnchanged();

    // An empty function removes the injector, so the next sync runs for real.
    broker_->setSyncFailureInjectorForTesting({});
    EXPECT_TRUE(broker_->removeProfile(QStringLiteral("A"), {}, {}));
    // One signal after two attempts: the rolled-back one left nothing behind to be announced
    // later.
    ASSERT_EQ(announced.count(), 1);
    EXPECT_EQ(announced.at(0).at(0).toString(), QStringLiteral("A"));
    EXPECT_TRUE(goneFromDiskWhenAnnounced);
    EXPECT_TRUE(mutexFreeWhenAnnounced);
}

// A whole-store commit could overwrite the identity key, so it has to take the mutex; a group
// commit on a profile does not touch that key and must not be held up. A second thread holds the
// mutex in both halves, and the injector records whether it had let go when the commit reached its
// sync.
TEST_P(SettingsBrokerWriteTest, TheIdentityMutexHoldsOffAWholeStoreCommitButNotAGroupCommit)
{
    broker_->setReservedGroups({QStringLiteral("License")}, &installationIdentityMutex());
    std::atomic<bool> released{false};
    bool releasedAtSync = false;
    // Used only as a probe: it answers false, so the sync goes ahead as usual.
    broker_->setSyncFailureInjectorForTesting([&](const QString&) {
        releasedAtSync = released;
        return false;
    });

    // The identity store's part: hold the mutex until told or timed out, write the identity key
    // through an object of its own, let go.
    const auto holdIdentity = [&released](std::promise<void>* locked, std::shared_future<void> until,
                                          std::chrono::milliseconds holdFor, QString identity) {
        // The guard lasts to the end of the lambda, so the write, the sync and the released flag
        // are all done before another thread can take the mutex.
        const std::lock_guard<std::mutex> guard(installationIdentityMutex());
        locked->set_value();
        until.wait_for(holdFor);
        const std::unique_ptr<QSettings> identityStore = SettingsStoreSandbox::openStore();
        identityStore->setValue(QStringLiteral("License/installationId"), identity);
        identityStore->sync();
        released = true;
    };

    // A group commit goes ahead while the mutex is held; were it to wait, it would stall until
    // the time-out and see the mutex released.
    {
        std::promise<void> locked;
        std::promise<void> releaseNow;
        std::thread holder(holdIdentity, &locked, releaseNow.get_future().share(), std::chrono::seconds(20),
                           QStringLiteral("id-2"));
        // Waits until the other thread really holds the mutex; otherwise the commit could get
        // there first and the test would prove nothing.
        locked.get_future().wait();
        EXPECT_TRUE(broker_->removeValue(kProfileA, QStringLiteral("gain")));
        EXPECT_FALSE(releasedAtSync);
        releaseNow.set_value();
        // The thread uses the local promise and the shared flag, so it has to finish before the
        // block ends and the flag is reset.
        holder.join();
    }

    // A whole-store commit waits for the holder, and its snapshot includes the holder's write.
    {
        released = false;
        std::promise<void> locked;
        // Never fulfilled, so the holder keeps the mutex for its full 200 milliseconds while the
        // commit below tries to start.
        std::promise<void> never;
        std::thread holder(holdIdentity, &locked, never.get_future().share(), std::chrono::milliseconds(200),
                           QStringLiteral("id-3"));
        locked.get_future().wait();
        EXPECT_TRUE(broker_->removeProfile(QStringLiteral("B"), {}, {}));
        // True only if the commit waited: the flag is set while the mutex is still held, so a
        // commit that got the mutex afterwards must see it.
        EXPECT_TRUE(releasedAtSync);
        holder.join();
    }

    // The holder's last write, id-3, has to survive beside the removal of B. Finding an older
    // identity here would mean that the commit wrote back a stale snapshot.
    for (const StoreMap& after : {settingstest::cachedStoreMap(), settingstest::diskStoreMap(sandbox_)}) {
        EXPECT_EQ(after.value(QStringLiteral("License/installationId")), QStringLiteral("id-3"));
        EXPECT_FALSE(after.contains(QStringLiteral("Vantorel/Profiles/B/gain/value")));
    }
}

INSTANTIATE_TEST_SUITE_P(Stores, SettingsBrokerWriteTest,
                         ::testing::Values(StoreOpening::Fresh, StoreOpening::Reopened),
                         settingstest::storeOpeningName);

// QSettings::remove("a") would delete a/b as well, and this function exists to avoid that. The
// keys to go are matched exactly: "a" goes, "ab" stays, and "x" has no value of its own, so x/y is
// not affected.
TEST(SettingsStoreEditingTest, RemovingKeysKeepsWhatLiesBelowThem)
{
    SettingsStoreSandbox sandbox;
    const std::unique_ptr<QSettings> store = SettingsStoreSandbox::openStore();
    for (const char* key : {"a", "a/b", "A/c", "ab", "x/y"})
        store->setValue(QString::fromLatin1(key), QString::fromLatin1(key));

    // With nothing to remove, all five keys must still be there.
    removeKeysKeepingDescendants(*store, store->allKeys(), {});
    EXPECT_EQ(store->allKeys().size(), 5);

    removeKeysKeepingDescendants(*store, store->allKeys(), {QStringLiteral("a"), QStringLiteral("x")});
    EXPECT_EQ(settingstest::storeMap(*store),
              (StoreMap{{QStringLiteral("a/b"), QStringLiteral("a/b")},
                        {QStringLiteral("A/c"), QStringLiteral("A/c")},
                        {QStringLiteral("ab"), QStringLiteral("ab")},
                        {QStringLiteral("x/y"), QStringLiteral("x/y")}}));
}

// Preserving a path keeps its own value and everything below it, in any letter case, but only on
// whole segments: "Installation" goes although "InstallationReporting" is preserved. The value at
// "License" stays too, because it lies above a preserved key and QSettings::remove on it would
// delete that key as well.
TEST(SettingsStoreEditingTest, ClearingKeepsThePreservedKeysIgnoringCase)
{
    SettingsStoreSandbox sandbox;
    const std::unique_ptr<QSettings> store = SettingsStoreSandbox::openStore();
    for (const char* key : {"License/installationId", "license/other", "LICENSE/INSTALLATIONID/below", "License",
                            "InstallationReporting/a/b", "Installation", "Vantorel/Profiles/A/x", "top"})
        store->setValue(QString::fromLatin1(key), 1);

    clearExceptPreserved(*store, {QStringLiteral("license/installationid"), QStringLiteral("InstallationReporting")});
    QStringList kept = store->allKeys();
    // Sorted because the keys differ in case and the order from allKeys should not matter;
    // capitals sort first, so LICENSE comes before License.
    kept.sort();
    EXPECT_EQ(kept, (QStringList{QStringLiteral("InstallationReporting/a/b"),
                                 QStringLiteral("LICENSE/INSTALLATIONID/below"), QStringLiteral("License"),
                                 QStringLiteral("License/installationId")}));
    EXPECT_TRUE(store->fallbacksEnabled());
}

// Merge fills gaps and Replace starts over. In the merge, kept stays 1 although 10 is offered, the
// invalid and null entries count as gaps and become 11 and 12, and the new key is added as 13.
TEST(SettingsStoreEditingTest, WritingValuesIntoAGroup)
{
    SettingsStoreSandbox sandbox;
    const std::unique_ptr<QSettings> store = SettingsStoreSandbox::openStore();
    store->setValue(QStringLiteral("g/sub/kept"), 1);
    store->setValue(QStringLiteral("g/sub/nothing"), QVariant());
    store->setValue(QStringLiteral("g/sub/nulled"), QVariant::fromValue(nullptr));
    store->setValue(QStringLiteral("g/other"), 2);
    const QMap<QString, QVariant> values{{QStringLiteral("kept"), 10},
                                         {QStringLiteral("nothing"), 11},
                                         {QStringLiteral("nulled"), 12},
                                         {QStringLiteral("new"), 13}};

    // The target path is taken below the open group, so "sub" means g/sub, and the open group must
    // be the same afterwards.
    store->beginGroup(QStringLiteral("g"));
    writeValuesInto(*store, QStringLiteral("sub"), values, RestoreMode::Merge);
    EXPECT_EQ(store->group(), QStringLiteral("g"));
    store->endGroup();
    EXPECT_EQ(settingstest::storeMap(*store), (StoreMap{{QStringLiteral("g/other"), QStringLiteral("2")},
                                                         {QStringLiteral("g/sub/kept"), QStringLiteral("1")},
                                                         {QStringLiteral("g/sub/new"), QStringLiteral("13")},
                                                         {QStringLiteral("g/sub/nothing"), QStringLiteral("11")},
                                                         {QStringLiteral("g/sub/nulled"), QStringLiteral("12")}}));

    // A leftover that is not among the new values. Replace has to remove it along with the merged
    // keys under g/sub, while g/other lies outside the target and stays.
    store->setValue(QStringLiteral("g/sub/stale"), 3);
    writeValuesInto(*store, QStringLiteral("g/sub"), {{QStringLiteral("only"), 4}}, RestoreMode::Replace);
    EXPECT_EQ(settingstest::storeMap(*store), (StoreMap{{QStringLiteral("g/other"), QStringLiteral("2")},
                                                         {QStringLiteral("g/sub/only"), QStringLiteral("4")}}));
}

// Returns the keys that are also a group for some other key. "a" collides through A/b despite the
// case, and c/d through c/d/e/f although there is no key at c/d/e in between. "ab" and "a/b" share
// only letters, not a segment, so they do not collide.
TEST(SettingsStoreEditingTest, KeyGroupCollisionsIgnoreCase)
{
    EXPECT_EQ(keyGroupCollisions({QStringLiteral("a"), QStringLiteral("A/b"), QStringLiteral("c/d"),
                                  QStringLiteral("c/d/e/f"), QStringLiteral("x/y")}),
              (QSet<QString>{QStringLiteral("a"), QStringLiteral("c/d")}));
    EXPECT_TRUE(keyGroupCollisions({QStringLiteral("ab"), QStringLiteral("a/b")}).isEmpty());
}

} // namespace
