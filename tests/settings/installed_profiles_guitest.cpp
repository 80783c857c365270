/*
 * Runs the import of profile files from the installation folder as a program start would, and
 * checks what reaches the store. The tests write small JSON documents into that folder, run the
 * import through the controller, and then compare announcements, logged warnings, profiles and
 * recorded hashes. Those hashes carry state from one run to the next: they decide whether a file
 * is new, changed or already dealt with. Where an import must be refused, a snapshot of the store
 * from before the run has to match the one after it.
 */
#include "profiles_from_elsewhere_fixture.h"

#include "settings/installed_profiles.h"
#include "settings/store/settings_json.h"

#include <QCryptographicHash>
#include <QJsonDocument>

namespace settingstest {
namespace {

const QString kGainValue = kUndersteerGainKey + QStringLiteral("/props/value");
const QString kHashes = QLatin1String(kInstalledProfileHashesGroup);

// Declares no digest, so the importer falls back to the hash of the whole file. The five closing
// braces end the props, the control, its group, the payload and the document.
QByteArray gainDocument(double gain)
{
    return QByteArrayLiteral(R"({"version":1,"payload":{"FFB Settings":{"understeerGainDoubleSpinBox":{"props":{"value":)")
        + QByteArray::number(gain) + "}}}}}";
}

QString sha256Of(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// A document that declares the sha256 digest of its payload (correct or not).
QByteArray declaredDocument(double gain, bool correct)
{
    const QByteArray payload =
        R"({"FFB Settings":{"understeerGainDoubleSpinBox":{"props":{"value":)" + QByteArray::number(gain) + "}}}}";
    // The digest covers the payload after parsing and compact rewriting, not its text as typed, so
    // spacing in the file does not affect it.
    const QByteArray canonical =
        QJsonDocument::fromVariant(jsonValueToVariant(QJsonDocument::fromJson(payload).object()))
            .toJson(QJsonDocument::Compact);
    QString digest = sha256Of(canonical);
    // One extra byte gives a digest that is well formed but does not match the payload.
    if (!correct)
        digest = sha256Of(canonical + "x");
    // The upper case and the spaces around the digest are deliberate: a correct document must
    // still be accepted with them.
    return R"({"version":1,"hashAlg":"SHA256","contentHash":" )" + digest.toUpper().toLatin1() + R"( ","payload":)"
        + payload + "}";
}

class InstalledProfilesTest : public ProfilesFromElsewhereTest
{
protected:
    void install(const QString& fileName, const QByteArray& bytes) const
    {
        writeFile(installedFolder() + QLatin1Char('/') + fileName, bytes);
    }

    // Clears the records first, so that the announcements and warnings a test reads afterwards
    // belong to this run alone.
    void startUp()
    {
        clearRecords();
        controller_->runInstalledProfileImport();
    }

    StoreMap profile(const QString& name) const { return group(profileGroupOf(name)); }
};

TEST_P(InstalledProfilesTest, EachFileBecomesAProfileOnceAndAgainOnlyWhenItChanges)
{
    // The spaces around Street are trimmed from the profile name but still count in the file
    // order: a space sorts before R, so Street is announced ahead of Rally. The text file is
    // ignored although its content would be valid.
    start({});
    const QByteArray street = gainDocument(0.7);
    const QByteArray rally = declaredDocument(1.5, true);
    install(QStringLiteral(" Street .json"), street);
    install(QStringLiteral("Rally.json"), rally);
    install(QStringLiteral("notes.txt"), gainDocument(0.1));

    startUp();
    EXPECT_EQ(announced_, (std::vector<Announced>{{{profileGroupOf(QStringLiteral("Street"))}, 0},
                                                  {{profileGroupOf(QStringLiteral("Rally"))}, 0}}))
        << "in the order of the file names";
    EXPECT_TRUE(drainLoggedWarnings().isEmpty());
    EXPECT_EQ(profile(QStringLiteral("Street")), (StoreMap{{kGainValue, QStringLiteral("0.7")}}));
    EXPECT_EQ(profile(QStringLiteral("Rally")), (StoreMap{{kGainValue, QStringLiteral("1.5")}}));
    EXPECT_EQ(broker_->profileNames().size(), 2);
    // The declared digest is kept as declared, in lowercase; without one the file's own hash.
    EXPECT_EQ(group(kHashes), (StoreMap{{QStringLiteral("Street"), sha256Of(street)},
                                        {QStringLiteral("Rally"), declaredInstalledProfileHash(rally)}}));
    EXPECT_EQ(declaredInstalledProfileHash(rally).size(), 64);

    // The next start finds everything up to date.
    const StoreViews imported = storeViews(sandbox_);
    startUp();
    EXPECT_TRUE(announced_.empty());
    EXPECT_TRUE(drainLoggedWarnings().isEmpty());
    expectSameViews(storeViews(sandbox_), imported);

    // A profile the user deleted stays deleted while its file is unchanged...
    ASSERT_TRUE(broker_->removeProfile(QStringLiteral("Street"), {}, {}));
    // A missing profile alone does not bring an import back; the file has to differ from its
    // recorded hash.
    startUp();
    EXPECT_FALSE(broker_->profileNames().contains(QStringLiteral("Street")));
    EXPECT_TRUE(announced_.empty());

    // ...and a changed file replaces the profile, under the spelling the store keeps.
    ASSERT_TRUE(broker_->removeProfile(QStringLiteral("Rally"), {}, {}));
    // The profile now exists as rALLY while the hash is recorded under Rally. The update must go
    // into the existing spelling, and the hash must stay under the file's name, instead of a
    // second profile appearing.
    ASSERT_TRUE(broker_->saveValues(profileGroupOf(QStringLiteral("rALLY")), {{kGainValue, 1.0}},
                                    WidgetWriteIntent::PlainValues));
    install(QStringLiteral("Rally.json"), gainDocument(0.3));
    install(QStringLiteral(" Street .json"), gainDocument(0.9));
    startUp();
    EXPECT_EQ(announced_, (std::vector<Announced>{{{profileGroupOf(QStringLiteral("Street"))}, 0},
                                                  {{profileGroupOf(QStringLiteral("rALLY"))}, 0}}));
    EXPECT_EQ(broker_->profileNames(), (QStringList{QStringLiteral("Street"), QStringLiteral("rALLY")}));
    EXPECT_EQ(profile(QStringLiteral("rALLY")), (StoreMap{{kGainValue, QStringLiteral("0.3")}}));
    EXPECT_EQ(profile(QStringLiteral("Street")), (StoreMap{{kGainValue, QStringLiteral("0.9")}}));
    EXPECT_EQ(group(kHashes), (StoreMap{{QStringLiteral("Street"), sha256Of(gainDocument(0.9))},
                                        {QStringLiteral("Rally"), sha256Of(gainDocument(0.3))}}));
}

TEST_P(InstalledProfilesTest, FilesThatCannotBeImportedAreSkippedOneByOne)
{
    // The user's own street in other letter case, and Town, an installed profile that still holds
    // a released value.
    start({{profileGroupOf(QStringLiteral("sTREET/")) + kGainValue, 0.2},
           {profileGroupOf(QStringLiteral("Town/")) + kUndersteerGainReleased + QStringLiteral("/props/value"), 0.4},
           {kHashes + QStringLiteral("/Town"), QStringLiteral("old")}});
    ASSERT_TRUE(QDir().mkpath(outsideFolder()));
    writeFile(outsideFolder() + QStringLiteral("/Far.json"), gainDocument(0.6));
    ASSERT_TRUE(QFile::link(outsideFolder() + QStringLiteral("/Far.json"), installedFolder() + QStringLiteral("/Far.json")));
    // Without its extension this name is just two dots, which cannot serve as a profile key.
    install(QStringLiteral("...json"), gainDocument(0.1));
    install(QStringLiteral("Street.json"), gainDocument(0.7));
    install(QStringLiteral("Town.json"), gainDocument(0.8));
    install(QStringLiteral("Wrong.json"), declaredDocument(1.0, false));
    install(QStringLiteral("Empty.json"), R"({"version":1,"payload":{}})");

    // Comparing with this snapshot at the end also shows that no hash was recorded for a file that
    // was skipped or failed.
    const StoreViews before = storeViews(sandbox_);
    startUp();
    const QString folder = installedFolder();
    // One warning per file, in file name order, so a bad file does not stop those after it. Town
    // has a new hash, but its update waits because the released value is still in the profile.
    EXPECT_EQ(drainLoggedWarnings(),
              (QStringList{
                  QStringLiteral("Skipping bundled profile '...json': invalid profile key derived from filename"),
                  QStringLiteral("Failed to auto-import bundled profile 'Empty'"),
                  QStringLiteral("Skipping bundled profile outside its asset root: ") + folder + "/Far.json",
                  QStringLiteral("Skipping bundled profile 'Street': the user profile 'sTREET' already uses that name"),
                  QStringLiteral("Deferring bundled update for profile Town until its released tuning is carried"),
                  QStringLiteral("Failed to auto-import bundled profile 'Wrong'"),
              }));
    // Only the two files that got as far as the import itself are announced, with result 2 where a
    // successful import gives 0. Files skipped earlier leave just a warning.
    EXPECT_EQ(announced_, (std::vector<Announced>{{{profileGroupOf(QStringLiteral("Empty"))}, 2},
                                                  {{profileGroupOf(QStringLiteral("Wrong"))}, 2}}));
    expectSameViews(storeViews(sandbox_), before);
}

// Where file names keep letter case apart, the second spelling meets the profile the first made
// and leaves it to its own file.
TEST_P(InstalledProfilesTest, TwoFilesOfOneNameInOtherLetterCaseMakeOneProfile)
{
    start({});
    // Capital S sorts before small s, so this file is imported first and its 0.7 must survive the
    // 0.2 of the other.
    install(QStringLiteral("Street.json"), gainDocument(0.7));
    install(QStringLiteral("street.json"), gainDocument(0.2));
    startUp();
    EXPECT_EQ(broker_->profileNames(), QStringList{QStringLiteral("Street")});
    EXPECT_EQ(profile(QStringLiteral("Street")), (StoreMap{{kGainValue, QStringLiteral("0.7")}}));
    EXPECT_EQ(drainLoggedWarnings(),
              QStringList{QStringLiteral("Skipping bundled profile 'street': the user profile 'Street' already uses that name")});
}

TEST_P(InstalledProfilesTest, WithoutBoundWidgetsEveryImportIsRefused)
{
    // The empty list has to be passed explicitly, since leaving the argument out would bind the
    // panel's three controls.
    start({}, std::vector<QWidget*>{});
    install(QStringLiteral("Street.json"), gainDocument(0.7));
    const StoreViews before = storeViews(sandbox_);
    startUp();
    EXPECT_EQ(announced_, (std::vector<Announced>{{{profileGroupOf(QStringLiteral("Street"))}, 2}}));
    EXPECT_EQ(drainLoggedWarnings(), QStringList{QStringLiteral("Failed to auto-import bundled profile 'Street'")});
    expectSameViews(storeViews(sandbox_), before);
}

TEST_P(InstalledProfilesTest, AProfilesFolderThatLeadsOutOfTheInstallationIsNotRead)
{
    start({});
    ASSERT_TRUE(QDir().mkpath(outsideFolder()));
    writeFile(outsideFolder() + QStringLiteral("/Street.json"), gainDocument(0.7));
    // The fixture has already made a real folder at this path, and a link cannot be created over
    // it. Here the folder itself is the link, not a single file as with Far.json above.
    ASSERT_TRUE(QDir(installedFolder()).removeRecursively());
    ASSERT_TRUE(QFile::link(outsideFolder(), installedFolder()));
    startUp();
    EXPECT_TRUE(announced_.empty());
    EXPECT_TRUE(broker_->profileNames().isEmpty());

    // No broker, or no store behind it: nothing happens.
    importInstalledProfiles(nullptr, panel_.widgets(), panel_.options(), {installBase()}, {});
}

// Spaces and letter case are forgiven in both the algorithm name and the digest, and the digest
// comes back trimmed and in lowercase. Its length is not checked here: "ABC" gives "abc". Another
// algorithm, a blank or non-text digest, a missing field or a document that is no JSON object
// gives an empty string, not an error.
TEST(DeclaredInstalledProfileHash, ReadsOnlyADeclaredSha256)
{
    const struct
    {
        QByteArray bytes;
        QString expected;
    } cases[] = {
        {R"({"hashAlg":"sha256","contentHash":"ABC"})", QStringLiteral("abc")},
        {R"({"hashAlg":" Sha256 ","contentHash":" 0f "})", QStringLiteral("0f")},
        {R"({"hashAlg":"md5","contentHash":"abc"})", QString()},
        {R"({"hashAlg":"sha256","contentHash":"  "})", QString()},
        {R"({"hashAlg":"sha256","contentHash":1})", QString()},
        {R"({"contentHash":"abc"})", QString()},
        {R"(["sha256"])", QString()},
        {"not json", QString()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(declaredInstalledProfileHash(c.bytes), c.expected) << c.bytes.toStdString();
}

// Runs the fixture's tests twice, over a fresh store and over a reopened one, so the import has to
// behave alike in both.
INSTANTIATE_TEST_SUITE_P(StoreOpenings, InstalledProfilesTest,
                         ::testing::Values(StoreOpening::Fresh, StoreOpening::Reopened), storeOpeningName);

} // namespace
} // namespace settingstest
