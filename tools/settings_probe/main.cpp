// vantorel-settings-probe: reads the settings store through the broker and prints what the
// program would see: the profile names, every value of one group or one value, or one group as a
// settings JSON document. Point it at a folder with a hand-written Kavro/Vantorel.conf to check
// what a file holds; keys that only the organisation-wide file (Kavro.conf) or the system scope
// hold are never shown. It also tells whether a settings JSON document would be accepted.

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

namespace {

constexpr int kExitNotSet = 1;
constexpr int kExitUsage = 2;
constexpr int kExitRefused = 3;

// What the reader logged (the warning about an unchecked hash), for the person at the terminal.
void printLoggedMessages()
{
    for (const LogEntry& entry : Logger::instance().drain(100).entries)
        std::fprintf(stderr, "%s\n", qPrintable(entry.message));
}

// Reads one byte past the limit at most: a larger file is refused without reading it whole.
int checkDocument(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "Cannot read %s: %s\n", qPrintable(path), qPrintable(file.errorString()));
        return kExitUsage;
    }
    const QByteArray document = file.read(kSettingsJsonMaxBytes + 1);
    const std::optional<QJsonObject> payload = SettingsBroker::parseSettingsJson(document);
    printLoggedMessages();
    if (!payload) {
        fmt::print("refused: not a settings JSON document of at most {} bytes with version 1, a payload of valid "
                   "key names and a matching sha256 digest\n",
                   kSettingsJsonMaxBytes);
        return kExitRefused;
    }
    const QVariantMap values = flattenSettingsJson(*payload);
    fmt::print("accepted: {} value{}\n", values.size(), values.size() == 1 ? "" : "s");
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        printSettingsValue(it.key(), it.value());
    return 0;
}

int failUsage(const QCommandLineParser& parser, const QString& message)
{
    std::fprintf(stderr, "%s\n\n%s", qPrintable(message), qPrintable(parser.helpText()));
    return kExitUsage;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Reads the Vantorel settings store through the settings broker and prints what the program sees.\n"
        "Commands:\n"
        "  profiles      the profile names\n"
        "  group GROUP   every value under GROUP (a full key path, e.g. Vantorel/Profiles/Default)\n"
        "  value KEY     one value (a full key path)\n"
        "  json GROUP    every value under GROUP as a settings JSON document\n"
        "  check FILE    whether FILE is a settings JSON document the program accepts, and its values\n"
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
    parser.addOptions({configDir, systemDir, baseGroup});
    parser.addPositionalArgument(QStringLiteral("command"),
                                 QStringLiteral("profiles, group GROUP, value KEY, json GROUP or check FILE"));
    parser.addPositionalArgument(QStringLiteral("argument"), QStringLiteral("the group, key or file"),
                                 QStringLiteral("[argument]"));

    if (!parser.parse(app.arguments()))
        return failUsage(parser, parser.errorText());
    if (parser.isSet(QStringLiteral("help"))) {
        std::fputs(qPrintable(parser.helpText()), stdout);
        return 0;
    }

    const QStringList arguments = parser.positionalArguments();
    const QString command = arguments.value(0);
    const bool takesArgument = command == QLatin1String("group") || command == QLatin1String("value")
        || command == QLatin1String("json") || command == QLatin1String("check");
    if (command != QLatin1String("profiles") && !takesArgument)
        return failUsage(parser, QStringLiteral("Give one of the commands profiles, group, value, json or check."));
    if (arguments.size() != (takesArgument ? 2 : 1)) {
        if (!takesArgument)
            return failUsage(parser, QStringLiteral("The profiles command takes no argument."));
        return failUsage(parser, command == QLatin1String("check")
                                     ? QStringLiteral("The check command takes one file.")
                                     : QStringLiteral("The %1 command takes one key path.").arg(command));
    }
    if (command == QLatin1String("check"))
        return checkDocument(arguments.at(1));

    if (parser.isSet(configDir))
        QSettings::setPath(QSettings::defaultFormat(), QSettings::UserScope, parser.value(configDir));
    if (parser.isSet(systemDir))
        QSettings::setPath(QSettings::defaultFormat(), QSettings::SystemScope, parser.value(systemDir));

    QSettings* store = createSettingsStore(&app);
    const SettingsBroker broker(store, parser.value(baseGroup), nullptr);
    std::fprintf(stderr, "Reading %s\n", qPrintable(store->fileName()));

    if (command == QLatin1String("profiles")) {
        for (const QString& name : broker.profileNames())
            fmt::print("{}\n", name.toStdString());
        return 0;
    }
    const QString path = arguments.at(1);
    if (!isValidKeyPath(path)) {
        std::fprintf(stderr, "%s is not a key path: give segments joined by \"/\", without empty segments.\n",
                     qPrintable(path));
        return kExitUsage;
    }
    if (command == QLatin1String("group") || command == QLatin1String("json")) {
        const QMap<QString, QVariant> values = broker.readGroup(path);
        if (values.isEmpty()) {
            std::fprintf(stderr, "No values under %s.\n", qPrintable(path));
            return kExitNotSet;
        }
        if (command == QLatin1String("json")) {
            const QByteArray document = settingsJsonFromValues(values, {}, false);
            if (document.isEmpty()) {
                std::fprintf(stderr,
                             "%s cannot be written as a settings JSON document: a key is both a value and a group, "
                             "lies deeper than 32 levels or has a value without a JSON form, or the document would "
                             "pass %lld bytes.\n",
                             qPrintable(path), static_cast<long long>(kSettingsJsonMaxBytes));
                return kExitRefused;
            }
            std::fwrite(document.constData(), 1, static_cast<size_t>(document.size()), stdout);
            return 0;
        }
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            printSettingsValue(it.key(), it.value());
        return 0;
    }
    const QVariant value = broker.value(path, QVariant());
    if (!value.isValid()) {
        std::fprintf(stderr, "%s is not set.\n", qPrintable(path));
        return kExitNotSet;
    }
    printSettingsValue(path, value);
    return 0;
}
