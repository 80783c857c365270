// vantorel-settings-probe: reads the settings store through the broker and prints what the
// program would see: the profile names, every value of one group or one value, or one group as a
// settings JSON document. Point it at a folder with a hand-written Kavro/Vantorel.conf to check
// what a file holds; keys that only the organisation-wide file (Kavro.conf) or the system scope
// hold are never shown. It also tells whether a settings JSON document would be accepted, and
// imports one into a group as plain values, as the settings editor does.

#include "app/core/logger.h"
#include "settings/store/key_paths.h"
#include "settings/store/settings_broker.h"
#include "settings/store/settings_json.h"
#include "settings/store/settings_store.h"
#include "settings_value_text.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QSettings>
#include <QStringList>
#include <QVariant>

#include <fmt/format.h>

#include <cstdio>
#include <optional>

namespace {

// The help text in main() lists these codes, so change both together. An empty profile list does
// not count as not set: that command returns 0.
constexpr int kExitNotSet = 1;
constexpr int kExitUsage = 2;
constexpr int kExitRefused = 3;

// What the reader logged (the warning about an unchecked hash), for the person at the terminal.
void printLoggedMessages()
{
    // Goes to stderr so that stdout carries the command's own output, such as a document
    // redirected into a file.
    for (const LogEntry& entry : Logger::instance().drain(100).entries)
        std::fprintf(stderr, "%s\n", qPrintable(entry.message));
}

// The payload of the file's document, or the exit code that says why there is none. Reads one
// byte past the limit at most: a larger file is refused without reading it whole.
struct LoadedDocument
{
    // Set exactly when exitCode is 0, so callers test only the payload and pass the code on when
    // it is missing.
    std::optional<QJsonObject> payload;
    int exitCode = 0;
};

// Shared by check and import. A file that cannot be opened counts as bad usage (2), while one that
// opens but does not parse is a refused document (3).
LoadedDocument loadDocument(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "Cannot read %s: %s\n", qPrintable(path), qPrintable(file.errorString()));
        return {std::nullopt, kExitUsage};
    }
    // Without the extra byte, an oversized file would arrive cut to exactly the limit and its size
    // could no longer give it away.
    std::optional<QJsonObject> payload = SettingsBroker::parseSettingsJson(file.read(kSettingsJsonMaxBytes + 1));
    // Comes before the payload test so that messages are shown for accepted and refused documents
    // alike.
    printLoggedMessages();
    if (!payload) {
        fmt::print("refused: not a settings JSON document of at most {} bytes with version 1, a payload of valid "
                   "key names and a matching sha256 digest\n",
                   kSettingsJsonMaxBytes);
        return {std::nullopt, kExitRefused};
    }
    // A local named inside a braced list is not moved implicitly, so without std::move the payload
    // would be copied.
    return {std::move(payload), 0};
}

// Needs no broker or store: the values come straight from the document, and the count is taken
// after flattening, so nested groups are not counted themselves.
int checkDocument(const QString& path)
{
    const LoadedDocument loaded = loadDocument(path);
    if (!loaded.payload)
        return loaded.exitCode;
    const QVariantMap values = flattenSettingsJson(*loaded.payload);
    fmt::print("accepted: {} value{}\n", values.size(), values.size() == 1 ? "" : "s");
    // QVariantMap iterates in key order, so the listing does not depend on the order of keys in
    // the document.
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        printSettingsValue(it.key(), it.value());
    return 0;
}

// Only the finished document goes to stdout; both failures write to stderr, so redirected output
// holds either a document or nothing.
int exportGroup(const SettingsBroker& broker, const QString& group)
{
    // One read serves both the check and the document (the user's own values only, as
    // SettingsBroker::exportGroupJson writes them; main checked the group's key path).
    const QVariantMap values = broker.readGroup(group);
    if (values.isEmpty()) {
        std::fprintf(stderr, "No values under %s.\n", qPrintable(group));
        return kExitNotSet;
    }
    const QByteArray document = settingsJsonFromValues(values, {}, false);
    // The values are known not to be empty here, so an empty result can only mean that no document
    // could be made from them.
    if (document.isEmpty()) {
        std::fprintf(stderr,
                     "%s cannot be written as a settings JSON document: a key is both a value and a group, lies "
                     "deeper than 32 levels or has a value without a JSON form, or the document would pass %lld "
                     "bytes.\n",
                     qPrintable(group), static_cast<long long>(kSettingsJsonMaxBytes));
        return kExitRefused;
    }
    // Writes by explicit length and adds no newline, so the output is byte for byte the document.
    std::fwrite(document.constData(), 1, static_cast<size_t>(document.size()), stdout);
    return 0;
}

