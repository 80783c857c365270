#include "diagnostics/crash/exception_details.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <string>

namespace {

class ProgramError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

template <typename Exception>
crash::ExceptionDetails detailsWhileHandling(const Exception& thrown)
{
    crash::ExceptionDetails details;
    try {
        throw thrown;
    } catch (...) {
        crash::readExceptionDetails(details);
    }
    return details;
}

std::string messageOf(const crash::ExceptionDetails& details)
{
    return std::string(details.message, details.messageLength);
}

TEST(CrashExceptionDetails, AStandardExceptionGivesItsNameAndMessage)
{
    const crash::ExceptionDetails details = detailsWhileHandling(std::runtime_error("wheel went away"));
    EXPECT_STREQ(details.typeName, "St13runtime_error");
    EXPECT_EQ(details.typeNameLength, 17u);
    EXPECT_EQ(crash::undecorateTypeName(details.typeName), QStringLiteral("std::runtime_error"));
    EXPECT_TRUE(details.hasMessage);
    EXPECT_EQ(messageOf(details), "wheel went away");
    EXPECT_FALSE(details.messageTruncated);

    const crash::ExceptionDetails outOfRange = detailsWhileHandling(std::out_of_range("index 9"));
    EXPECT_EQ(crash::undecorateTypeName(outOfRange.typeName), QStringLiteral("std::out_of_range"));
    EXPECT_EQ(messageOf(outOfRange), "index 9");
}

TEST(CrashExceptionDetails, AProgramClassGivesItsNameOnly)
{
    const crash::ExceptionDetails details = detailsWhileHandling(ProgramError("not read"));
    EXPECT_EQ(crash::undecorateTypeName(details.typeName), QStringLiteral("(anonymous namespace)::ProgramError"));
    EXPECT_FALSE(details.hasMessage);
    EXPECT_EQ(details.messageLength, 0u);

    const crash::ExceptionDetails integer = detailsWhileHandling(42);
    EXPECT_STREQ(integer.typeName, "i");
    EXPECT_FALSE(integer.hasMessage);
}

TEST(CrashExceptionDetails, ALongMessageIsCutAt256Bytes)
{
    const struct
    {
        std::size_t length;
        std::size_t kept;
        bool truncated;
    } cases[] = {{255, 255, false}, {256, 256, true}, {300, 256, true}};
    for (const auto& c : cases) {
        const crash::ExceptionDetails details = detailsWhileHandling(std::logic_error(std::string(c.length, 'x')));
        EXPECT_EQ(details.messageLength, c.kept) << c.length;
        EXPECT_EQ(details.messageTruncated, c.truncated) << c.length;
    }
}

TEST(CrashExceptionDetails, NothingInFlightLeavesThemCleared)
{
    crash::ExceptionDetails details;
    details.typeNameLength = 3;
    details.hasMessage = true;
    crash::readExceptionDetails(details);
    EXPECT_EQ(details.typeNameLength, 0u);
    EXPECT_EQ(details.typeName[0], '\0');
    EXPECT_FALSE(details.hasMessage);
}

[[noreturn]] void reportInFlightAndExit()
{
    crash::ExceptionDetails details;
    crash::readExceptionDetails(details);
    std::fprintf(stderr, "%s: %.*s\n", details.typeName, static_cast<int>(details.messageLength), details.message);
    std::fflush(stderr);
    std::_Exit(3);
}

[[noreturn]] void throwRuntimeError()
{
    throw std::runtime_error("nobody caught me");
}

// noexcept: the exception ends in std::terminate here, before the death test could catch it.
void throwWithoutHandler() noexcept
{
    std::set_terminate(&reportInFlightAndExit);
    throwRuntimeError();
}

TEST(CrashExceptionDetailsDeathTest, TheExceptionThatEndsInTerminateIsRead)
{
    EXPECT_EXIT(throwWithoutHandler(), ::testing::ExitedWithCode(3), "St13runtime_error: nobody caught me");
}

TEST(CrashExceptionDetails, TypeNamesUndecorateOrStayAsTheyAre)
{
    EXPECT_EQ(crash::undecorateTypeName("N8vantorel7updates11UpdateErrorE"), QStringLiteral("vantorel::updates::UpdateError"));
    EXPECT_EQ(crash::undecorateTypeName("not a type name"), QStringLiteral("not a type name"));
    EXPECT_EQ(crash::undecorateTypeName(""), QString());
}

TEST(CrashExceptionDetails, MessageTextCutsAnIncompleteTailOnlyWhenTruncated)
{
    const struct
    {
        const char* name;
        QByteArray bytes;
        bool truncated;
        QByteArray kept;
    } cases[] = {
        {"euro sign cut after two of three bytes", "limit \xE2\x82", true, "limit "},
        {"the same, not truncated", "limit \xE2\x82", false, "limit \xE2\x82"},
        {"lead byte alone", "limit \xF0", true, "limit "},
        {"whole character at the end", "limit \xE2\x82\xAC", true, "limit \xE2\x82\xAC"},
        {"second byte out of range", "limit \xE0\x80", true, "limit \xE0\x80"},
        {"four continuation bytes", "limit \x80\x80\x80\x80", true, "limit \x80\x80\x80\x80"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(crash::messageText(c.bytes, c.truncated), QString::fromUtf8(c.kept)) << c.name;

    const QString redacted =
        crash::messageText("upload refused for Bearer eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2lnbmF0dXJl", false);
    EXPECT_FALSE(redacted.contains(QStringLiteral("eyJhbGciOiJIUzI1NiJ9")));
    EXPECT_TRUE(redacted.contains(QStringLiteral("<redacted>")));
}

} // namespace
