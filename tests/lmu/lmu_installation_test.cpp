/*
 * Exercises the ways an installation of the game is found and remembered. The first tests derive
 * one from a folder path with a fake file access, probe a folder on a fake Steam tree, and search
 * the libraries that tree lists. The ResolverTest cases then drive LMUInstallationResolver with
 * counting lambdas in place of real probes and lookups. Their counters tell a fresh attempt from a
 * remembered answer, which the returned value alone could not show.
 */
#include "lmu/lmu_installation.h"
#include "lmu/lmu_installation_resolver.h"

#include "support/fake_steam_tree.h"

#include <gtest/gtest.h>

#include <QSet>

namespace {

using vantorel::LMUInstallation;
using vantorel::LMUInstallationResolver;
using vantorel::LmuFolderChoice;
using vantorel::SteamGameDetector;

// Files and folders that exist, compared as given: case-blind only when asked.
SteamGameDetector::FileAccess fakeAccess(QSet<QString> folders, QSet<QString> files, bool caseBlind = false)
{
    // The exact branch is a hash lookup. The case-blind one has to walk the set, because QSet
    // hashes the text as given and would miss an entry spelled in another letter case.
    const auto has = [caseBlind](const QSet<QString>& set, const QString& path) {
        if (!caseBlind)
            return set.contains(path);
        return std::any_of(set.begin(), set.end(), [&](const QString& entry) { return entry.compare(path, Qt::CaseInsensitive) == 0; });
    };
    // Filled by position: the first function returns an empty string for any argument, the second
    // answers for folders and the third for files. The sets and the matcher are captured by value,
    // so the result stays usable after the arguments are gone.
    return {[](const QString&) { return QString(); },
            [folders, has](const QString& path) { return has(folders, path); },
            [files, has](const QString& path) { return has(files, path); }};
}

TEST(LmuInstallationFromFolder, NeedsALibraryGameFolderThatExistsBesideTheManifest)
{
    const QString game = "/lib/steamapps/common/Le Mans Ultimate";
    const QString manifest = "/lib/steamapps/appmanifest_2399420.acf";
    const auto access = fakeAccess({game}, {manifest});
    // The player folder is expected from the path text alone: the fake access does not list it, so
    // success must not depend on its existence.
    const LMUInstallation expected{game, game + "/UserData/player", true};

    EXPECT_EQ(vantorel::lmuInstallationFromFolder(game, access), expected);
    // The fake compares plain text, so this passes only if the doubled slash, the dot and the
    // trailing slash are removed before the folder is looked up.
    EXPECT_EQ(vantorel::lmuInstallationFromFolder("/lib/steamapps//common/./Le Mans Ultimate/", access), expected);
    EXPECT_FALSE(vantorel::lmuInstallationFromFolder(game, fakeAccess({game}, {})));         // no manifest
    EXPECT_FALSE(vantorel::lmuInstallationFromFolder(game, fakeAccess({}, {manifest})));     // no folder
    EXPECT_FALSE(vantorel::lmuInstallationFromFolder("/lib/steamapps/common/Other", fakeAccess({"/lib/steamapps/common/Other"}, {manifest})));
    // A null text, a text with an embedded NUL, a drive path and a relative path. The length 6 is
    // given explicitly because fromLatin1 would otherwise stop at the NUL and yield plain "/lib".
    for (const QString& refused : {QString(), QString::fromLatin1("/lib\0x", 6), QString("C:/lib/steamapps/common/Le Mans Ultimate"),
                                   QString("lib/steamapps/common/Le Mans Ultimate")})
        EXPECT_FALSE(vantorel::lmuInstallationFromFolder(refused, access)) << refused.toStdString();

    // The ending matches in any letter case; whether the folder exists is the file system's call.
    const QString otherCase = "/lib/STEAMAPPS/common/le mans ultimate";
    // Same path, two file systems: the exact one does not hold this spelling, the case-blind one
    // does.
    EXPECT_FALSE(vantorel::lmuInstallationFromFolder(otherCase, access));
    const auto found = vantorel::lmuInstallationFromFolder(otherCase, fakeAccess({game}, {manifest}, true));
    ASSERT_TRUE(found);
    // The result keeps the caller's spelling, not the one the fake file system lists.
    EXPECT_EQ(found->gameFolder, otherCase);
}

TEST(LmuGameFolderProbe, NeedsTheExecutable)
{
    FakeSteamTree tree;
    const auto found = vantorel::probeLmuGameFolder(tree.gameFolder() + "/");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->gameFolder, tree.gameFolder());
    EXPECT_EQ(found->playerFolder, tree.playerFolder());
    // An existing folder is not enough: the player folder is there but is not a game folder.
    EXPECT_FALSE(vantorel::probeLmuGameFolder(tree.playerFolder()));
    EXPECT_FALSE(vantorel::probeLmuGameFolder(""));
    EXPECT_FALSE(vantorel::probeLmuGameFolder("Steam/steamapps/common/Le Mans Ultimate"));
}

