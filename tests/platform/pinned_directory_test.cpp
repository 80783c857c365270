/*
 * Checks platform::PinnedDirectory against real folders in a temporary tree. One test pins a chain
 * link by link, changes the disk underneath and compares the verdict of chainStillValid with
 * asking each pin; the other pins folders straight from their paths and checks which lists count
 * as a chain at all. Pins have to be taken before the change, as the verdict is about what
 * happened since.
 */
#include "platform/pinned_directory.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

using platform::PinnedDirectory;

// A chain root -> a -> a/b -> a/b/c under a temporary folder, checked in one walk the way a
// staging folder checks its whole chain: every pin must still stand where its path says.
TEST(PinnedDirectoryTest, AChainIsValidOnlyWhileEveryPinStandsAtItsPath)
{
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const QString base = QDir(temp.path()).canonicalPath();

    struct Case
    {
        const char* what;
        std::function<void(const QString& base)> change;
        bool valid;
    };
    const std::vector<Case> cases = {
        {"untouched", [](const QString&) {}, true},
        {"the middle folder renamed and another made under its name",
         [](const QString& base) {
             // Every path exists again afterwards, so existence alone can't tell the difference: b
             // and c were pinned as the folders that now stand under a/moved.
             EXPECT_TRUE(QDir().rename(base + "/a/b", base + "/a/moved"));
             EXPECT_TRUE(QDir().mkpath(base + "/a/b/c"));
         },
         false},
        {"the last folder removed", [](const QString& base) { EXPECT_TRUE(QDir(base + "/a/b/c").removeRecursively()); },
         false},
        {"the first folder swapped for a link to its copy",
         [](const QString& base) {
             EXPECT_TRUE(QDir().rename(base + "/a", base + "/a-moved"));
             // Through the link, a/b/c still leads to the very folders that were pinned; the chain
             // must fail all the same, because a itself is now a link.
             EXPECT_TRUE(QFile::link(base + "/a-moved", base + "/a"));
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears what an earlier case may have left: a as a folder, a as a link (which
        // QFile::remove unlinks), and a-moved. Results go unchecked, since in the first round none
        // of them exists.
        QDir(base + "/a").removeRecursively();
        QFile::remove(base + "/a");
        QDir(base + "/a-moved").removeRecursively();
        ASSERT_TRUE(QDir().mkpath(base + "/a/b/c"));
        const auto root = PinnedDirectory::pin(base);
        ASSERT_NE(root, nullptr);
        const auto a = root->pinChild("a");
        ASSERT_NE(a, nullptr);
        const auto b = a->pinChild("b");
        ASSERT_NE(b, nullptr);
        const auto cPin = b->pinChild("c");
        ASSERT_NE(cPin, nullptr);
        ASSERT_TRUE(PinnedDirectory::chainStillValid({root.get(), a.get(), b.get(), cPin.get()}));

        c.change(base);
        EXPECT_EQ(PinnedDirectory::chainStillValid({root.get(), a.get(), b.get(), cPin.get()}), c.valid);
        // The same verdict as asking each pin on its own.
        EXPECT_EQ(root->stillValid() && a->stillValid() && b->stillValid() && cPin->stillValid(), c.valid);
    }
}

TEST(PinnedDirectoryTest, APinOffTheLastOnesPathFailsTheChain)
{
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const QString base = QDir(temp.path()).canonicalPath();
    ASSERT_TRUE(QDir().mkpath(base + "/a/b"));
    ASSERT_TRUE(QDir().mkpath(base + "/other"));
    const auto other = PinnedDirectory::pin(base + "/other");
    const auto b = PinnedDirectory::pin(base + "/a/b");
    ASSERT_NE(other, nullptr);
    ASSERT_NE(b, nullptr);
    // Both folders stand untouched; the list fails because other is not on the path to a/b.
    EXPECT_FALSE(PinnedDirectory::chainStillValid({other.get(), b.get()}));
    EXPECT_FALSE(PinnedDirectory::chainStillValid({b.get(), other.get()})) << "out of order";
    // Neighbours in the list may be several levels apart. The unnamed pin of / lives until the
    // whole expression ends, so its raw pointer holds during the call.
    EXPECT_TRUE(PinnedDirectory::chainStillValid({PinnedDirectory::pin("/").get(), b.get()}));
}

} // namespace
