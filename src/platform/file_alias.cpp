#include "platform/file_alias.h"

#include "platform/checked_file_writer.h"
#include "platform/file_move.h"
#include "platform/retry_on_interrupt.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

#include <cerrno>
#include <cstdint>
#include <mutex>

#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr int kAliasNameAttempts = 100;
constexpr int kMarkChars = 6;

// The aliases this process holds now, which a clean-up leaves alone.
struct LiveAliases
{
    std::mutex mutex;
    QSet<QString> paths;
};

LiveAliases& liveAliases()
{
    static auto* aliases = new LiveAliases; // never destroyed: aliases may outlive the statics
    return *aliases;
}

void setLive(const QString& alias, bool live)
{
    LiveAliases& aliases = liveAliases();
    const std::lock_guard lock(aliases.mutex);
    if (live)
        aliases.paths.insert(alias);
    else
        aliases.paths.remove(alias);
}

bool isLive(const QString& alias)
{
    LiveAliases& aliases = liveAliases();
    const std::lock_guard lock(aliases.mutex);
    return aliases.paths.contains(alias);
}

// The six characters an alias of these bytes bears at this attempt: a fixed mix of the device and
// inode, the same in every run, so that a later run recognises what an earlier one left.
QString markOf(const struct stat& bytes, int attempt)
{
    static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    uint64_t mixed = static_cast<uint64_t>(bytes.st_dev) * 0x9e3779b97f4a7c15ULL
                     ^ static_cast<uint64_t>(bytes.st_ino) ^ (static_cast<uint64_t>(attempt) << 56);
    // splitmix64's finaliser
    mixed = (mixed ^ (mixed >> 30)) * 0xbf58476d1ce4e5b9ULL;
    mixed = (mixed ^ (mixed >> 27)) * 0x94d049bb133111ebULL;
    mixed ^= mixed >> 31;
    QString mark(kMarkChars, QLatin1Char('x'));
    for (QChar& c : mark) {
        c = QLatin1Char(kAlphabet[mixed % (sizeof kAlphabet - 1)]);
        mixed /= sizeof kAlphabet - 1;
    }
    return mark;
}

// The hidden name beside path with that mark, in the form of detail::hiddenTemporaryName.
QString aliasName(const QString& path, const QString& mark)
{
    const QFileInfo info(path);
    const QString name = detail::hiddenTemporaryName(info.fileName());
    // ".<stem>.XXXXXX.tmp": the stem as the writer cuts it, the mark in place of its random part.
    return info.path() + QLatin1Char('/') + name.left(name.size() - kMarkChars - 4) + mark + QLatin1String(".tmp");
}

// The file system keeps no second name for a file (links refused or unsupported there).
bool linksUnsupported(int error)
{
    return error == EPERM || error == EOPNOTSUPP || error == ENOSYS || error == EMLINK;
}

// A copy of path's bytes under a marked name; empty when none could be made.
QString copyUnderMarkedName(const QString& path)
{
    QFile original(path);
    if (!original.open(QIODevice::ReadOnly))
        return QString();
    const QByteArray bytes = original.readAll();
    if (original.error() != QFileDevice::NoError)
        return QString();
    const QFileInfo info(path);
    const QString unmarked = info.path() + QLatin1Char('/') + detail::hiddenTemporaryName(info.fileName());
    if (writeWholeFile(unmarked, bytes, FileMoveMode::CreateNew).has_value())
        return QString();
    struct stat copy = {};
    if (::lstat(QFile::encodeName(unmarked).constData(), &copy) == 0) {
        for (int attempt = 0; attempt < kAliasNameAttempts; ++attempt) {
            const QString alias = aliasName(path, markOf(copy, attempt));
            const int error = moveFileWriteThroughErrno(unmarked, alias, FileMoveMode::CreateNew);
            if (error == 0)
                return alias;
            if (error != EEXIST)
                break;
        }
    }
    ::unlink(QFile::encodeName(unmarked).constData());
    return QString();
}

