/*
 * Checks that the broker's reads answer from the user's own settings file, even where QSettings
 * itself would show a key from an organisation-wide or system file. The parameterised fixture
 * writes all four files, seeds typed values over the user's file, then opens the store and puts a
 * broker on it. Each of its tests runs twice, with the store opened fresh or reopened, because
 * values come back typed in one case and as text in the other. The plain tests at the end cover a
 * broker with no store, or with one destroyed under it.
 */
#include "settings/store/settings_broker.h"

#include "settings_store_fixture.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <memory>

namespace {

using settingstest::SettingsStoreSandbox;
using settingstest::StoreOpening;

// The base group of the broker under test; profiles lie under Vantorel/Profiles and the factory
// layer under Vantorel/Factory.
const QString kBase = QStringLiteral("Vantorel");

// The store as a hand-written file: two profiles that differ only in case, a factory layer, a
// top-level group outside the base group, and null values. In Qt's INI format "\" separates the
// levels of a key and "%25" stands for "%".
const QByteArray kUserFile = R"([Runtime]
LastProfile=A

[Vantorel]
Factory\gain\value=50
Profiles\A\gain\value=7
Profiles\A\gain\props\objectName=gain
Profiles\A\eq\Bands\Gain=0
Profiles\A\nothing=@Invalid()
Profiles\a\gain\value=8
Profiles\a\nulled=@Variant(\0\0\0\x94)
Profiles\Hidden%252FName\x=1
)";

// Keys a fallback would show: the organisation-wide file and the system scope.
const QByteArray kOrganisationFile = R"([Vantorel]
Profiles\OrgOnly\gain\value=9
Profiles\A\orgKey=1
Factory\orgKey=1

[Runtime]
OrgOnly=1

[OrgFactory]
Factory\gain\value=1
)";

// Uses names of its own, so that a leak from the system file can be told from one out of the
// organisation file.
const QByteArray kSystemFile = R"([Vantorel]
Profiles\SystemOnly\gain\value=9
Profiles\A\systemKey=1

[SystemFactory]
Factory\gain\value=1
)";

// Members are destroyed in reverse order: the broker first, then the store it points to, then the
// sandbox with the files. Keep the declarations in this order.
class SettingsBrokerReadTest : public ::testing::TestWithParam<StoreOpening>
{
protected:
    // The files must be on disk before a QSettings object loads them. Seeding comes after that, so
    // its list 1.5, 2 replaces the 0 that the user's file gives for eq/Bands/Gain.
    void SetUp() override
    {
        SettingsStoreSandbox::writeFile(sandbox_.userFilePath(), kUserFile);
        SettingsStoreSandbox::writeFile(sandbox_.organisationFilePath(), kOrganisationFile);
        SettingsStoreSandbox::writeFile(sandbox_.systemFilePath(), kSystemFile);
        SettingsStoreSandbox::writeFile(sandbox_.systemOrganisationFilePath(), kOrganisationFile);
        // Written typed by this process: read back typed from Qt's cache, or as text once reopened.
        SettingsStoreSandbox::seed({{QStringLiteral("Vantorel/Profiles/A/gain/value"), 7},
                                    {QStringLiteral("Vantorel/Profiles/A/eq/Bands/Gain"), QVariantList{1.5, 2}}});
        store_ = sandbox_.open(GetParam());
        broker_ = std::make_unique<SettingsBroker>(store_.get(), kBase, nullptr);
    }

    bool fresh() const { return GetParam() == StoreOpening::Fresh; }

    SettingsStoreSandbox sandbox_;
    std::unique_ptr<QSettings> store_;
    std::unique_ptr<SettingsBroker> broker_;
};

