/*
 * Checks a named mutex that is kept as locked files in a shared folder, one file per holder, and
 * counts as held while some holder lives. The tests create holders, then look at the files, their
 * modes and their locks directly. Others plant files as a different user, watch the folder for
 * names that appear, or let a holder process die. Each test works under a name of its own, whose
 * files are removed at the end.
 */
#include "platform/named_mutex.h"

#include "platform/object_name.h"
#include "support/other_user.h"
#include "support/unique_name.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A name of the test's own; at the end its holder files and whatever the test planted go.
class MutexName
{
public:
    explicit MutexName(const char* stem)
        : name_("Global\\" + uniqueObjectName(stem))
    {
    }
    // Tests declare the name before their handles, so this runs after the handles are destroyed.
    // Errors are ignored because a planted path may never have been created. A path that unlink
    // refuses may be a folder, so rmdir is tried next.
    ~MutexName()
    {
        for (const std::string& path : platform::namedMutexFiles(name_))
            ::unlink(path.c_str());
        for (const std::string& path : planted_) {
            if (::unlink(path.c_str()) != 0)
                ::rmdir(path.c_str());
        }
    }
    const std::string& name() const { return name_; }
    // The one file name that a copy of the program once used for the whole name.
    std::string fixedPath() { return plant(platform::objectFilePath(name_, ".mutex")); }
    // A name that looks like a holder's file.
    std::string holderLookalike(char digit)
    {
        // The digit is repeated 32 times between the name and the suffix: 'a' gives a dot,
        // thirty-two a's and ".mutex".
        return plant(platform::objectFilePath(name_, "." + std::string(32, digit) + ".mutex"));
    }

private:
    // Creates nothing: it records the path first, so the destructor removes the entry whoever
    // makes it later.
    std::string plant(std::string path)
    {
        planted_.push_back(path);
        return path;
    }

    std::string name_;
    std::vector<std::string> planted_;
};

TEST(NamedMutex, HeldFromCreationWhileTheProcessLivesAndReopeningIsNoError)
{
    const MutexName name("held");
    EXPECT_FALSE(platform::isNamedMutexHeld(name.name()));

    const platform::NamedMutexHandle first = platform::createNamedMutex(name.name());
    ASSERT_TRUE(first.isValid()) << first.errorCode;
    EXPECT_TRUE(platform::isNamedMutexHeld(name.name()));
    // A second create in the same process is a holder in its own right, with its own descriptor
    // and file; hence the two files counted below.
    const platform::NamedMutexHandle second = platform::createNamedMutex(name.name());
    ASSERT_TRUE(second.isValid()) << second.errorCode;
    EXPECT_NE(first.descriptor, second.descriptor);
    EXPECT_TRUE(platform::isNamedMutexHeld(name.name())) << "asking must not take the hold away";
    EXPECT_EQ(platform::namedMutexFiles(name.name()).size(), 2u) << "one file per holder";
}

