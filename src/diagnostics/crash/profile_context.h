#pragma once

// The profile and device context that a crash record carries. The diagnostics side hands over
// what the user consented to share whenever it changes; crash capture keeps it as finished
// compact JSON so that a crash never has to build any. The text and its flags are replaced
// together under a mutex; the flags are also one atomic word, which a crashing thread reads
// without the mutex.

#include <QByteArray>
#include <QJsonObject>

#include <cstdint>

namespace crash {

inline constexpr uint32_t kProfileIncludeFfb = 2; // the context carries the device snapshot
inline constexpr uint32_t kProfileHasProfile = 4; // the context carries a "profile" member

// kind 1: the object carries the device snapshot too; any other kind keeps only the profile.
// Any thread but a crashing one.
void setProfileContext(int32_t kind, const QJsonObject& context);

// With base the object's members are kept, else none; with profile its "profile" and
// "profileStored" are kept too, without they are removed.
QJsonObject profileContextJson(bool base, bool profile, const QJsonObject& object);

struct ProfileContextSnapshot
{
    QByteArray text = QByteArrayLiteral("{}");
    bool includeFfb = false;
    bool hasProfile = false;
};
// The text with its own flags. Takes the mutex: not on a crashing thread.
ProfileContextSnapshot profileContextSnapshot();

// The flags word alone: one atomic read, no lock, for the crashing thread.
uint32_t profileContextFlags() noexcept;

// Tests only: back to the empty context.
void resetProfileContextForTesting();

} // namespace crash
