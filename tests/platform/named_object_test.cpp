// The rules every named object of the shared-memory folder follows, for shared memory and for
// events: what a crashed program left behind is never opened and is replaced, what another user
// put there or may write is refused, and a link planted at a name is never followed.

#include "platform/event.h"
#include "platform/named_object.h"
#include "platform/object_name.h"
#include "platform/shared_memory.h"

#include "support/unique_name.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using platform::ObjectCheck;
using platform::ObjectFault;

// Runs body in a child process that ends right after, so whatever it made outlives its maker.
// Unless reaped, the ended child stays a zombie until the returned process id is waited for.
pid_t inEndedProcess(const std::function<void()>& body, bool reaped = true)
{
    const pid_t child = ::fork();
    if (child == 0) {
        body();
        std::_Exit(0);
    }
    siginfo_t info{};
    ::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | (reaped ? 0 : WNOWAIT));
    return child;
}

std::string pathOf(const std::string& name)
{
    return platform::objectFilePath(name, "");
}

class NamedObjectTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        platform::SharedMemory::unlink(name);
        platform::Event::unlinkNamed(name);
        ::unlink(victim.c_str());
    }

    std::string name = uniqueObjectName("object");
    std::string victim = "/tmp/" + uniqueObjectName("victim");
};

TEST_F(NamedObjectTest, WhatAnEndedProcessMadeIsNeverOpenedAndIsReplaced)
{
    // A crashed program whose parent has not reaped it yet (a zombie) has ended all the same.
    for (const bool reaped : {true, false}) {
        SCOPED_TRACE(reaped ? "reaped" : "not reaped yet");
        const pid_t maker = inEndedProcess(
            [&] {
                platform::SharedMemory memory;
                platform::Event event;
                memory.create(name, 4096);
                event.createNamed(name + "-event", false, false);
            },
            reaped);

        platform::SharedMemory reader;
        ObjectCheck check;
        EXPECT_EQ(reader.open(name, false, platform::ObjectTrust::ownUser(), &check), ENOENT);
        EXPECT_EQ(check.fault, ObjectFault::MakerGone);
        platform::Event waiter;
        EXPECT_EQ(waiter.openNamed(name + "-event", platform::ObjectTrust::ownUser(), &check), ENOENT);
        EXPECT_EQ(check.fault, ObjectFault::MakerGone);

        platform::SharedMemory publisher;
        ASSERT_EQ(publisher.create(name, 4096), 0);
        EXPECT_EQ(reader.open(name, false), 0);
        platform::Event event;
        ASSERT_EQ(event.createNamed(name + "-event", false, false), 0);
        EXPECT_EQ(waiter.openNamed(name + "-event"), 0);
        platform::SharedMemory::unlink(name);
        platform::Event::unlinkNamed(name + "-event");
        if (!reaped)
            ::waitpid(maker, nullptr, 0);
    }
}

TEST_F(NamedObjectTest, OnlyTheExpectedMakerIsTrusted)
{
    platform::SharedMemory publisher;
    ASSERT_EQ(publisher.create(name, 4096), 0);
    platform::ObjectTrust trust = platform::ObjectTrust::ownUser();
    trust.maker = platform::currentProcessMaker();
    platform::SharedMemory reader;
    EXPECT_EQ(reader.open(name, false, trust), 0);

    ASSERT_EQ(platform::readProcessMaker(static_cast<uint32_t>(::getppid()), trust.maker), 0);
    ObjectCheck check;
    EXPECT_EQ(reader.open(name, false, trust, &check), EPERM);
    EXPECT_EQ(check.fault, ObjectFault::OtherMaker);
    EXPECT_EQ(check.maker, platform::currentProcessMaker());
    EXPECT_NE(check.describe(trust).find("not process " + std::to_string(::getppid())), std::string::npos);
}

TEST_F(NamedObjectTest, ObjectsOthersMayWriteOrOwnAreRefused)
{
    platform::SharedMemory publisher;
    ASSERT_EQ(publisher.create(name, 4096), 0);
    platform::Event event;
    ASSERT_EQ(event.createNamed(name + "-event", false, false), 0);

    struct Case
    {
        const char* what;
        std::string path;
        mode_t mode;
        uid_t owner;
        ObjectFault fault;
    };
    const uid_t me = ::geteuid();
    const Case cases[] = {
        {"group may write the mapping", pathOf(name), 0620, me, ObjectFault::WritableByOthers},
        {"anyone may write the mapping", pathOf(name), 0666, me, ObjectFault::WritableByOthers},
        {"another user's mapping", pathOf(name), 0600, me + 1, ObjectFault::WrongOwner},
        {"anyone may write the event", pathOf(name + "-event"), 0602, me, ObjectFault::WritableByOthers},
        {"the group may write the event", pathOf(name + "-event"), 0620, me, ObjectFault::WritableByOthers},
        {"another user's event", pathOf(name + "-event"), 0600, me + 1, ObjectFault::WrongOwner},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.owner != me && me != 0)
            continue; // giving a file away needs root
        ASSERT_EQ(::chmod(c.path.c_str(), c.mode), 0);
        ASSERT_EQ(::chown(c.path.c_str(), c.owner, static_cast<gid_t>(-1)), 0);
        ObjectCheck check;
        platform::SharedMemory reader;
        platform::Event waiter;
        const int error = c.path == pathOf(name)
            ? reader.open(name, false, platform::ObjectTrust::ownUser(), &check)
            : waiter.openNamed(name + "-event", platform::ObjectTrust::ownUser(), &check);
        EXPECT_EQ(error, platform::errorOf(c.fault));
        EXPECT_EQ(check.fault, c.fault);
        EXPECT_FALSE(check.describe(platform::ObjectTrust::ownUser()).empty());
        ASSERT_EQ(::chown(c.path.c_str(), me, static_cast<gid_t>(-1)), 0);
        ASSERT_EQ(::chmod(c.path.c_str(), 0600), 0);
    }
    platform::Event waiter;
    EXPECT_EQ(waiter.openNamed(name + "-event"), 0) << "sound again";
    platform::Event::unlinkNamed(name + "-event");
}