TEST_P(SettingsBrokerReadTest, ValueReadsTheUsersOwnFileOnly)
{
    const QVariant gain = broker_->value(QStringLiteral("Vantorel/Profiles/A/gain/value"), -1);
    EXPECT_EQ(gain, fresh() ? QVariant(7) : QVariant(QStringLiteral("7")));
    EXPECT_EQ(broker_->value(QStringLiteral("Runtime/LastProfile")), QVariant(QStringLiteral("A")));

    for (const char* fallbackOnly : {"Runtime/OrgOnly", "Vantorel/Profiles/A/orgKey", "Vantorel/Profiles/A/systemKey"}) {
        SCOPED_TRACE(fallbackOnly);
        const QString key = QString::fromLatin1(fallbackOnly);
        // Guards the test itself: without a fallback that really supplies the key, getting the
        // default back would prove nothing.
        ASSERT_TRUE(store_->contains(key)) << "the store's fallbacks do show it";
        EXPECT_EQ(broker_->value(key, QStringLiteral("default")), QVariant(QStringLiteral("default")));
    }
    EXPECT_TRUE(store_->fallbacksEnabled()) << "the read puts the setting back";

    // The broker has to restore the switch to what it found, not simply turn it on, so the case
    // that starts with fallbacks off is checked too.
    store_->setFallbacksEnabled(false);
    EXPECT_EQ(broker_->value(QStringLiteral("Runtime/OrgOnly"), 0), QVariant(0));
    EXPECT_FALSE(store_->fallbacksEnabled()) << "a store without fallbacks stays so";
}

TEST_P(SettingsBrokerReadTest, ReadGroupLeavesOutFallbacksAndNullValues)
{
    // The group holds four keys of the user's own. The key "nothing" is dropped for its invalid
    // value, and orgKey and systemKey are dropped because only fallback files hold them, which
    // leaves three.
    const QMap<QString, QVariant> values = broker_->readGroup(QStringLiteral("Vantorel/Profiles/A"));
    EXPECT_EQ(values.keys(),
              (QStringList{QStringLiteral("eq/Bands/Gain"), QStringLiteral("gain/props/objectName"),
                           QStringLiteral("gain/value")}));
    EXPECT_EQ(values.value(QStringLiteral("gain/value")), fresh() ? QVariant(7) : QVariant(QStringLiteral("7")));
    const QVariant bands = values.value(QStringLiteral("eq/Bands/Gain"));
    if (fresh()) {
        EXPECT_EQ(bands, QVariant(QVariantList{1.5, 2}));
    } else {
        // Once reopened, the list has been through the INI text, where 1.5 and 2 are just
        // comma-separated items, so the number types are lost and strings come back.
        EXPECT_EQ(bands.typeId(), QMetaType::QStringList);
        EXPECT_EQ(bands.toStringList(), (QStringList{QStringLiteral("1.5"), QStringLiteral("2")}));
    }

    EXPECT_EQ(broker_->readGroup(QStringLiteral("Vantorel/Profiles/a")).keys(),
              QStringList{QStringLiteral("gain/value")})
        << "a std::nullptr_t value is left out";
    EXPECT_TRUE(store_->fallbacksEnabled());
}

// The refused paths are empty, or have an empty segment in the middle, at the start or at the end,
// or a "." segment. The last check reads a valid group, so the empty results cannot come from an
// empty store.
TEST_P(SettingsBrokerReadTest, ReadGroupRefusesAnInvalidGroupPath)
{
    for (const char* group : {"", "Vantorel//Profiles", "/Vantorel", "Vantorel/Profiles/", "Vantorel/./Profiles"}) {
        SCOPED_TRACE(group);
        EXPECT_TRUE(broker_->readGroup(QString::fromLatin1(group)).isEmpty());
    }
    EXPECT_FALSE(broker_->readGroup(QStringLiteral("Vantorel")).isEmpty());
}

