/*
 * Holds one process-wide JSON text together with flags derived from it. A setter filters and
 * serialises the object before taking the mutex, then swaps text and flags in together, so a
 * snapshot never pairs one context's text with another's flags.
 */
#include "diagnostics/crash/profile_context.h"

#include <QJsonDocument>

#include <atomic>
#include <mutex>
#include <utility>

namespace crash {
namespace {

struct ProfileContext
{
    std::mutex mutex;
    QByteArray text = QByteArrayLiteral("{}"); // guarded by mutex
};

// Stored under the mutex, read without it; constant-initialised, so a crashing thread never
// meets a first-use guard.
constinit std::atomic<uint32_t> gFlags{0};

ProfileContext& profileContext()
{
    // Built on first use, which needs a guard; the flags live outside it for that reason.
    static ProfileContext instance;
    return instance;
}

} // namespace

QJsonObject profileContextJson(bool base, bool profile, const QJsonObject& object)
{
    // With base false and profile true, the result holds at most the two profile keys; a key
    // absent from the object stays absent.
    QJsonObject result = base ? object : QJsonObject();
    for (const char* name : {"profile", "profileStored"}) {
        const QString key = QString::fromLatin1(name);
        if (!profile)
            result.remove(key);
        else if (object.contains(key))
            result.insert(key, object.value(key));
    }
    return result;
}

void setProfileContext(int32_t kind, const QJsonObject& object)
{
    const bool includeFfb = kind == 1;
    const QJsonObject json = profileContextJson(includeFfb, true, object);
    QByteArray text = json.isEmpty() ? QByteArrayLiteral("{}") : QJsonDocument(json).toJson(QJsonDocument::Compact);
    // The device flag follows kind alone, even for an empty object. Kind 1 with a "profile" member
    // gives 4 | 2 = 6; "profileStored" alone sets nothing.
    const uint32_t flags = (json.contains(QStringLiteral("profile")) ? kProfileHasProfile : 0) |
                           (includeFfb ? kProfileIncludeFfb : 0);
    ProfileContext& shared = profileContext();
    {
        const std::lock_guard lock(shared.mutex);
        std::swap(shared.text, text);
        gFlags.store(flags, std::memory_order_release);
    }
    // The previous text is released here, after the lock.
}

ProfileContextSnapshot profileContextSnapshot()
{
    ProfileContext& shared = profileContext();
    const std::lock_guard lock(shared.mutex);
    // Relaxed suffices, because the flags are stored under this same mutex.
    const uint32_t flags = gFlags.load(std::memory_order_relaxed);
    return {shared.text, (flags & kProfileIncludeFfb) != 0, (flags & kProfileHasProfile) != 0};
}

uint32_t profileContextFlags() noexcept
{
    return gFlags.load(std::memory_order_acquire);
}

void resetProfileContextForTesting()
{
    setProfileContext(0, {});
}

} // namespace crash
