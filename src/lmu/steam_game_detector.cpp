/*
 * Finds the folder from which Steam launches the game by reading Steam's own files. A locator
 * turns the registry values and the library list into libraries, the Steam folder first.
 * installedGameFolder visits them in order, reads each application manifest through ManifestParser
 * and probes the folder that the manifest names. A library with an unusable path or no manifest is
 * passed over, but once a manifest exists, a failed check ends the search with an empty result.
 */
#include "lmu/steam_game_detector.h"

#include "lmu/lmu_installation.h"
#include "platform/bounded_file_read.h"
#include "platform/final_path_name.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QStringDecoder>

namespace vantorel {

namespace {

// Steam's key-value text as the manifest uses it: strings, objects and // comments. Any doubt
// (an unknown escape, a bare word, a repeated key, nesting beyond kMaxDepth) fails the whole
// text, so an odd manifest never yields a guessed folder.
class ManifestParser
{
public:
    static constexpr int kMaxDepth = 32;

    // Keeps a reference, not a copy, so the text must outlive the parser. The position only moves
    // forward: one parser serves one parse() call.
    explicit ManifestParser(const QString& text) : text_(text) {}

    // The top-level members by folded key, or nothing.
    std::optional<QHash<QString, QString>> parse()
    {
        QString name;
        if (next(name) != Token::String || name.compare(u"AppState", Qt::CaseInsensitive) != 0)
            return std::nullopt;
        if (next(name) != Token::Open)
            return std::nullopt;
        QHash<QString, QString> members;
        if (!parseObject(1, &members))
            return std::nullopt;
        QString rest;
        // Only whitespace and comments may follow the closing brace.
        if (next(rest) != Token::End)
            return std::nullopt;
        return members;
    }

private:
    enum class Token { String, Open, Close, End, Error };

    // Reads members up to the matching closing brace; the caller has already consumed the opening
    // one. collected is null for nested objects, whose keys are checked for repeats but not
    // stored.
    bool parseObject(int depth, QHash<QString, QString>* collected)
    {
        if (depth > kMaxDepth)
            return false;
        QSet<QString> keys;
        for (;;) {
            QString key;
            const Token token = next(key);
            if (token == Token::Close)
                return true;
            if (token != Token::String)
                return false;
            // Folding makes "AppID" and "appid" one key, both for the repeat check within this
            // object and for the lookups in readAppManifest.
            const QString folded = key.toCaseFolded();
            if (keys.contains(folded))
                return false;
            keys.insert(folded);
            QString value;
            switch (next(value)) {
            case Token::String:
                if (collected)
                    collected->insert(folded, value);
                break;
            case Token::Open:
                // An object under one of these keys would otherwise look like a missing key to the
                // caller.
                if (collected && (folded == u"appid" || folded == u"installdir" || folded == u"buildid"))
                    return false;
                // The outermost object has depth 1, so a 33rd level is refused, which bounds the
                // recursion.
                if (!parseObject(depth + 1, nullptr))
                    return false;
                break;
            default:
                return false;
            }
        }
    }

    // Returns the next token and moves past it. string is filled only for a quoted token and may
    // hold partial text after Error.
    Token next(QString& string)
    {
        for (;;) {
            while (pos_ < text_.size() && text_[pos_].isSpace())
                ++pos_;
            if (pos_ >= text_.size())
                return Token::End;
            if (text_[pos_] == u'/' && pos_ + 1 < text_.size() && text_[pos_ + 1] == u'/') {
                const qsizetype lineEnd = text_.indexOf(u'\n', pos_);
                // A comment on the last line may lack a newline; the next round then reports End.
                pos_ = lineEnd < 0 ? text_.size() : lineEnd + 1;
                continue;
            }
            break;
        }
        const QChar c = text_[pos_++];
        if (c == u'{')
            return Token::Open;
        if (c == u'}')
            return Token::Close;
        if (c != u'"')
            return Token::Error;
        string.clear();
        while (pos_ < text_.size()) {
            QChar d = text_[pos_++];
            if (d == u'"')
                return Token::String;
            if (d == u'\0' || d == u'\n' || d == u'\r')
                return Token::Error;
            if (d == u'\\') {
                if (pos_ >= text_.size() || (text_[pos_] != u'\\' && text_[pos_] != u'"'))
                    return Token::Error;
                d = text_[pos_++];
            }
            string.append(d);
        }
        return Token::Error;
    }