TEST(LmuSteamLookup, FindsTheFirstLibraryHoldingTheGame)
{
    FakeSteamTree tree;
    const QString second = tree.addLibraryWithGame("Second");
    // Without its manifest the tree's own library no longer counts, so the lookup has to go on to
    // the second one.
    ASSERT_TRUE(QFile::remove(tree.manifestPath()));
    FakeSteamTree::writeFile(tree.libraryListPath(), FakeSteamTree::libraryList({second}));
    const auto locator = SteamGameDetector::libraryLocator(SteamGameDetector::LibraryPathMatch::CaseInsensitive, tree.registry());
    const auto found = vantorel::lmuInstallationFromSteam(locator);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->gameFolder, FakeSteamTree::libraryGameFolder(second));
    // The same locator is used again, so the lookup has to read the disk anew rather than repeat
    // its earlier answer.
    ASSERT_TRUE(QFile::remove(FakeSteamTree::libraryManifestPath(second)));
    EXPECT_FALSE(vantorel::lmuInstallationFromSteam(locator));
}

// Counts the probes and the lookups a resolver makes.
class ResolverTest : public ::testing::Test
{
protected:
    // The two probes differ in which folder they accept and which counter they raise, so a test
    // can see which one ran. Both capture the fixture, so the resolver must not outlive it.
    LMUInstallationResolver makeResolver(QString remembered)
    {
        return LMUInstallationResolver(
            std::move(remembered),
            [this](const QString& folder) -> std::optional<LMUInstallation> {
                ++steamProbes;
                return folder == steamFolder ? std::optional(vantorel::makeLmuInstallation(folder)) : std::nullopt;
            },
            [this](const QString& folder) -> std::optional<LMUInstallation> {
                ++gameProbes;
                return folder == chosenFolder ? std::optional(vantorel::makeLmuInstallation(folder)) : std::nullopt;
            });
    }

    // The returned function reads lookupFolder when it runs, so a test can change the outcome
    // between two resolves.
    LMUInstallationResolver::SteamLookup lookup()
    {
        return [this]() -> std::optional<LMUInstallation> {
            ++lookups;
            return lookupFolder.isEmpty() ? std::nullopt : std::optional(vantorel::makeLmuInstallation(lookupFolder));
        };
    }

    QString steamFolder = "/steam/steamapps/common/Le Mans Ultimate";
    QString chosenFolder = "/games/LMU";
    // Empty means that the lookup finds nothing.
    QString lookupFolder;
    int steamProbes = 0;
    int gameProbes = 0;
    int lookups = 0;
};

TEST_F(ResolverTest, AFailureIsRememberedUntilTheGenerationGrowsOrTheChoiceChanges)
{
    LMUInstallationResolver resolver = makeResolver(QString());
    const LmuFolderChoice missing{LmuFolderChoice::kChosenFolder, "/games/missing"};
    EXPECT_FALSE(resolver.resolve(lookup(), 1, missing));
    EXPECT_FALSE(resolver.resolve(lookup(), 1, missing));
    // An older generation does not count as growth: after the failure at 1, neither 1 nor 0 probes
    // again, while 2 does.
    EXPECT_FALSE(resolver.resolve(lookup(), 0, missing));
    EXPECT_EQ(gameProbes, 1);
    EXPECT_FALSE(resolver.resolve(lookup(), 2, missing));
    EXPECT_EQ(gameProbes, 2);

    // Another text resets the mark; an empty or relative one is never probed but still remembered.
    EXPECT_TRUE(resolver.resolve(lookup(), 2, {LmuFolderChoice::kChosenFolder, chosenFolder}));
    EXPECT_EQ(gameProbes, 3);
    for (const QString& text : {QString(), QString("games/LMU")}) {
        EXPECT_FALSE(resolver.resolve(lookup(), 2, {LmuFolderChoice::kChosenFolder, text}));
        EXPECT_FALSE(resolver.resolve(lookup(), 2, {LmuFolderChoice::kChosenFolder, text}));
    }
    // Still 3 after four more resolves, two for each text.
    EXPECT_EQ(gameProbes, 3);

    // So does another kind: automatic with nothing to find fails once, then costs nothing.
    EXPECT_FALSE(resolver.resolve(lookup(), 2, {}));
    EXPECT_FALSE(resolver.resolve(lookup(), 2, {}));
    EXPECT_EQ(lookups, 1);
    EXPECT_EQ(steamProbes, 0); // nothing remembered to probe
}

TEST_F(ResolverTest, AutomaticReplacesAStaleRememberedFolderByTheLookup)
{
    LMUInstallationResolver resolver = makeResolver("/old/steamapps/common/Le Mans Ultimate");
    lookupFolder = steamFolder;
    const auto found = resolver.resolve(lookup(), 1, {});
    ASSERT_TRUE(found);
    EXPECT_EQ(found->gameFolder, steamFolder);
    EXPECT_EQ(resolver.rememberedFolder(), steamFolder);
    EXPECT_EQ(lookups, 1);

    // The remembered folder now passes its probe, so no lookup runs.
    lookupFolder.clear();
    EXPECT_TRUE(resolver.resolve(lookup(), 1, {}));
    EXPECT_EQ(lookups, 1);
    // One probe for the stale folder and one for its replacement in the second resolve, so the
    // lookup's own result was taken without a probe.
    EXPECT_EQ(steamProbes, 2);

    // An invalid installation is not accepted from a probe.
    LMUInstallationResolver invalid("/x", [](const QString&) { return std::optional(LMUInstallation{"/x", "/x/p", false}); }, {});
    // The game probe and the lookup are empty functions here, so the first probe is the one source
    // that could have given a result.
    EXPECT_FALSE(invalid.resolve({}, 1, {}));
}

} // namespace