TEST(NamedMutex, EveryUserMayOpenAHoldersFileWhateverTheUmask)
{
    const MutexName name("mode");
    // With this umask a plain create with mode 0644 would end up as 0600. The old value is put
    // back before any assertion can leave the test, since the umask belongs to the whole process.
    const mode_t previous = ::umask(077);
    const platform::NamedMutexHandle handle = platform::createNamedMutex(name.name());
    ::umask(previous);
    ASSERT_TRUE(handle.isValid());
    const std::vector<std::string> files = platform::namedMutexFiles(name.name());
    ASSERT_EQ(files.size(), 1u);
    struct stat info{};
    // lstat looks at the entry itself, so a link in place of the file would fail the regular-file
    // check.
    ASSERT_EQ(::lstat(files[0].c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_mode & 07777, 0644u);
    EXPECT_EQ(info.st_uid, ::geteuid());
}

TEST(NamedMutex, NothingAnotherUserPlantsOrLocksRefusesOrFakesAHolder)
{
    MutexName name("squat");
    MutexName target("target");
    const std::string fixed = name.fixedPath();
    const std::string abandoned = name.holderLookalike('a');
    const std::string fifo = name.holderLookalike('b');
    const std::string link = name.holderLookalike('c');
    const std::string directory = name.holderLookalike('d');
    const std::string targetFile = target.fixedPath();
    // The exit codes 4, 5 and 6 tell which stage of the planting failed. The locked descriptors
    // are left open on purpose, because an flock lasts only while its open file does.
    testsupport::OtherUser squatter([&] {
        // The one predictable name, locked exclusively and readable by nobody else.
        const int locked = ::open(fixed.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (locked < 0 || ::flock(locked, LOCK_EX) != 0)
            ::_exit(4);
        // Holder look-alikes that nothing holds: an abandoned file, a FIFO, a link, a folder.
        const int left = ::open(abandoned.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (left < 0 || ::close(left) != 0 || ::mkfifo(fifo.c_str(), 0666) != 0
            || ::symlink(targetFile.c_str(), link.c_str()) != 0 || ::mkdir(directory.c_str(), 0777) != 0)
            ::_exit(5);
        // The link's target is really locked. A check that followed the link would find that lock
        // and wrongly report a holder.
        const int held = ::open(targetFile.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (held < 0 || ::flock(held, LOCK_EX) != 0)
            ::_exit(6);
    });
    ASSERT_TRUE(squatter.planted());
    EXPECT_FALSE(platform::isNamedMutexHeld(name.name())) << "nothing planted counts as a holder";

    const platform::NamedMutexHandle handle = platform::createNamedMutex(name.name());
    ASSERT_TRUE(handle.isValid()) << handle.errorCode;
    EXPECT_TRUE(platform::isNamedMutexHeld(name.name()));
    struct stat info{};
    EXPECT_EQ(::lstat(abandoned.c_str(), &info), 0) << "another user's file is left to them";

    // While held, the holder's file takes no exclusive lock from anyone.
    const std::vector<std::string> files = platform::namedMutexFiles(name.name());
    // The list may also contain the planted look-alikes, so the test picks the regular file that
    // belongs to this user.
    const auto own = std::find_if(files.begin(), files.end(), [](const std::string& path) {
        struct stat entry{};
        return ::lstat(path.c_str(), &entry) == 0 && entry.st_uid == ::geteuid() && S_ISREG(entry.st_mode);
    });
    ASSERT_NE(own, files.end());
    const int other = ::open(own->c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    // An flock belongs to the open file, not to the process, so this second open conflicts with
    // the holder's lock even within one process. LOCK_NB makes the refusal return at once instead
    // of blocking the test.
    EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0);
    ::close(other);
}

// Another user who learns a holder's name before the holder has it can take the name first and
// refuse the start: so no name of the holder's file may show up in the folder before the file is
// held under it.
TEST(NamedMutex, NoNameOfAHoldersFileShowsBeforeItIsHeld)
{
    const MutexName name("unseen");
    // An empty suffix gives the common start of the holder file names. Splitting it at the last
    // slash yields the folder to watch and the text to look for in event names.
    const std::string path = platform::objectFilePath(name.name(), "");
    const std::string folder = path.substr(0, path.rfind('/'));
    const std::string escaped = path.substr(folder.size() + 1);
    // Without IN_NONBLOCK the read loop below would hang once the queue is empty; with it, read
    // returns -1 and the loop ends.
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    // The watch must be in place before the mutex is created. IN_CREATE also reports new hard
    // links, and IN_MOVED_TO reports renames into the folder, so both ways of publishing a
    // finished file are seen.
    ASSERT_GE(::inotify_add_watch(watch, folder.c_str(), IN_CREATE | IN_MOVED_TO), 0);

    const platform::NamedMutexHandle handle = platform::createNamedMutex(name.name());
    ASSERT_TRUE(handle.isValid()) << handle.errorCode;

    std::vector<std::string> appeared;
    // The buffer is read as inotify_event records, so it needs their alignment.
    alignas(inotify_event) char buffer[64 * 1024];
    ssize_t length = 0;
    while ((length = ::read(watch, buffer, sizeof buffer)) > 0) {
        for (const char* at = buffer; at < buffer + length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(at);
            // Other programs may use the same folder, so only names containing this test's own
            // text are kept.
            if (event->len > 0 && std::string_view(event->name).find(escaped) != std::string_view::npos)
                appeared.emplace_back(event->name);
            // Records vary in length: the fixed part is followed by len bytes of padded name. With
            // a 16-byte header and a len of 32, the next record starts 48 bytes on.
            at += sizeof(inotify_event) + event->len;
        }
    }
    ::close(watch);
    const std::vector<std::string> files = platform::namedMutexFiles(name.name());
    ASSERT_EQ(files.size(), 1u);
    // Exactly one appearance, under the final name, is allowed; an earlier temporary name
    // containing the mutex name would add an entry and fail the comparison.
    EXPECT_EQ(appeared, std::vector<std::string>{files[0].substr(folder.size() + 1)});
}

TEST(NamedMutex, AHolderThatDiedHoldsNothingAndItsFileIsRemovedByTheNextHolder)
{
    const MutexName name("crash");
    const pid_t child = ::fork();
    // _exit skips destructors, so the child's copy of the name does not delete the file that this
    // test needs to find. The kernel closes the descriptor and so drops the lock.
    if (child == 0)
        ::_exit(platform::createNamedMutex(name.name()).isValid() ? 0 : 1); // ends without closing anything
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The dead holder's file is still listed, but without a lock it does not count as held.
    const std::vector<std::string> left = platform::namedMutexFiles(name.name());
    ASSERT_EQ(left.size(), 1u);
    EXPECT_FALSE(platform::isNamedMutexHeld(name.name()));

    ASSERT_TRUE(platform::createNamedMutex(name.name()).isValid());
    const std::vector<std::string> now = platform::namedMutexFiles(name.name());
    // Still one file, but under a different name: the leftover was removed and the new holder made
    // its own instead of reusing it.
    ASSERT_EQ(now.size(), 1u);
    EXPECT_NE(now[0], left[0]);
}

} // namespace