// The document is loaded and checked before the broker is asked to write, so a refused file leaves
// the store untouched. The group must already be a valid key path, which main() checks.
int importDocument(SettingsBroker& broker, const QString& group, const QString& path, RestoreMode mode)
{
    const LoadedDocument loaded = loadDocument(path);
    if (!loaded.payload)
        return loaded.exitCode;
    // Counts the document's values, not those written. With Merge, a document of 5 values going
    // into a group that already holds 2 of them still reports 5, and the suffix says that existing
    // values were kept.
    const qsizetype count = flattenSettingsJson(*loaded.payload).size();
    if (!broker.importGroupJson(group, *loaded.payload, mode, WidgetWriteIntent::PlainValues)) {
        // loadDocument() already printed what parsing logged; this call is for messages from the
        // import itself.
        printLoggedMessages();
        std::fprintf(stderr,
                     "Nothing was imported into %s: the document holds no value, or a key is not a key path, or "
                     "the store could not be written. The store is as it was.\n",
                     qPrintable(group));
        return kExitRefused;
    }
    fmt::print("imported: {} value{} into {}{}\n", count, count == 1 ? "" : "s", group.toStdString(),
               mode == RestoreMode::Merge ? " (values already there kept)" : "");
    return 0;
}

// Returns the exit code so that main() can report and leave in one statement. The options and
// positional arguments must be added to the parser first, or the help text would lack them.
int failUsage(const QCommandLineParser& parser, const QString& message)
{
    std::fprintf(stderr, "%s\n\n%s", qPrintable(message), qPrintable(parser.helpText()));
    return kExitUsage;
}

} // namespace

