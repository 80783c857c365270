#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "app/core/file_operation_lifetime.h"

using vantorel::fileio::FileOperationLifetime;
using vantorel::fileio::liveFileOperationCount;

TEST(FileOperationLifetimeTest, CountsLiveTokensNotReferences)
{
    const int32_t before = liveFileOperationCount();
    auto shared = std::make_shared<FileOperationLifetime>();
    std::shared_ptr<FileOperationLifetime> copy = shared; // one thread's shared ownership
    std::optional<FileOperationLifetime> second;
    second.emplace();
    EXPECT_EQ(liveFileOperationCount(), before + 2);

    shared.reset();
    EXPECT_EQ(liveFileOperationCount(), before + 2) << "a holder still owns the first token";
    second.reset();
    EXPECT_EQ(liveFileOperationCount(), before + 1);
    copy.reset();
    EXPECT_EQ(liveFileOperationCount(), before);
}
