/*
 * Checks which Steam folder readSteamRegistryValues finds for a given home. A table of layouts
 * drives one parameterized test: each row says which links and folders to build in a temporary
 * tree and which path must come back as the first value, the other two staying empty. A separate
 * test covers a dangling link and a relative home.
 */
#include "platform/steam_registry.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

struct HomeLayout
{
    const char* name;
    bool rootLink;
    bool steamLink;
    bool xdgFolder;
    bool xdgVariableSet;
    const char* expected; // relative to the temporary folder; empty for none
};

class SteamRegistryTest : public ::testing::TestWithParam<HomeLayout>
{
};

TEST_P(SteamRegistryTest, TheFirstFolderOfTheHomeLayoutIsValueOne)
{
    const HomeLayout& layout = GetParam();
    QTemporaryDir dir;
    const QString root = dir.path();
    const QString home = root + "/home";
    ASSERT_TRUE(QDir().mkpath(home + "/.steam"));
    // Both targets are made for every row, so only the links decide; the row None shows that an
    // unlinked folder is not found.
    ASSERT_TRUE(QDir().mkpath(root + "/ByRoot"));
    ASSERT_TRUE(QDir().mkpath(root + "/BySteam"));
    if (layout.rootLink) {
        ASSERT_TRUE(QFile::link(root + "/ByRoot", home + "/.steam/root"));
    }
    if (layout.steamLink) {
        ASSERT_TRUE(QFile::link(root + "/BySteam", home + "/.steam/steam"));
    }
    const QString xdg = layout.xdgVariableSet ? root + "/data" : QString();
    if (layout.xdgFolder) {
        ASSERT_TRUE(QDir().mkpath((layout.xdgVariableSet ? xdg : home + "/.local/share") + "/Steam"));
    }

    const platform::SteamRegistryValues values = platform::readSteamRegistryValues(home, xdg);
    // Links come back resolved: RootLinkWins expects /ByRoot itself, not home/.steam/root. The
    // root is made canonical to match, and a row with no expected path compares against an empty
    // string.
    const QString expected = *layout.expected ? QDir(root).canonicalPath() + layout.expected : QString();
    EXPECT_EQ(values[0], expected);
    EXPECT_TRUE(values[1].isEmpty());
    EXPECT_TRUE(values[2].isEmpty());
}

// The first three rows take away one candidate at a time, which fixes the order: root link, steam
// link, data folder.
INSTANTIATE_TEST_SUITE_P(Layouts, SteamRegistryTest,
                         ::testing::Values(HomeLayout{"RootLinkWins", true, true, true, false, "/ByRoot"},
                                           HomeLayout{"SteamLink", false, true, true, false, "/BySteam"},
                                           HomeLayout{"DefaultDataFolder", false, false, true, false, "/home/.local/share/Steam"},
                                           HomeLayout{"DataHomeVariable", false, false, true, true, "/data/Steam"},
                                           HomeLayout{"None", false, false, false, false, ""}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SteamRegistry, ADanglingLinkOrARelativeHomeGivesNothing)
{
    QTemporaryDir dir;
    const QString home = dir.path() + "/home";
    ASSERT_TRUE(QDir().mkpath(home + "/.steam"));
    // The target is never made, and no other candidate exists that could be found instead.
    ASSERT_TRUE(QFile::link(dir.path() + "/gone", home + "/.steam/root"));
    EXPECT_TRUE(platform::readSteamRegistryValues(home, QString())[0].isEmpty());
    EXPECT_TRUE(platform::readSteamRegistryValues("home", QString())[0].isEmpty());
}

} // namespace