    const QString& text_;
    qsizetype pos_ = 0;
};

// The first value that is not empty once cut at its NUL wins, so the order of the values is their
// precedence.
QString steamFolder(const platform::SteamRegistryValues& values)
{
    for (const QString& value : values) {
        // Without a NUL, indexOf gives -1 and left(-1) returns the whole string.
        QString text = value.left(value.indexOf(QChar(u'\0'))); // up to the first NUL, if any
        if (!text.isEmpty())
            return text.replace(u'\\', u'/');
    }
    return QString();
}

} // namespace

SteamGameDetector::FileAccess SteamGameDetector::defaultFileAccess()
{
    FileAccess access;
    access.readText = [](const QString& path) {
        const platform::BoundedRead read = platform::readRegularFile(path, kMaxFileBytes, platform::FileLinks::Follow);
        // A failed, oversized or empty read gives the same empty string, so callers cannot tell
        // them apart.
        if (read.status != platform::BoundedReadStatus::Read || read.bytes.isEmpty())
            return QString();
        return QString::fromUtf8(read.bytes);
    };
    access.directoryExists = [](const QString& path) { return QFileInfo(path).isDir(); };
    access.isFile = [](const QString& path) { return QFileInfo(path).isFile(); };
    return access;
}

SteamGameDetector::LibraryLocator SteamGameDetector::libraryLocator(LibraryPathMatch match,
                                                                    platform::SteamRegistryReader registry)
{
    const Qt::CaseSensitivity sensitivity =
        match == LibraryPathMatch::CaseSensitive ? Qt::CaseSensitive : Qt::CaseInsensitive;
    // The lambda owns its captures, so the locator may outlive this call.
    return [sensitivity, registry = std::move(registry)] {
        std::vector<SteamLibrary> libraries;
        const QString folder = registry ? steamFolder(registry()) : QString();
        if (folder.isEmpty())
            return libraries;
        // Goes in first, so that a list entry for the same folder is dropped as a duplicate and
        // isSteamFolder stays true.
        libraries.push_back({cleanFolderPath(folder), true});
        const QString list = defaultFileAccess().readText(libraries.front().path + QLatin1String(kSteamLibraryListFile));
        static const QRegularExpression pathEntry(QStringLiteral(R"re("path"\s+"([^"]+)")re"));
        for (const QRegularExpressionMatch& entry : pathEntry.globalMatch(list)) {
            // The list file doubles its backslashes: D:\\Games in the text becomes D:/Games.
            QString path = entry.captured(1).replace(QStringLiteral("\\\\"), QStringLiteral("/"));
            if (path.isEmpty())
                continue;
            path = cleanFolderPath(path);
            const bool listed = std::any_of(libraries.begin(), libraries.end(), [&](const SteamLibrary& library) {
                return library.path.compare(path, sensitivity) == 0;
            });
            if (!listed)
                libraries.push_back({path, false});
        }
        return libraries;
    };
}

AppManifestRead SteamGameDetector::readAppManifest(const QString& path)
{
    // Steam's folders are the user's to arrange: a link to the manifest is read, a pipe or a
    // device in its place is refused at once.
    const platform::BoundedRead read = platform::readRegularFile(path, kMaxFileBytes, platform::FileLinks::Follow);
    // Covers files that failed before reading began; an oversized file or a failure during the
    // read gets the next text.
    if (read.status != platform::BoundedReadStatus::Read && read.status != platform::BoundedReadStatus::TooLarge
        && !read.readStarted)
        return QStringLiteral("manifest unavailable: ") + read.errorText;
    const QByteArray& bytes = read.bytes;
    if (read.status != platform::BoundedReadStatus::Read || bytes.isEmpty())
        return QStringLiteral("manifest unreadable, empty or oversized");
    // Stateless makes a character cut off at the end of the bytes an error instead of input to be
    // continued.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder(bytes);
    if (decoder.hasError())
        return QStringLiteral("manifest is not UTF-8");
    const std::optional<QHash<QString, QString>> members = ManifestParser(text).parse();
    if (!members)
        return QStringLiteral("manifest malformed or ambiguous");
    return AppManifestFields{members->value(QStringLiteral("appid")), members->value(QStringLiteral("installdir")),
                             members->value(QStringLiteral("buildid"))};
}

QString SteamGameDetector::installedGameFolder(const LibraryLocator& locator)
{
    if (!locator)
        return QString();
    const FileAccess access = defaultFileAccess();
    const QString appId = QString::number(kLmuSteamAppId);
    QString result;
    for (const SteamLibrary& library : locator()) {
        if (!isUsableAbsoluteFolder(library.path))
            continue;
        const QString manifestPath = library.path + u'/' + lmuAppManifestPath();
        const QFileInfo manifestInfo(manifestPath);
        if (!manifestInfo.exists())
            continue;
        if (!access.isFile(manifestPath))
            return QString();
        const AppManifestRead manifest = readAppManifest(manifestPath);
        const auto* fields = std::get_if<AppManifestFields>(&manifest);
        if (!fields || fields->appid != appId)
            return QString();
        const QString& installdir = fields->installdir;
        // The name is joined to the common folder, so it must be a single component: ".." would
        // lead to the parent.
        if (installdir.isEmpty() || installdir == u"." || installdir == u".." || installdir.contains(u'/')
            || installdir.contains(u'\\') || installdir.contains(u':'))
            return QString();
        // path() drops the last component, leaving the folder in which the manifest's own folder
        // name is looked up.
        const QString commonFolder = QFileInfo(library.path + u'/' + QLatin1String(kLmuSteamGameFolder)).path();
        const std::optional<LMUInstallation> installation =
            probeLmuGameFolder(commonFolder + u'/' + installdir, access);
        if (!installation)
            return QString();
        const QString finalPath = platform::finalPathName(cleanFolderPath(installation->gameFolder));
        if (finalPath.isEmpty())
            return QString();
        if (!result.isEmpty() && result.compare(finalPath, platform::kFinalPathCaseSensitivity) != 0)
            return QString();
        // The loop goes on after a hit, so that a later library can confirm this path or cancel
        // it.
        result = finalPath;
    }
    return result;
}

} // namespace vantorel