TEST_P(SettingsBrokerReadTest, ProfileNamesAreCaseSensitiveAndOwnOnly)
{
    // Sorted by character code, so capitals come before "a", and A and a count as two profiles.
    // The name keeps its literal %2F, and OrgOnly and SystemOnly are missing because they live in
    // fallback files.
    EXPECT_EQ(broker_->profileNames(),
              (QStringList{QStringLiteral("A"), QStringLiteral("Hidden%2FName"), QStringLiteral("a")}));
    EXPECT_TRUE(store_->fallbacksEnabled());
}

TEST_P(SettingsBrokerReadTest, FactoryCaptureNeedsAChildOfTheFactoryGroup)
{
    EXPECT_TRUE(broker_->hasFactoryCapture());
    // The Runtime group exists but has no Factory group below it, so the base group alone is not
    // enough for a capture.
    SettingsBroker other(store_.get(), QStringLiteral("Runtime"), nullptr);
    EXPECT_FALSE(other.hasFactoryCapture());

    // A factory layer that only a fallback holds is not this user's capture.
    for (const char* base : {"OrgFactory", "SystemFactory"}) {
        SCOPED_TRACE(base);
        const SettingsBroker fallbackOnly(store_.get(), QString::fromLatin1(base), nullptr);
        ASSERT_TRUE(store_->contains(fallbackOnly.factoryGroup() + QStringLiteral("/gain/value")))
            << "the store's fallbacks do show it";
        EXPECT_FALSE(fallbackOnly.hasFactoryCapture());
        EXPECT_TRUE(store_->fallbacksEnabled()) << "the read puts the setting back";
    }
}

