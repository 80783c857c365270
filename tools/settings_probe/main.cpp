// vantorel-settings-probe: reads the settings store through the broker and prints what the
// program would see: the profile names, every value of one group or one value. Point it at a
// folder with a hand-written Kavro/Vantorel.conf to check what a file holds; keys that only the
// organisation-wide file (Kavro.conf) or the system scope hold are never shown.

#include "settings/key_paths.h"
#include "settings/settings_broker.h"
#include "settings/settings_store.h"
#include "settings_value_text.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSettings>
#include <QStringList>
#include <QVariant>

#include <fmt/format.h>

#include <cstdio>

namespace {

constexpr int kExitNotSet = 1;
constexpr int kExitUsage = 2;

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
        "Values print as they are read, with their type: after a restart every value is text."));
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
    parser.addPositionalArgument(QStringLiteral("command"), QStringLiteral("profiles, group GROUP or value KEY"));
    parser.addPositionalArgument(QStringLiteral("argument"), QStringLiteral("the group or key"), QStringLiteral("[argument]"));

    if (!parser.parse(app.arguments()))
        return failUsage(parser, parser.errorText());
    if (parser.isSet(QStringLiteral("help"))) {
        std::fputs(qPrintable(parser.helpText()), stdout);
        return 0;
    }

    const QStringList arguments = parser.positionalArguments();
    const QString command = arguments.value(0);
    const bool takesArgument = command == QLatin1String("group") || command == QLatin1String("value");
    if (command != QLatin1String("profiles") && !takesArgument)
        return failUsage(parser, QStringLiteral("Give one of the commands profiles, group or value."));
    if (arguments.size() != (takesArgument ? 2 : 1))
        return failUsage(parser, takesArgument ? QStringLiteral("The %1 command takes one key path.").arg(command)
                                               : QStringLiteral("The profiles command takes no argument."));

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
    const QVariant value = broker.value(path, QVariant());
    if (!value.isValid()) {
        std::fprintf(stderr, "%s is not set.\n", qPrintable(path));
        return kExitNotSet;
    }
    printSettingsValue(path, value);
    return 0;
}
