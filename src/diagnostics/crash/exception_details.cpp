/*
 * Reads the type name and message of the exception being handled into fixed buffers, and later
 * turns those bytes into readable text. readExceptionDetails does the first part with plain byte
 * copies, without rethrowing. undecorateTypeName and messageText do the second and allocate, so
 * they belong where the heap may be used. The stored lengths, not a terminator, say where each
 * text ends, since a full buffer has no room for a zero.
 */
#include "diagnostics/crash/exception_details.h"

#include <QJsonValue>

#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <exception>
#include <functional>
#include <new>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <typeinfo>
#include <variant>

#include "app/core/secret_redaction.h"

namespace crash {
namespace {

// libstdc++'s exception_ptr is one pointer to the thrown object: taking it from
// std::current_exception() only counts a reference, where rethrowing would copy the object.
static_assert(sizeof(std::exception_ptr) == sizeof(void*));

// The pointer is borrowed: the local reference is dropped on return, and the object lives on only
// because the exception is still being handled. Null when there is no current exception.
const void* thrownObject()
{
    const std::exception_ptr current = std::current_exception();
    const void* object = nullptr;
    std::memcpy(&object, &current, sizeof object);
    return object;
}

// The type must match exactly, since a static_cast from void* cannot adjust for a base class. A
// class derived from std::runtime_error therefore gives no message. The text still belongs to the
// exception object.
template <typename Exception>
bool readMessageOf(const std::type_info& type, const void* object, const char*& message)
{
    if (type != typeid(Exception))
        return false;
    message = static_cast<const Exception*>(object)->what();
    return true;
}

template <typename... Exceptions>
bool readStandardMessage(const std::type_info& type, const void* object, const char*& message)
{
    // The fold stops at the first match; without one, message is left untouched.
    return (readMessageOf<Exceptions>(type, object, message) || ...);
}

// Where a message cut at a byte limit ends in a character that lost its last bytes: the index
// of that character's lead byte, or the size when the text ends whole or is not valid UTF-8.
qsizetype incompleteTailStart(QByteArrayView bytes)
{
    const auto byteAt = [&](qsizetype i) { return static_cast<unsigned char>(bytes[i]); };
    const qsizetype size = bytes.size();
    qsizetype lead = size;
    // Steps back over continuation bytes, at most three, as no UTF-8 character has more.
    for (int back = 0; back < 3 && lead > 0 && (byteAt(lead - 1) & 0xC0) == 0x80; ++back)
        --lead;
    if (lead == 0)
        return size;
    --lead;
    const unsigned char first = byteAt(lead);
    int length = 0;
    if (first >= 0xC2 && first <= 0xDF)
        length = 2;
    else if (first >= 0xE0 && first <= 0xEF)
        length = 3;
    else if (first >= 0xF0 && first <= 0xF4)
        length = 4;
    // For the bytes 61 E2 82, lead is 1 and E2 announces three bytes, but only two are present, so
    // the result is 1 and the text is cut to "a". With AC following, all three are present and the
    // size is returned.
    const qsizetype present = size - lead;
    if (length == 0 || present >= length)
        return size;
    // Some lead bytes narrow the range of the second byte, ruling out overlong forms, surrogates
    // and values above U+10FFFF. E0 80 can begin no valid character, so it is not taken for a cut
    // one.
    if (present >= 2) {
        const unsigned char second = byteAt(lead + 1);
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (first == 0xE0)
            low = 0xA0;
        else if (first == 0xED)
            high = 0x9F;
        else if (first == 0xF0)
            low = 0x90;
        else if (first == 0xF4)
            high = 0x8F;
        if (second < low || second > high)
            return size;
    }
    return lead;
}

} // namespace

void readExceptionDetails(ExceptionDetails& details) noexcept
{
    details = {};
    const std::type_info* type = abi::__cxa_current_exception_type();
    if (type == nullptr)
        return;
    const char* name = type->name();
    std::size_t length = 0;
    while (length < kTypeNameBytes && name[length] != '\0') {
        details.typeName[length] = name[length];
        ++length;
    }
    details.typeNameLength = static_cast<uint16_t>(length);

    // The type name is already stored, so it is kept when the object or its message cannot be
    // read.
    const void* object = thrownObject();
    if (object == nullptr)
        return;
    // A misaligned address cannot be a std::exception object; here the type name is dropped as
    // well.
    if (reinterpret_cast<uintptr_t>(object) % alignof(std::exception) != 0) {
        details = {};
        return;
    }
    const char* message = nullptr;
    const bool standard = readStandardMessage<
        std::exception, std::bad_alloc, std::bad_array_new_length, std::bad_cast, std::bad_typeid,
        std::bad_function_call, std::bad_optional_access, std::bad_variant_access, std::logic_error,
        std::domain_error, std::invalid_argument, std::length_error, std::out_of_range, std::runtime_error,
        std::range_error, std::overflow_error, std::underflow_error, std::system_error>(*type, object, message);
    if (!standard || message == nullptr)
        return;
    details.hasMessage = true;
    std::size_t size = 0;
    while (size < kMessageBytes && message[size] != '\0') {
        details.message[size] = message[size];
        ++size;
    }
    details.messageLength = static_cast<uint16_t>(size);
    // A message of exactly kMessageBytes bytes sets this too; messageText then still keeps a whole
    // last character.
    details.messageTruncated = size == kMessageBytes;
}

QString undecorateTypeName(QByteArrayView decorated)
{
    const QByteArray name = decorated.toByteArray(); // zero-terminated for the demangler
    int status = 0;
    char* demangled = abi::__cxa_demangle(name.constData(), nullptr, nullptr, &status);
    if (status != 0 || demangled == nullptr) {
        // The demangler's buffer comes from malloc, so it is released with free, which accepts
        // null. A name that does not demangle is returned as stored.
        std::free(demangled);
        return QString::fromUtf8(name);
    }
    const QString text = QString::fromUtf8(demangled);
    std::free(demangled);
    return text;
}

QString messageText(QByteArrayView bytes, bool truncated)
{
    // The cut comes before decoding, which would otherwise turn the split character into a
    // replacement character.
    const QByteArrayView kept = truncated ? bytes.first(incompleteTailStart(bytes)) : bytes;
    return redactSecrets(QString::fromUtf8(kept), QJsonValue());
}

} // namespace crash
