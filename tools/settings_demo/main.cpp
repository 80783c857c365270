// vantorel-settings-demo: a panel of every widget kind the settings store persists. It prints the
// panel's captured map, restores the panel from a group of an INI file and prints the load report
// with the warnings the restore logged, saves the panel as a profile of the settings store and
// loads it back (across runs), and saves a screenshot of the panel.
//
//   vantorel-settings-demo [--sample] [--values-only] [--print-capture] [--config-dir DIR]
//                          [--restore FILE [--group GROUP]] [--load-profile NAME]
//                          [--save-profile NAME] [--window] [--screenshot FILE]
//
// Without a command it prints the capture. demo_profile.ini beside this file is a profile as the
// store holds it after a restart (every value text), with one value that does not fit. --window
// keeps the panel open with a profile row: change values, "Save as profile", quit, start again,
// "Load profile".

#include "app/core/logger.h"
#include "demo_profile_bar.h"
#include "settings/store/settings_broker.h"
#include "settings/store/settings_store.h"
#include "settings_demo_panel.h"
#include "settings_value_text.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QFileInfo>
#include <QSettings>
#include <QVBoxLayout>

#include <fmt/format.h>

#include <cstdio>

namespace {

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

SettingsOptions demoOptions(bool valuesOnly)
{
    SettingsOptions options;
    if (valuesOnly) {
        options.persistExtraProperties = false;
        options.useUserProperty = false;
    }
    return options;
}

void printCapture(const SettingsDemoPanel& panel, const SettingsOptions& options)
{
    const QVariantMap captured = SettingsBroker::captureWidgets(panel.widgets(), options);
    for (auto it = captured.cbegin(); it != captured.cend(); ++it)
        printSettingsValue(it.key(), it.value());
}

void printReport(const LoadReport& report)
{
    fmt::print("Load report{}: {} widgets, {} restored, {} not restored, {} adjusted\n",
               report.key.isEmpty() ? std::string() : " for " + report.key.toStdString(), report.widgetCount,
               report.restoredCount, report.notRestoredCount, report.adjustedCount);
    for (const QString& message : report.messages)
        fmt::print("  {}\n", message.toStdString());
}

// The warnings the restore logged, on standard error.
void printLoggedWarnings()
{
    for (const LogEntry& entry : Logger::instance().drain(10000).entries) {
        if (entry.level == kLogWarning)
            std::fprintf(stderr, "warning: %s\n", qPrintable(entry.message));
    }
}

int restoreFrom(SettingsDemoPanel& panel, const QString& fileName, const QString& group,
                const SettingsOptions& options)
{
    if (!QFileInfo(fileName).isFile()) {
        std::fprintf(stderr, "%s is not a file: give an INI file with a settings group.\n", qPrintable(fileName));
        return kExitFailed;
    }
    QSettings store(fileName, QSettings::IniFormat);
    if (store.status() != QSettings::NoError) {
        std::fprintf(stderr, "%s could not be read as an INI file.\n", qPrintable(fileName));
        return kExitFailed;
    }
    SettingsBroker broker(&store, QStringLiteral("Vantorel"), nullptr);
    printReport(broker.restoreWidgets(panel.widgets(), group, options));
    printLoggedWarnings();
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    Logger::instance();

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Shows a panel of every widget kind the settings store persists: prints its captured map, "
                       "restores it from a group of an INI file and prints the load report."));
    parser.addHelpOption();
    const QCommandLineOption sample(QStringLiteral("sample"), QStringLiteral("Fill the panel with sample values first."));
    const QCommandLineOption valuesOnly(QStringLiteral("values-only"),
                                        QStringLiteral("Capture and restore only the values: no user or extra "
                                                       "properties under props/."));
    const QCommandLineOption printCaptured(QStringLiteral("print-capture"),
                                           QStringLiteral("Print the captured map (after a restore, if one is "
                                                          "asked for)."));
    const QCommandLineOption restore(QStringLiteral("restore"), QStringLiteral("Restore the panel from an INI file."),
                                     QStringLiteral("file"));
    const QCommandLineOption group(QStringLiteral("group"),
                                   QStringLiteral("The group of the INI file to restore from (default: "
                                                  "Vantorel/Profiles/Demo)."),
                                   QStringLiteral("group"), QStringLiteral("Vantorel/Profiles/Demo"));
    const QCommandLineOption screenshot(QStringLiteral("screenshot"),
                                        QStringLiteral("Save a picture of the panel as a PNG file."),
                                        QStringLiteral("file"));
    const QCommandLineOption configDir(
        QStringLiteral("config-dir"),
        QStringLiteral("Keep the settings store in <dir>/Kavro/Vantorel.conf instead of the user's configuration "
                       "folder (the program's own store)."),
        QStringLiteral("dir"));
    const QCommandLineOption saveProfile(QStringLiteral("save-profile"),
                                         QStringLiteral("Save the panel as this profile of the settings store."),
                                         QStringLiteral("name"));
    const QCommandLineOption loadProfile(QStringLiteral("load-profile"),
                                         QStringLiteral("Load this profile of the settings store into the panel."),
                                         QStringLiteral("name"));
    const QCommandLineOption keepOpen(QStringLiteral("window"),
                                    QStringLiteral("Keep the panel open, with a row to save and load profiles."));
    parser.addOptions({sample, valuesOnly, printCaptured, restore, group, configDir, loadProfile, saveProfile, keepOpen,
                       screenshot});
    if (!parser.parse(app.arguments())) {
        std::fprintf(stderr, "%s\n\n%s", qPrintable(parser.errorText()), qPrintable(parser.helpText()));
        return kExitUsage;
    }
    if (parser.isSet(QStringLiteral("help"))) {
        std::fputs(qPrintable(parser.helpText()), stdout);
        return 0;
    }

    const SettingsOptions options = demoOptions(parser.isSet(valuesOnly));
    if (parser.isSet(configDir))
        QSettings::setPath(QSettings::defaultFormat(), QSettings::UserScope, parser.value(configDir));
    QSettings* store = createSettingsStore(&app);
    SettingsBroker broker(store, QStringLiteral("Vantorel"), nullptr);

    // The panel is the root of its widgets' keys, so the profile row beside it changes none.
    QWidget window;
    window.setWindowTitle(QStringLiteral("Vantorel settings demo"));
    auto* layout = new QVBoxLayout(&window);
    auto* panel = new SettingsDemoPanel(&window);
    auto* profiles = new DemoProfileBar(broker, panel->widgets(), options, &window);
    layout->addWidget(profiles);
    layout->addWidget(panel);
    // Shown before anything is captured or restored, as in the program: a hidden panel would
    // store and restore its widgets as hidden.
    window.show();
    if (parser.isSet(sample))
        panel->fillSampleValues();

    if (parser.isSet(restore)) {
        if (const int failed = restoreFrom(*panel, parser.value(restore), parser.value(group), options); failed != 0)
            return failed;
    }
    const auto reportProfile = [&profiles](bool done) {
        std::fprintf(done ? stdout : stderr, "%s\n", qPrintable(profiles->status()));
        printLoggedWarnings();
        return done ? 0 : kExitFailed;
    };
    if (parser.isSet(loadProfile)) {
        if (const int failed = reportProfile(profiles->loadProfile(parser.value(loadProfile))); failed != 0)
            return failed;
    }
    if (parser.isSet(saveProfile)) {
        if (const int failed = reportProfile(profiles->saveProfile(parser.value(saveProfile))); failed != 0)
            return failed;
    }
    const bool commanded = parser.isSet(restore) || parser.isSet(screenshot) || parser.isSet(loadProfile)
        || parser.isSet(saveProfile) || parser.isSet(keepOpen);
    if (parser.isSet(printCaptured) || !commanded)
        printCapture(*panel, options);

    if (parser.isSet(screenshot)) {
        QApplication::processEvents();
        const QString fileName = parser.value(screenshot);
        if (!window.grab().save(fileName)) {
            std::fprintf(stderr, "Could not save %s.\n", qPrintable(fileName));
            return kExitFailed;
        }
        std::fprintf(stderr, "Saved %s\n", qPrintable(fileName));
    }
    return parser.isSet(keepOpen) ? QApplication::exec() : 0;
}
