/*
 * Loads the settings file, finds the integer stored under the Plugin Mask key by scanning the raw
 * bytes, and builds new contents by splicing at the offsets found. readSettingsFile yields either
 * the bytes or an error text. parsePluginMask passes that error on, or judges the bytes twice:
 * Qt's parser decides whether they are JSON, then locatePluginMask decides where the value stands
 * and whether it is unique. rewritePluginMask repeats the scan on the bytes it is given, so
 * offsets never outlive the contents they came from. inspectSettingsFile chains the read, the
 * parse and the permission check.
 */
#include "lmu/lmu_settings_file.h"

#include "lmu/lmu_installation.h"
#include "platform/bounded_file_read.h"
#include "platform/final_path_name.h"
#include "platform/ntfs_permission_lookup.h"
#include "platform/windows_error.h"
#include "platform/write_access.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>

#include <limits>
#include <vector>

namespace lmu::settings {

namespace {

constexpr char kPluginMaskKey[] = "Plugin Mask";

// Exactly the four whitespace bytes JSON allows; std::isspace would also accept vertical tab and
// form feed and depends on the locale.
bool isJsonSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool isHexDigit(char c)
{
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// A key's text with its escapes decoded, as UTF-8.
QByteArray decodedKey(QByteArrayView raw)
{
    if (!raw.contains('\\'))
        return raw.toByteArray();
    const QJsonDocument document = QJsonDocument::fromJson("[\"" + raw.toByteArray() + "\"]");
    return document.array().at(0).toString().toUtf8();
}

// One open object or array while the bytes are scanned.
struct Container
{
    // Decoded keys seen directly in this container. In valid JSON this stays empty for an array,
    // which is how the scan tells arrays from objects.
    QHash<QByteArray, int> keyCounts;
    // The latest key, so while a nested container is open this is the key that leads down to it.
    QByteArray currentKey;
    std::optional<QByteArray> enclosingKey; // recorded when the Plugin Mask is found
};

// Why the name of Settings.JSON leads to no file, in the words of what stands there.
QString notAFileText(const platform::FileTarget& target)
{
    const auto standing = [](const char* what) {
        return QStringLiteral("Settings.JSON in the selected LMU folder is %1, not a file.").arg(QLatin1String(what));
    };
    switch (target.kind) {
    // Both kinds fall through to the text after the switch. Regular never arrives from
    // readSettingsFile, which calls this for other kinds.
    case platform::FileTargetKind::Missing:
    case platform::FileTargetKind::Regular:
        break;
    case platform::FileTargetKind::Folder: return standing("a folder");
    case platform::FileTargetKind::Pipe: return standing("a named pipe");
    case platform::FileTargetKind::Device: return standing("a device");
    case platform::FileTargetKind::Socket: return standing("a socket");
    case platform::FileTargetKind::LinkLoop: return standing("a link that loops back on itself");
    case platform::FileTargetKind::BrokenLink:
        return QStringLiteral("Settings.JSON in the selected LMU folder is a link to a file that does not exist.");
    case platform::FileTargetKind::Unknown: return QStringLiteral("Could not read Settings.JSON: %1").arg(target.errorText);
    }
    return QStringLiteral("Settings.JSON is missing from the selected LMU folder.");
}

// ok keeps its default of false, so callers may read status but not the offsets or the value.
PluginMaskLocation failure(int32_t status)
{
    PluginMaskLocation location;
    location.status = status;
    return location;
}

} // namespace

SettingsFileRead readSettingsFile(const QString& gameFolder)
{
    SettingsFileRead read;
    const std::optional<vantorel::LMUInstallation> installation = vantorel::probeLmuGameFolder(gameFolder);
    if (!installation) {
        read.error = QStringLiteral("The LMU game folder is unavailable.");
        return read;
    }
    const QString folderPath = vantorel::cleanFolderPath(installation->gameFolder);
    // Two forms of the folder are kept: folderPath as selected, used to open the file, and this
    // final one, used to tell whether the file really lies below it.
    const QString folder = platform::finalPathName(folderPath);
    const QString filePath = folderPath + u'/' + QLatin1String(kSettingsFileInGameFolder);
    if (const platform::FileTarget target = platform::fileTarget(filePath);
        target.kind != platform::FileTargetKind::Regular) {
        read.error = notAFileText(target);
        return read;
    }
    const QFileInfo fileInfo(filePath);
    const QString path = platform::finalPathName(filePath);
    if (folder.isEmpty() || path.isEmpty()) {
        read.error = QStringLiteral("Could not resolve Settings.JSON in the selected LMU folder.");
        return read;
    }
    // Both sides are final paths, so a link in the path to the game folder itself is accepted,
    // while a redirected UserData or player folder makes them differ. Replacing a linked file
    // could otherwise change something outside the game folder or break the link.
    if (fileInfo.isSymLink()
        || path.compare(folder + u'/' + QLatin1String(kSettingsFileInGameFolder), platform::kFinalPathCaseSensitivity) != 0) {
        read.error = QStringLiteral(
            "Settings.JSON is reached through a link or junction, so Vantorel will not edit it. Replace the link "
            "with a copy of the file, or set Plugin Mask in the linked file yourself while LMU is closed.");
        return read;
    }
    // Set before the read, so a file that is too large or unreadable still reports its path while
    // bytes and folder stay empty.
    read.path = path;
    // A pipe or a device swapped in since the checks above is refused, not waited on.
    platform::BoundedRead file = platform::readRegularFile(path, kMaxSettingsBytes);
    if (file.status == platform::BoundedReadStatus::TooLarge) {
        read.error = QStringLiteral("Settings.JSON exceeds the 4 MiB read limit.");
        return read;
    }
    if (file.status != platform::BoundedReadStatus::Read) {
        read.error = QStringLiteral("Could not read Settings.JSON: %1").arg(file.errorText);
        return read;
    }
    read.bytes = std::move(file.bytes);
    read.folder = folder;
    return read;
}

PluginMaskValue parsePluginMask(const SettingsFileRead& read)
{
    PluginMaskValue result;
    if (!read.error.isEmpty()) {
        result.error = read.error;
        return result;
    }
    QJsonParseError parseError;
    // The scan in locatePluginMask follows strings, brackets, keys and decimal points only, so the
    // full grammar has to be judged here first.
    const QJsonDocument document = QJsonDocument::fromJson(read.bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        result.error = QStringLiteral("Settings.JSON contains invalid JSON: %1").arg(parseError.errorString());
        return result;
    }
    // The scan would find the value in [{"Plugin Mask":1}] as well, so the demand for an object at
    // the top level is enforced here.
    if (!document.isObject()) {
        result.error = QStringLiteral("Settings.JSON does not contain a JSON object.");
        return result;
    }
    const PluginMaskLocation location = locatePluginMask(read.bytes);
    if (location.ok) {
        result.value = location.value;
        result.ok = true;
    } else if (location.status == PluginMaskLocation::kInvalidJson) {
        result.error = QStringLiteral("Settings.JSON contains invalid JSON.");
    } else if (location.status == PluginMaskLocation::kDuplicateEnclosingKey) {
        result.error = QStringLiteral("Settings.JSON contains a duplicate enclosing key for Plugin Mask.");
    } else {
        // Covers a key that is absent or repeated, and a value that is a string, a fraction or
        // outside the int32_t range.
        result.error = QStringLiteral("Settings.JSON must contain one integer Plugin Mask value.");
    }
    return result;
}

// Walks the bytes once with a stack of open containers and parses the number only afterwards,
// because a second Plugin Mask or a repeated enclosing key may follow the first one. The offsets
// returned index into the bytes passed in.
PluginMaskLocation locatePluginMask(QByteArrayView bytes)
{
    const qsizetype size = bytes.size();
    std::vector<Container> stack;
    // Counts the key at every depth of the file, not per object.
    int maskCount = 0;
    qsizetype valuePosition = -1;
    bool duplicate = false;

    for (qsizetype i = 0; i < size; ++i) {
        const char c = bytes[i];
        if (c == '{' || c == '[') {
            stack.emplace_back();
        } else if (c == '}' || c == ']') {
            if (stack.empty())
                return failure(PluginMaskLocation::kInvalidJson);
            // Judged when the container closes, since a repeat may come after the value. In
            // {"A":{"Plugin Mask":1},"A":{}} the outer object recorded A as its enclosing key, and
            // at its closing brace A has a count of 2.
            const Container& popped = stack.back();
            if (popped.enclosingKey && popped.keyCounts.value(*popped.enclosingKey) >= 2)
                duplicate = true;
            stack.pop_back();
        } else if (c == '"') {
            const qsizetype contentStart = i + 1;
            qsizetype j = contentStart;
            for (;; ++j) {
                if (j >= size)
                    return failure(PluginMaskLocation::kInvalidJson);
                // Unsigned, because UTF-8 bytes from 0x80 up would be negative in a signed char
                // and fail the control-character test: 0xC3 would read as -61.
                const auto b = static_cast<unsigned char>(bytes[j]);
                if (b < 0x20)
                    return failure(PluginMaskLocation::kInvalidJson);
                if (b == '"')
                    break;
                if (b == '\\') {
                    if (j + 1 >= size)
                        return failure(PluginMaskLocation::kInvalidJson);
                    const char e = bytes[j + 1];
                    if (e == 'u') {
                        // With the backslash at j, the four hex digits stand at j + 2 to j + 5.
                        // For j = 10 they are 12 to 15; j then becomes 15 and the loop's own step
                        // moves on to 16.
                        if (j + 5 >= size)
                            return failure(PluginMaskLocation::kInvalidJson);
                        for (qsizetype h = j + 2; h < j + 6; ++h) {
                            if (!isHexDigit(bytes[h]))
                                return failure(PluginMaskLocation::kInvalidJson);
                        }
                        j += 5;
                    } else if (e == '"' || e == '\\' || e == '/' || e == 'b' || e == 'f' || e == 'n' || e == 'r' || e == 't') {
                        // Steps over the escaped character, so an escaped quote does not end the
                        // string.
                        ++j;
                    } else {
                        return failure(PluginMaskLocation::kInvalidJson);
                    }
                }
            }
            const qsizetype contentEnd = j;
            // Jumping to the end of the string keeps braces, colons and dots inside it from being
            // taken as structure.
            i = j; // the closing quote
            qsizetype k = j + 1;
            while (k < size && isJsonSpace(bytes[k]))
                ++k;
            // A string followed by a colon is a key; without one it is a value, and the walk goes
            // on after its closing quote.
            if (k < size && bytes[k] == ':') {
                if (stack.empty())
                    return failure(PluginMaskLocation::kInvalidJson);
                const QByteArray key = decodedKey(bytes.sliced(contentStart, contentEnd - contentStart));
                Container& top = stack.back();
                top.currentKey = key;
                ++top.keyCounts[key];
                // The count rises only for a matching key, and the block runs only for the first
                // match. A second match just raises the count to 2, which is refused after the
                // walk.
                if (key == kPluginMaskKey && ++maskCount == 1) {
                    // At this moment the current keys of the open objects spell the path down to
                    // the value. Arrays have no key to record and are skipped.
                    for (Container& open : stack) {
                        if (!open.keyCounts.isEmpty())
                            open.enclosingKey = open.currentKey;
                    }
                    qsizetype v = k + 1;
                    while (v < size && isJsonSpace(bytes[v]))
                        ++v;
                    valuePosition = v;
                }
                i = k; // the colon
            }
        } else if (c == '.') {
            // Reached only outside strings: a decimal point needs a digit on both sides, so 1.5
            // passes while 1. and .5 do not.
            if (i == 0 || i + 1 >= size || !isDigit(bytes[i - 1]) || !isDigit(bytes[i + 1]))
                return failure(PluginMaskLocation::kInvalidJson);
        }
    }
    if (!stack.empty())
        return failure(PluginMaskLocation::kInvalidJson);
    // Tested before the duplicate flag, so a Plugin Mask repeated within one object is reported as
    // not being one integer.
    if (maskCount != 1 || valuePosition >= size)
        return failure(PluginMaskLocation::kNotOneInteger);
    if (duplicate)
        return failure(PluginMaskLocation::kDuplicateEnclosingKey);

    qsizetype p = valuePosition;
    const bool negative = bytes[p] == '-';
    if (negative)
        ++p;
    const qsizetype digitsStart = p;
    // The negative range reaches one further: 2147483647 is the largest positive magnitude,
    // 2147483648 the largest negative one. Checking after each digit also keeps the 64-bit
    // magnitude from overflowing, however long the number is.
    const int64_t limit = int64_t{std::numeric_limits<int32_t>::max()} + (negative ? 1 : 0);
    int64_t magnitude = 0;
    while (p < size && isDigit(bytes[p])) {
        magnitude = magnitude * 10 + (bytes[p] - '0');
        if (magnitude > limit)
            return failure(PluginMaskLocation::kNotOneInteger);
        ++p;
    }
    // Refuses a missing number, a lone minus and leading zeros such as 07; a single 0 passes.
    if (p == digitsStart || (bytes[digitsStart] == '0' && p - digitsStart > 1))
        return failure(PluginMaskLocation::kNotOneInteger);
    // Taken before trailing whitespace is skipped, so a rewrite leaves that whitespace alone.
    const qsizetype end = p;
    while (p < size && isJsonSpace(bytes[p]))
        ++p;
    // The integer must be the whole value. For 12.5 the digits stop at the dot, which is neither a
    // comma nor a brace, so it is refused; 1e3 fails in the same way at the e.
    if (p >= size || (bytes[p] != ',' && bytes[p] != '}'))
        return failure(PluginMaskLocation::kNotOneInteger);

    PluginMaskLocation location;
    location.status = PluginMaskLocation::kNotOneInteger; // unused once ok
    location.start = valuePosition;
    location.end = end;
    // Negated in 64 bits before narrowing, so a magnitude of 2147483648 becomes the smallest
    // int32_t.
    location.value = static_cast<int32_t>(negative ? -magnitude : magnitude);
    location.ok = true;
    return location;
}

// Runs only the byte scan, without Qt's grammar check, and gives nullopt when the scan finds no
// usable value. In {"Plugin Mask": 7} the value spans offsets 16 to 17, so writing 12 replaces one
// byte with two and shifts the rest by one.
std::optional<QByteArray> rewritePluginMask(QByteArrayView bytes, int32_t newValue)
{
    const PluginMaskLocation location = locatePluginMask(bytes);
    if (!location.ok)
        return std::nullopt;
    QByteArray rewritten = bytes.toByteArray();
    // An equal value leaves the bytes identical even where the spelling differs: -0 has the value
    // 0 and is not rewritten to 0.
    if (newValue != location.value)
        rewritten.replace(location.start, location.end - location.start, QByteArray::number(newValue));
    return rewritten;
}

QString checkSettingsWritable(const QString& filePath, const ReadOnlyTest& readOnly)
{
    // Binding to a const reference keeps the chosen test alive until the function returns, even
    // when it is the temporary default.
    const ReadOnlyTest& test = readOnly ? readOnly : ReadOnlyTest(platform::readOnlyForWriting);
    // Stays in scope across both tests below.
    platform::NtfsPermissionLookupScope permissionLookup;
    bool fileReadOnly = false;
    bool folderReadOnly = false;
    int error = test(filePath, fileReadOnly);
    // The folder is tested too because replacing a file changes its folder's entries. It is
    // skipped after a failure, so error keeps the first one.
    if (error == 0)
        error = test(QFileInfo(filePath).path(), folderReadOnly);
    if (error != 0)
        return QStringLiteral("Could not check Settings.JSON permissions (Windows error %1).")
            .arg(platform::windowsErrorFromErrno(error));
    if (fileReadOnly || folderReadOnly)
        return QStringLiteral("Settings.JSON or its player folder is read-only.");
    return QString();
}

FileInspection inspectSettingsFile(const QString& gameFolder)
{
    FileInspection inspection;
    const SettingsFileRead read = readSettingsFile(gameFolder);
    const PluginMaskValue value = parsePluginMask(read);
    if (!value.ok) {
        inspection.message = value.error;
        return inspection;
    }
    inspection.pluginMask = value.value;
    // value.ok implies that the read succeeded, so read.path is set here. A permission problem
    // adds a message but does not withdraw the value.
    inspection.message = checkSettingsWritable(read.path);
    return inspection;
}

} // namespace lmu::settings