// An event is a word that a set writes: a link planted at its name must never make a set write
// someone's file, and what is no event of ours is refused.
TEST_F(NamedObjectTest, ALinkPlantedAtAnEventNameNeverTurnsASetIntoAWrite)
{
    std::ofstream(victim) << "precious";
    platform::Event publisher;
    ASSERT_EQ(publisher.createNamed(name, false, false), 0);
    ASSERT_EQ(::unlink(pathOf(name).c_str()), 0);
    ASSERT_EQ(::symlink(victim.c_str(), pathOf(name).c_str()), 0);

    platform::Event waiter;
    ObjectCheck check;
    EXPECT_EQ(waiter.openNamed(name, platform::ObjectTrust::ownUser(), &check), ELOOP);
    EXPECT_EQ(check.fault, ObjectFault::Link);
    EXPECT_FALSE(waiter.set());

    // A plain file there says nothing of its maker; a live mapping of ours is no event.
    ASSERT_EQ(::unlink(pathOf(name).c_str()), 0);
    std::ofstream(pathOf(name)) << std::string(8192, '\1');
    ASSERT_EQ(::chmod(pathOf(name).c_str(), 0600), 0);
    EXPECT_EQ(waiter.openNamed(name, platform::ObjectTrust::ownUser(), &check), ENOENT);
    EXPECT_EQ(check.fault, ObjectFault::NoMaker);
    ASSERT_EQ(::unlink(pathOf(name).c_str()), 0);
    platform::SharedMemory mapping;
    ASSERT_EQ(mapping.create(name, 4096), 0);
    EXPECT_EQ(waiter.openNamed(name), EINVAL);
    EXPECT_FALSE(waiter.isValid());
    std::string content;
    std::ifstream(victim) >> content;
    EXPECT_EQ(content, "precious");
}

TEST_F(NamedObjectTest, WhatIsNoObjectOfOursIsRefusedWithoutBlocking)
{
    // A FIFO at a mapping's name would block an open for reading; a file without a maker record
    // was not made by this layer; a link is not followed.
    ASSERT_EQ(::mkfifo(pathOf(name).c_str(), 0600), 0);
    platform::SharedMemory reader;
    ObjectCheck check;
    EXPECT_EQ(reader.open(name, false, platform::ObjectTrust::ownUser(), &check), EINVAL);
    EXPECT_EQ(check.fault, ObjectFault::WrongKind);

    ASSERT_EQ(::unlink(pathOf(name).c_str()), 0);
    std::ofstream(pathOf(name)) << std::string(8192, 'x');
    ASSERT_EQ(::chmod(pathOf(name).c_str(), 0600), 0);
    EXPECT_EQ(reader.open(name, false, platform::ObjectTrust::ownUser(), &check), ENOENT);
    EXPECT_EQ(check.fault, ObjectFault::NoMaker);

    ASSERT_EQ(::unlink(pathOf(name).c_str()), 0);
    std::ofstream(victim) << "precious";
    ASSERT_EQ(::symlink(victim.c_str(), pathOf(name).c_str()), 0);
    EXPECT_EQ(reader.open(name, true, platform::ObjectTrust::ownUser(), &check), ELOOP);
    EXPECT_EQ(check.fault, ObjectFault::Link);

    // Our own leftovers are replaced by a create.
    platform::SharedMemory publisher;
    EXPECT_EQ(publisher.create(name, 4096), 0);
    EXPECT_EQ(reader.open(name, false), 0);
}

TEST_F(NamedObjectTest, AnotherUsersNameIsNeverTakenOver)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving a file away needs root";
    std::ofstream(pathOf(name)) << "";
    ASSERT_EQ(::chown(pathOf(name).c_str(), 4242, 4242), 0);
    platform::SharedMemory publisher;
    ObjectCheck check;
    EXPECT_EQ(publisher.create(name, 4096, &check), EEXIST);
    EXPECT_EQ(check.fault, ObjectFault::WrongOwner);
    EXPECT_EQ(check.ownerUserId, 4242u);
    struct stat info {};
    ASSERT_EQ(::stat(pathOf(name).c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 4242u) << "left where it was";
}

TEST_F(NamedObjectTest, AReplacedNameIsNoticed)
{
    platform::SharedMemory first;
    ASSERT_EQ(first.create(name, 4096), 0);
    platform::SharedMemory reader;
    ASSERT_EQ(reader.open(name, false), 0);
    EXPECT_TRUE(reader.isStillNamed());

    ASSERT_EQ(platform::SharedMemory::unlink(name), 0);
    EXPECT_FALSE(reader.isStillNamed());
    platform::SharedMemory second;
    ASSERT_EQ(second.create(name, 4096), 0);
    EXPECT_FALSE(reader.isStillNamed()) << "another object under the same name";
}

TEST(ObjectMaker, TellsAProcessFromALaterOneWithItsId)
{
    const platform::ObjectMaker self = platform::currentProcessMaker();
    EXPECT_EQ(self.processId, static_cast<uint32_t>(::getpid()));
    EXPECT_TRUE(platform::isMakerRunning(self));
    platform::ObjectMaker later = self;
    ++later.startTime;
    EXPECT_FALSE(platform::isMakerRunning(later));
    platform::ObjectMaker none;
    EXPECT_FALSE(platform::isMakerRunning(none));
    EXPECT_EQ(platform::readProcessMaker(0, none), ESRCH);
}

} // namespace
