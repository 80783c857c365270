#pragma once

// The type and message of the exception a crashing thread has in flight, read through the
// Itanium C++ ABI without allocating: the type's mangled name always, its what() text only for
// exactly one of the standard library's exception classes, whose what() is known to be plain.
// A program's own class (even one derived from std::exception) gives its name only: its what()
// may do anything.

#include <QByteArrayView>
#include <QString>

#include <cstdint>

namespace crash {

inline constexpr std::size_t kTypeNameBytes = 128;
inline constexpr std::size_t kMessageBytes = 256;

struct ExceptionDetails
{
    char typeName[kTypeNameBytes + 1] = {}; // mangled, as the type's type_info names it; zero-terminated
    char message[kMessageBytes] = {};       // not zero-terminated: messageLength bytes
    uint16_t typeNameLength = 0;
    uint16_t messageLength = 0;
    bool hasMessage = false;
    bool messageTruncated = false; // what() held kMessageBytes or more
};

// The calling thread's exception in flight: the one its catch block handles, or the one that
// found no handler and led to std::terminate. Cleared when there is none. No heap, no lock.
void readExceptionDetails(ExceptionDetails& details) noexcept;

// "std::runtime_error" from "St13runtime_error"; a name that does not demangle comes back as it
// is. JSON worker and crash-report side only: it allocates.
QString undecorateTypeName(QByteArrayView decorated);

// A message for a report: a truncated one loses an incomplete UTF-8 character at its end, and
// secrets are redacted. Allocates.
QString messageText(QByteArrayView bytes, bool truncated);

} // namespace crash
