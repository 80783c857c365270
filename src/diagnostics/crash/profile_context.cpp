#include "diagnostics/crash/profile_context.h"

#include <QJsonDocument>

#include <mutex>

namespace crash {
namespace {

struct Context
{
    std::mutex mutex;
    ProfileContextView view;
};

Context& context()
{
    static Context instance;
    return instance;
}

// With base set the object's members are kept; its "profile" and "profileStored" are copied
// either way.
QJsonObject profileContextJson(bool base, const QJsonObject& object)
{
    QJsonObject result = base ? object : QJsonObject();
    for (const char* name : {"profile", "profileStored"}) {
        const QString key = QString::fromLatin1(name);
        if (object.contains(key))
            result.insert(key, object.value(key));
    }
    return result;
}

} // namespace

void setProfileContext(int32_t kind, const QJsonObject& object)
{
    const QJsonObject json = profileContextJson(kind == 1, object);
    ProfileContextView next;
    next.text = json.isEmpty() ? QStringLiteral("{}")
                               : QString::fromUtf8(QJsonDocument(json).toJson(QJsonDocument::Compact));
    next.includeFfb = kind == 1;
    next.hasProfile = json.contains(QStringLiteral("profile"));
    Context& shared = context();
    std::lock_guard lock(shared.mutex);
    // The old text is released when next goes, after the lock.
    std::swap(shared.view, next);
}

ProfileContextView profileContext()
{
    Context& shared = context();
    std::lock_guard lock(shared.mutex);
    return shared.view;
}

void resetProfileContextForTesting()
{
    setProfileContext(0, {});
}

} // namespace crash