// The result is a pair: the released prefixes, then the global prefixes, under which the profile
// holds a usable value. Matching ignores case, but a prefix is returned as the options spell it:
// "Eq" is found through eq/Bands/Gain, and "GAIN/Value" through gain/value.
TEST_P(SettingsBrokerReadTest, ProfilePrefixesWithValues)
{
    SettingsOptions options;
    options.releasedGroups = {{QStringLiteral("Eq"), QStringLiteral("FFB Settings/eqWidget")},
                              {QStringLiteral("Missing"), QStringLiteral("FFB Settings/missing")},
                              {QStringLiteral("nothing"), QStringLiteral("FFB Settings/nothing")}};
    options.globalKeyPrefixes = {QStringLiteral("GAIN/Value"), QStringLiteral("orgKey")};

    const auto [released, global] = broker_->profilePrefixesWithValues(QStringLiteral("A"), options, QString());
    EXPECT_EQ(released, QStringList{QStringLiteral("Eq")}) << "an invalid value does not count";
    EXPECT_EQ(global, QStringList{QStringLiteral("GAIN/Value")}) << "fallback keys do not count";
    EXPECT_TRUE(store_->fallbacksEnabled());

    // The sub-path narrows the search and ignores case as well: "EQ" still reaches eq/Bands/Gain,
    // while gain/value lies outside it, so no global prefix is left.
    const auto underSubPath = broker_->profilePrefixesWithValues(QStringLiteral("A"), options, QStringLiteral("EQ"));
    EXPECT_EQ(underSubPath.first, QStringList{QStringLiteral("Eq")});
    EXPECT_TRUE(underSubPath.second.isEmpty());

    options.releasedGroups = {{QStringLiteral("nulled"), QStringLiteral("x")}};
    options.globalKeyPrefixes.clear();
    EXPECT_TRUE(broker_->profilePrefixesWithValues(QStringLiteral("a"), options, QString()).first.isEmpty())
        << "a std::nullptr_t value does not count";

    // Only the profile Hidden%2FName has a key x. If "Hidden/Name" were escaped on the way in, it
    // would find that profile, so the empty result shows that callers must pass the name as it is
    // stored.
    options.releasedGroups = {{QStringLiteral("x"), QStringLiteral("x")}};
    for (const char* name : {"Hidden/Name", "", " A", "a/b"}) {
        SCOPED_TRACE(name);
        const auto none = broker_->profilePrefixesWithValues(QString::fromLatin1(name), options, QString());
        EXPECT_TRUE(none.first.isEmpty() && none.second.isEmpty());
    }
    EXPECT_EQ(broker_->profilePrefixesWithValues(QStringLiteral("Hidden%2FName"), options, QString()).first,
              QStringList{QStringLiteral("x")});
    EXPECT_TRUE(broker_->profilePrefixesWithValues(QStringLiteral("A"), SettingsOptions(), QString()).first.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(BothOpenings, SettingsBrokerReadTest,
                         ::testing::Values(StoreOpening::Fresh, StoreOpening::Reopened),
                         settingstest::storeOpeningName);

// The names are joined with "/" as they are, so "a/b" becomes two levels of the key; a caller has
// to check a profile name first. None of this needs a store, hence the null pointer.
TEST(SettingsBroker, GroupNamesAreNeitherEscapedNorValidated)
{
    SettingsBroker broker(nullptr, QStringLiteral("App"), nullptr);
    EXPECT_EQ(broker.profilesGroup(), QStringLiteral("App/Profiles"));
    EXPECT_EQ(broker.factoryGroup(), QStringLiteral("App/Factory"));
    EXPECT_EQ(broker.profileGroup(QStringLiteral("a/b")), QStringLiteral("App/Profiles/a/b"));
    EXPECT_EQ(broker.profileVersion(), 1);
    EXPECT_TRUE(broker.reservedGroups().isEmpty());
    EXPECT_EQ(broker.settingsMutex(), nullptr);
}

// The broker does not own the store and has to notice when it goes away. The two assertions before
// the reset show that there was something to read, so the empty answers afterwards come from the
// missing store alone.
TEST(SettingsBroker, EveryReadOfADestroyedStoreGivesItsEmptyResult)
{
    SettingsStoreSandbox sandbox;
    SettingsStoreSandbox::seed({{QStringLiteral("Vantorel/Factory/gain/value"), 1},
                                {QStringLiteral("Vantorel/Profiles/A/Eq/x"), 1}});
    auto store = SettingsStoreSandbox::openStore();
    SettingsBroker broker(store.get(), kBase, nullptr);
    ASSERT_TRUE(broker.hasFactoryCapture());
    ASSERT_EQ(broker.profileNames(), QStringList{QStringLiteral("A")});

    store.reset();
    EXPECT_EQ(broker.store(), nullptr);
    // The stored value was 1; the default of 5 is all that a read can return now.
    EXPECT_EQ(broker.value(QStringLiteral("Vantorel/Factory/gain/value"), 5), QVariant(5));
    EXPECT_TRUE(broker.readGroup(QStringLiteral("Vantorel")).isEmpty());
    EXPECT_TRUE(broker.profileNames().isEmpty());
    EXPECT_FALSE(broker.hasFactoryCapture());
    SettingsOptions options;
    options.releasedGroups = {{QStringLiteral("Eq"), QStringLiteral("x")}};
    EXPECT_TRUE(broker.profilePrefixesWithValues(QStringLiteral("A"), options, QString()).first.isEmpty());
}

// The broker keeps only the address of the mutex, so the mutex must outlive it, as the declaration
// order here ensures. A second call replaces both the groups and the mutex rather than adding to
// them.
TEST(SettingsBroker, ConfigurationIsKept)
{
    std::mutex mutex;
    SettingsBroker broker(nullptr, kBase, nullptr);
    broker.setReservedGroups({QStringLiteral("InstallationReporting"), QStringLiteral("License/installationId")},
                             &mutex);
    EXPECT_EQ(broker.reservedGroups(),
              (QStringList{QStringLiteral("InstallationReporting"), QStringLiteral("License/installationId")}));
    EXPECT_EQ(broker.settingsMutex(), &mutex);
    broker.setReservedGroups({}, nullptr);
    EXPECT_EQ(broker.settingsMutex(), nullptr);
}

} // namespace
