/*
 * Exercises platform::SharedMemory with named objects: a publisher creates and maps one, a reader
 * opens it by name and maps it again, and the tests check what each side sees and when a create or
 * open is refused. Both sides run in this one process, so data passes through two separate
 * mappings.
 */
#include "platform/shared_memory.h"

#include "support/unique_name.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

namespace {

class SharedMemoryTest : public ::testing::Test
{
protected:
    // Runs after a failed ASSERT too, so a test that stops halfway still has its name unlinked.
    void TearDown() override { platform::SharedMemory::unlink(name); }

    std::string name = uniqueObjectName("map");
};

TEST_F(SharedMemoryTest, ReaderSeesWhatThePublisherWrites)
{
    platform::SharedMemory publisher;
    ASSERT_EQ(publisher.create(name, 8192), 0);
    platform::MappedView writable;
    ASSERT_EQ(publisher.map(8192, true, writable), 0);
    // Written 4096 bytes in, so the reader must have the later half of the 8192 bytes as well as
    // the start.
    std::memcpy(static_cast<char*>(writable.data()) + 4096, "game", 4);

    platform::SharedMemory reader;
    ASSERT_EQ(reader.open(name, false), 0);
    platform::MappedView view;
    ASSERT_EQ(reader.map(8192, false, view), 0);
    EXPECT_TRUE(reader.isRangeReadable(view));
    EXPECT_EQ(std::memcmp(static_cast<const char*>(view.data()) + 4096, "game", 4), 0);
}

TEST_F(SharedMemoryTest, MissingObjectIsNotFound)
{
    platform::SharedMemory reader;
    EXPECT_EQ(reader.open(name, false), ENOENT);
    EXPECT_FALSE(reader.isOpen());
}

TEST_F(SharedMemoryTest, ViewPastTheEndIsNotReadable)
{
    platform::SharedMemory publisher;
    ASSERT_EQ(publisher.create(name, 4096), 0);
    platform::SharedMemory reader;
    ASSERT_EQ(reader.open(name, false), 0);
    platform::MappedView wide;
    ASSERT_EQ(reader.map(8192, false, wide), 0); // POSIX maps it; its second page would fault
    EXPECT_FALSE(reader.isRangeReadable(wide));

    platform::MappedView fits;
    ASSERT_EQ(reader.map(4096, false, fits), 0);
    EXPECT_TRUE(reader.isRangeReadable(fits));
    // Shrinks the object under a live mapping. The view that was readable at 4096 bytes no longer
    // is at 100, so an earlier answer of isRangeReadable can't be kept.
    ASSERT_EQ(publisher.resize(100), 0);
    EXPECT_FALSE(reader.isRangeReadable(fits));
}

TEST_F(SharedMemoryTest, ALiveObjectIsNeverTakenOver)
{
    platform::SharedMemory first;
    ASSERT_EQ(first.create(name, 4096), 0);
    platform::MappedView old;
    ASSERT_EQ(first.map(4096, true, old), 0);
    static_cast<char*>(old.data())[0] = 'x';

    platform::SharedMemory second;
    platform::ObjectCheck check;
    // Refused even though the owner is this same process; check then carries the reason and the
    // maker of the existing object.
    EXPECT_EQ(second.create(name, 4096, &check), EBUSY);
    EXPECT_EQ(check.fault, platform::ObjectFault::OtherMaker);
    EXPECT_EQ(check.maker, platform::currentProcessMaker());
    EXPECT_TRUE(first.isStillNamed());

    platform::SharedMemory reader;
    ASSERT_EQ(reader.open(name, false), 0);
    platform::MappedView view;
    ASSERT_EQ(reader.map(4096, false, view), 0);
    // The refused create must leave the contents alone: the x written through the first mapping is
    // still there.
    EXPECT_EQ(static_cast<const char*>(view.data())[0], 'x');
}

TEST_F(SharedMemoryTest, NamesWithSeparatorsAreKeptApart)
{
    const std::string slashed = name + "/a";
    const std::string backslashed = name + "\\a";
    platform::SharedMemory one;
    platform::SharedMemory two;
    ASSERT_EQ(one.create(slashed, 4096), 0);
    // Were both separators turned into the same character, this create would meet the object above
    // and give EBUSY.
    ASSERT_EQ(two.create(backslashed, 4096), 0);
    platform::MappedView a;
    platform::MappedView b;
    ASSERT_EQ(one.map(4096, true, a), 0);
    ASSERT_EQ(two.map(4096, true, b), 0);
    static_cast<char*>(a.data())[0] = '1';
    EXPECT_EQ(static_cast<const char*>(b.data())[0], '\0');
    // TearDown unlinks only the plain name, so these two are removed here.
    platform::SharedMemory::unlink(slashed);
    platform::SharedMemory::unlink(backslashed);
}

} // namespace