// A link to path under a marked name; empty when none could be made. copyWhenNoLinks stands a
// copy in where the file system has no links.
QString linkUnderMarkedName(const QString& path, bool copyWhenNoLinks)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat bytes = {};
    if (::lstat(native.constData(), &bytes) != 0 || !S_ISREG(bytes.st_mode))
        return QString();
    for (int attempt = 0; attempt < kAliasNameAttempts; ++attempt) {
        const QString alias = aliasName(path, markOf(bytes, attempt));
        const QByteArray nativeAlias = QFile::encodeName(alias);
        if (retryOnInterrupt([&] { return ::link(native.constData(), nativeAlias.constData()); }) == 0)
            return alias;
        if (errno == EEXIST)
            continue;
        if (copyWhenNoLinks && linksUnsupported(errno))
            return copyUnderMarkedName(path);
        return QString();
    }
    return QString();
}

} // namespace

std::unique_ptr<FileAlias> FileAlias::make(const QString& path)
{
    QString alias = linkUnderMarkedName(path, true);
    if (alias.isEmpty())
        return nullptr;
    setLive(alias, true);
    return std::unique_ptr<FileAlias>(new FileAlias(path, std::move(alias)));
}

FileAlias::FileAlias(QString originalPath, QString aliasPath)
    : originalPath_(std::move(originalPath))
    , aliasPath_(std::move(aliasPath))
{
}

FileAlias::~FileAlias()
{
    if (aliasPath_.isEmpty())
        return;
    ::unlink(QFile::encodeName(aliasPath_).constData());
    setLive(aliasPath_, false);
}

bool FileAlias::restore()
{
    if (aliasPath_.isEmpty())
        return false;
    // A second link first, so the rename that puts the bytes back leaves the alias in place.
    const QString spare = linkUnderMarkedName(aliasPath_, false);
    if (!spare.isEmpty())
        setLive(spare, true);
    const QString moving = spare.isEmpty() ? aliasPath_ : spare;
    const bool moved = moveFileWriteThroughErrno(moving, originalPath_, FileMoveMode::ReplaceExisting) == 0;
    if (!spare.isEmpty()) {
        ::unlink(QFile::encodeName(spare).constData()); // still there when the move failed or the file was never replaced
        setLive(spare, false);
    }
    if (!moved)
        return false;
    if (spare.isEmpty()) {
        setLive(aliasPath_, false);
        aliasPath_.clear();
    }
    return true;
}

int FileAlias::removeLeftovers(const QString& path)
{
    const QFileInfo info(path);
    // The names aliasName gives, with any six letters or digits for the mark.
    const QString sample = QFileInfo(aliasName(path, QString(kMarkChars, QLatin1Char('x')))).fileName();
    const QRegularExpression pattern(QRegularExpression::anchoredPattern(
        QRegularExpression::escape(sample.left(sample.size() - kMarkChars - 4)) + QStringLiteral("[A-Za-z0-9]{6}\\.tmp")));
    const QStringList names = QDir(info.path()).entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks);
    int removed = 0;
    for (const QString& name : names) {
        if (!pattern.match(name).hasMatch())
            continue;
        const QString candidate = info.path() + QLatin1Char('/') + name;
        struct stat bytes = {};
        if (isLive(candidate) || ::lstat(QFile::encodeName(candidate).constData(), &bytes) != 0
            || !S_ISREG(bytes.st_mode) || bytes.st_uid != ::getuid())
            continue;
        const QString mark = name.mid(name.size() - kMarkChars - 4, kMarkChars);
        for (int attempt = 0; attempt < kAliasNameAttempts; ++attempt) {
            if (markOf(bytes, attempt) != mark)
                continue;
            if (::unlink(QFile::encodeName(candidate).constData()) == 0)
                ++removed;
            break;
        }
    }
    return removed;
}

} // namespace platform
