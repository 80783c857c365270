#include "platform/named_mutex.h"

#include "support/unique_name.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Removes the mutex file at the end of a test; holders keep their descriptors.
class MutexName
{
public:
    explicit MutexName(const char* stem)
        : name_("Global\\" + uniqueObjectName(stem))
    {
    }
    ~MutexName()
    {
        const std::string path = platform::namedMutexPath(name_);
        if (::unlink(path.c_str()) != 0)
            ::rmdir(path.c_str());
    }
    const std::string& name() const { return name_; }
    std::string path() const { return platform::namedMutexPath(name_); }

private:
    std::string name_;
};

TEST(NamedMutex, HeldFromCreationWhileTheProcessLivesAndReopeningIsNoError)
{
    const MutexName name("held");
    EXPECT_FALSE(platform::isNamedMutexHeld(name.name()));

    const platform::NamedMutexHandle first = platform::createNamedMutex(name.name());
    ASSERT_TRUE(first.isValid()) << first.errorCode;
    EXPECT_TRUE(platform::isNamedMutexHeld(name.name()));
    const platform::NamedMutexHandle second = platform::createNamedMutex(name.name());
    ASSERT_TRUE(second.isValid()) << second.errorCode;
    EXPECT_NE(first.descriptor, second.descriptor);
    EXPECT_TRUE(platform::isNamedMutexHeld(name.name())) << "asking must not take the hold away";
}

TEST(NamedMutex, EveryUserMayOpenANewMutexWhateverTheUmask)
{
    const MutexName name("mode");
    const mode_t previous = ::umask(077);
    const platform::NamedMutexHandle handle = platform::createNamedMutex(name.name());
    ::umask(previous);
    ASSERT_TRUE(handle.isValid());
    struct stat info{};
    ASSERT_EQ(::stat(name.path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0644u);
}

TEST(NamedMutex, ANameTakenByAnythingButAFileFailsWithoutBlocking)
{
    const MutexName directory("dir");
    ASSERT_EQ(::mkdir(directory.path().c_str(), 0700), 0);
    EXPECT_EQ(platform::createNamedMutex(directory.name()).errorCode, EINVAL);

    const MutexName fifo("fifo");
    ASSERT_EQ(::mkfifo(fifo.path().c_str(), 0600), 0);
    const platform::NamedMutexHandle handle = platform::createNamedMutex(fifo.name());
    EXPECT_FALSE(handle.isValid());
    EXPECT_EQ(handle.errorCode, EINVAL);
    EXPECT_FALSE(platform::isNamedMutexHeld(fifo.name()));

    const MutexName link("link");
    const MutexName target("target");
    ASSERT_TRUE(platform::createNamedMutex(target.name()).isValid());
    ASSERT_EQ(::symlink(target.path().c_str(), link.path().c_str()), 0);
    EXPECT_EQ(platform::createNamedMutex(link.name()).errorCode, EINVAL) << "a planted link is not followed";
}

TEST(NamedMutex, AFileKeptLockedExclusivelyFailsInsteadOfHanging)
{
    const MutexName name("squat");
    const int squatter = ::open(name.path().c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(squatter, 0);
    ASSERT_EQ(::flock(squatter, LOCK_EX), 0);
    const platform::NamedMutexHandle handle = platform::createNamedMutex(name.name());
    EXPECT_FALSE(handle.isValid());
    EXPECT_EQ(handle.errorCode, EWOULDBLOCK);
    ::close(squatter);
    EXPECT_TRUE(platform::createNamedMutex(name.name()).isValid()) << "free again once the squatter is gone";
}

} // namespace
