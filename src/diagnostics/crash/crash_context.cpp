/*
 * Holds two kinds of per-run state. The locked context is built lazily: each of its getters runs
 * initializeContext() first and then takes the mutex to copy a string out. The fallback identity
 * is a separate plain global that takes no lock; fallbackIdentityOf() only builds a value, which
 * the caller assigns through fallbackIdentity().
 */
#include "diagnostics/crash/crash_context.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QUuid>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "app/core/application_paths.h"
#include "platform/private_folder.h"

namespace crash {
namespace detail {
extern const char kBuildIdentifier[];
}

namespace {

struct Context
{
    // Not recursive: the getters call initializeContext() before they lock, since calling it under
    // the lock would deadlock.
    std::mutex mutex;
    bool initialized = false;
    QString runId;
    QString crashFolder;
    QString jsonRecordPath;
};

Context& context()
{
    static Context instance;
    return instance;
}

// constinit fills it at compile time, so no static initialiser or guard stands between a crashing
// thread and the buffers.
constinit FallbackIdentity gFallbackIdentity;

QString configuredFolder()
{
    // A variable that is set but empty yields an empty folder, which turns storage off instead of
    // falling back to the application's folder.
    if (QStandardPaths::isTestModeEnabled() && qEnvironmentVariableIsSet("VANTOREL_CRASH_DIR")) {
        const QString folder = QString::fromUtf8(qgetenv("VANTOREL_CRASH_DIR"));
        return folder.isEmpty() ? folder : QFileInfo(folder).absoluteFilePath();
    }
    return ApplicationPaths::folderPath(ApplicationPaths::FolderKind::Crashes, false).path;
}

void copyCut(char* out, std::size_t capacity, QByteArrayView text)
{
    // Needs a capacity of at least 1. A 36-character run ID fits its 37 bytes whole; a 70-byte
    // version in 64 bytes keeps 63 and the zero.
    const std::size_t size = std::min<std::size_t>(static_cast<std::size_t>(text.size()), capacity - 1);
    std::memcpy(out, text.data(), size);
    out[size] = '\0';
}

} // namespace

void initializeContext()
{
    Context& shared = context();
    const std::lock_guard lock(shared.mutex);
    if (shared.initialized)
        return;
    // Set before the folder is tried, so a failure is final: later calls return early and both
    // paths stay empty.
    shared.initialized = true;
    shared.runId = QUuid::createUuid().toString(QUuid::WithoutBraces);

    // The records hold the force-feedback snapshot, registers and the stack: the folder is this
    // user's alone, also when an earlier version made it readable to all.
    const QString folder = configuredFolder();
    if (folder.isEmpty() || QDir::isRelativePath(folder) || platform::makePrivateFolder(folder) != 0) {
        std::fputs("Crash storage is unavailable; file capture is disabled for this run.\n", stderr);
        return;
    }
    shared.crashFolder = QDir::cleanPath(folder);
    shared.jsonRecordPath = QDir(shared.crashFolder).filePath(QStringLiteral("crash_%1.json").arg(shared.runId));
}

QString runId()
{
    initializeContext();
    Context& shared = context();
    const std::lock_guard lock(shared.mutex);
    return shared.runId;
}

QString crashDirectory()
{
    initializeContext();
    Context& shared = context();
    const std::lock_guard lock(shared.mutex);
    return shared.crashFolder;
}

QString jsonRecordPath()
{
    initializeContext();
    Context& shared = context();
    const std::lock_guard lock(shared.mutex);
    return shared.jsonRecordPath;
}

bool isCrashReportId(const QString& text)
{
    // \z refuses a trailing newline, which $ would let pass.
    static const QRegularExpression pattern(
        QStringLiteral("\\A[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\\z"));
    return pattern.match(text).hasMatch();
}

FallbackIdentity fallbackIdentityOf(QByteArrayView runId, QByteArrayView appVersion, QByteArrayView buildId)
{
    FallbackIdentity identity;
    copyCut(identity.reportId, sizeof identity.reportId, runId);
    copyCut(identity.appVersion, sizeof identity.appVersion, appVersion);
    copyCut(identity.buildId, sizeof identity.buildId, buildId);
    return identity;
}

FallbackIdentity& fallbackIdentity()
{
    return gFallbackIdentity;
}

const char* buildIdentifier()
{
    return detail::kBuildIdentifier;
}

} // namespace crash