int main(int argc, char** argv)
{
    // Must exist before app.arguments() is read below, and outlives the broker because it is
    // declared first.
    QCoreApplication app(argc, argv);

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Reads the Vantorel settings store through the settings broker and prints what the program sees, or\n"
        "imports a settings JSON document into it.\n"
        "Commands:\n"
        "  profiles      the profile names\n"
        "  group GROUP   every value under GROUP (a full key path, e.g. Vantorel/Profiles/Default)\n"
        "  value KEY     one value (a full key path)\n"
        "  json GROUP    every value under GROUP as a settings JSON document\n"
        "  check FILE    whether FILE is a settings JSON document the program accepts, and its values\n"
        "  import GROUP FILE\n"
        "                the values of the document FILE into GROUP as plain values, replacing what GROUP\n"
        "                holds (with --merge, keeping the values it holds)\n"
        "Values print as they are read, with their type: after a restart every value is text.\n"
        "Exit codes: 0 done, 1 nothing set, 2 bad usage, 3 a document refused or not writable."));
    parser.addHelpOption();
    const QCommandLineOption configDir(
        QStringLiteral("config-dir"),
        QStringLiteral("Read <dir>/Kavro/Vantorel.conf (the organisation-wide file is <dir>/Kavro.conf) instead of the "
                       "user's configuration folder."),
        QStringLiteral("dir"));
    const QCommandLineOption systemDir(QStringLiteral("system-dir"),
                                       QStringLiteral("The system-wide settings folder (default: Qt's, /etc/xdg)."),
                                       QStringLiteral("dir"));
    const QCommandLineOption baseGroup(QStringLiteral("base"),
                                       QStringLiteral("The base group of the profiles (default: Vantorel)."),
                                       QStringLiteral("group"), QStringLiteral("Vantorel"));
    const QCommandLineOption merge(QStringLiteral("merge"),
                                   QStringLiteral("import: keep the values the group holds and add the others."));
    parser.addOptions({configDir, systemDir, baseGroup, merge});
    parser.addPositionalArgument(QStringLiteral("command"),
                                 QStringLiteral("profiles, group GROUP, value KEY, json GROUP, check FILE or "
                                                "import GROUP FILE"));
    parser.addPositionalArgument(QStringLiteral("arguments"), QStringLiteral("the group, key or file"),
                                 QStringLiteral("[arguments...]"));

    // parse() only reports errors. process() would end the program itself with code 1 on a bad
    // option, which here means that nothing is set, and would print the help on its own.
    if (!parser.parse(app.arguments()))
        return failUsage(parser, parser.errorText());
    // Tested before the command is looked at, so --help works without one. An unknown option
    // beside it still fails above.
    if (parser.isSet(QStringLiteral("help"))) {
        std::fputs(qPrintable(parser.helpText()), stdout);
        return 0;
    }

    const QStringList arguments = parser.positionalArguments();
    // value() gives an empty string when there are no arguments, so a missing command ends in the
    // usage message below instead of an out-of-range access.
    const QString command = arguments.value(0);
    const bool takesArgument = command == QLatin1String("group") || command == QLatin1String("value")
        || command == QLatin1String("json") || command == QLatin1String("check");
    const bool isImport = command == QLatin1String("import");
    if (command != QLatin1String("profiles") && !takesArgument && !isImport)
        return failUsage(parser,
                         QStringLiteral("Give one of the commands profiles, group, value, json, check or import."));
    // The expected size includes the command itself: 3 for import, 2 for commands with one
    // argument, 1 for profiles. For example, "group A B" has size 3 instead of 2 and is refused.
    // The at(1) and at(2) calls further down depend on this test.
    if (arguments.size() != (isImport ? 3 : takesArgument ? 2 : 1)) {
        if (isImport)
            return failUsage(parser, QStringLiteral("The import command takes a key path and a file."));
        if (!takesArgument)
            return failUsage(parser, QStringLiteral("The profiles command takes no argument."));
        return failUsage(parser, command == QLatin1String("check")
                                     ? QStringLiteral("The check command takes one file.")
                                     : QStringLiteral("The %1 command takes one key path.").arg(command));
    }
    // Leaves before any store is opened, so the folder and base options have no effect on this
    // command.
    if (command == QLatin1String("check"))
        return checkDocument(arguments.at(1));

    // setPath() does not affect QSettings objects that already exist, so both folders must be set
    // before the store is created.
    if (parser.isSet(configDir))
        QSettings::setPath(QSettings::defaultFormat(), QSettings::UserScope, parser.value(configDir));
    if (parser.isSet(systemDir))
        QSettings::setPath(QSettings::defaultFormat(), QSettings::SystemScope, parser.value(systemDir));

    QSettings* store = createSettingsStore(&app);
    SettingsBroker broker(store, parser.value(baseGroup), nullptr);
    // Names the file actually in use, which shows where --config-dir led. It goes to stderr to
    // keep exported documents clean.
    std::fprintf(stderr, "Reading %s\n", qPrintable(store->fileName()));

    // Has to return before the key path is read: this command has a single entry in arguments, so
    // at(1) would be out of range.
    if (command == QLatin1String("profiles")) {
        for (const QString& name : broker.profileNames())
            fmt::print("{}\n", name.toStdString());
        return 0;
    }
    const QString path = arguments.at(1);
    // One check for import, json, group and value, made before any of them reaches the broker with
    // the path.
    if (!isValidKeyPath(path)) {
        std::fprintf(stderr, "%s is not a key path: give segments joined by \"/\", without empty segments.\n",
                     qPrintable(path));
        return kExitUsage;
    }
    // The only place --merge is read; other commands accept the option and ignore it. Without it,
    // import replaces what the group holds.
    if (isImport)
        return importDocument(broker, path, arguments.at(2), parser.isSet(merge) ? RestoreMode::Merge : RestoreMode::Replace);
    if (command == QLatin1String("json"))
        return exportGroup(broker, path);
    if (command == QLatin1String("group")) {
        const QMap<QString, QVariant> values = broker.readGroup(path);
        if (values.isEmpty()) {
            std::fprintf(stderr, "No values under %s.\n", qPrintable(path));
            return kExitNotSet;
        }
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            printSettingsValue(it.key(), it.value());
        return 0;
    }
    // Only the value command is left here. The invalid QVariant as fallback marks an absent key,
    // while a stored empty string is still a valid QVariant and gets printed.
    const QVariant value = broker.value(path, QVariant());
    if (!value.isValid()) {
        std::fprintf(stderr, "%s is not set.\n", qPrintable(path));
        return kExitNotSet;
    }
    printSettingsValue(path, value);
    return 0;
}
