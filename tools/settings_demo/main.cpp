// vantorel-settings-demo: a panel of every widget kind the settings store persists, bound to the
// store through the settings controller: every edit of a control is saved into the active profile
// at once, and each settings write result shows as a line (in the window and on standard output).
// It also prints the panel's captured map, restores the panel from a group of an INI file and
// prints the load report with the warnings the restore logged, saves the panel as a profile and
// loads it back (across runs), stages unapplied edits in the profile editor, and saves a
// screenshot of the panel.
//
//   vantorel-settings-demo [--sample] [--values-only] [--print-capture] [--config-dir DIR]
//                          [--profile NAME] [--restore FILE [--group GROUP]] [--load-profile NAME]
//                          [--save-profile NAME] [--stage-pending KEY=VALUE]... [--edit NAME=VALUE]...
//                          [--add-profile NAME] [--delete-profile NAME] [--reset-profile NAME]
//                          [--reset-all keep|delete] [--apply KEY=VALUE]... [--crash-record]
//                          [--window] [--screenshot FILE]
//
// The store is a file of the demo's own under the user's cache folder unless --config-dir names
// another folder; its path is printed on standard error, so a person can watch it change. Without
// a command it prints the capture. demo_profile.ini beside this file is a profile as the store
// holds it after a restart (every value text), with one value that does not fit. --window keeps
// the panel open with a profile row, an editor row and the profile editor page beside the panel
// ("Apply now" off, its list fed from the store's profiles): change values and watch the file,
// stage an edit in the editor and then change its control, switch and search profiles in the
// page's list, "Save as profile", quit, start again, "Load profile". The management options add
// a copy of the active profile, delete a profile (Default, which is kept, is saved from the panel
// first when missing), reset one to the factory values or reset all settings (keeping or deleting
// stored calibrations); --apply commits a value as the profile editor's Apply does, and
// --crash-record prints the crash-context record.

#include "app/core/logger.h"
#include "demo_editor_row.h"
#include "demo_profile_bar.h"
#include "settings/settings_controller.h"
#include "settings/store/settings_broker.h"
#include "settings/store/settings_store.h"
#include "settings/store/widget_settings_keys.h"
#include "settings/store/widget_value_coercion.h"
#include "settings/store/widget_value_properties.h"
#include "settings_demo_panel.h"
#include "settings_value_text.h"

#include <QApplication>
#include <QCheckBox>
#include <QJsonDocument>
#include <QComboBox>
#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSettings>
#include <QSplitter>
#include <QStandardPaths>
#include <QVBoxLayout>

#include <fmt/format.h>

#include <cstdio>
#include <iterator>

namespace {

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

SettingsOptions demoOptions(bool valuesOnly)
{
    // As the program's main window sets them: reads see only the user's own file.
    SettingsOptions options;
    options.fallbackMode = kFallbacksOff;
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

// The demo's own store, away from the program's: a folder under the user's cache.
QString defaultConfigDir()
{
    QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (cache.isEmpty())
        cache = QDir::tempPath();
    return QDir(cache).filePath(QStringLiteral("vantorel-settings-demo"));
}

QString writeResultText(const QStringList& keys, SettingsTreeModel::CommitResult result)
{
    const char* meaning = "";
    switch (result) {
    case SettingsTreeModel::CommitResult::Committed:
        meaning = "written";
        break;
    case SettingsTreeModel::CommitResult::Refused:
        meaning = "failed";
        break;
    case SettingsTreeModel::CommitResult::Dropped:
        meaning = "dropped from the editor";
        break;
    default:
        meaning = "other";
        break;
    }
    return QStringLiteral("write result %1 (%2): %3")
        .arg(static_cast<int>(result))
        .arg(QLatin1String(meaning), keys.join(QStringLiteral(", ")));
}

// A user's edit of the control called name: its value property set as the control's own
// setter would, so its change signal fires; a line edit also finishes editing.
bool editControl(const std::vector<QWidget*>& widgets, const QString& name, const QString& text)
{
    for (QWidget* widget : widgets) {
        if (widget->objectName() != name)
            continue;
        // A combo box stores its choice, not one value property: choose the item by its text.
        if (auto* combo = qobject_cast<QComboBox*>(widget)) {
            const int index = combo->findText(text);
            if (index < 0)
                break;
            combo->setCurrentIndex(index);
            return true;
        }
        const QString property = valuePropertyName(widget);
        const std::optional<QVariant> value =
            property.isEmpty() ? std::nullopt : coerceWidgetValue(widget, property, text, CoercionMode::FromStorage);
        if (!value || !widget->setProperty(property.toUtf8().constData(), *value))
            break;
        if (auto* edit = qobject_cast<QLineEdit*>(widget))
            emit edit->editingFinished();
        return true;
    }
    std::fprintf(stderr, "%s=%s is not an edit the panel takes: name a control of the panel and a value that "
                 "fits it.\n", qPrintable(name), qPrintable(text));
    return false;
}

// "NAME=VALUE" split at its first '='.
std::optional<std::pair<QString, QString>> assignment(const QString& text)
{
    const qsizetype equals = text.indexOf(QLatin1Char('='));
    if (equals <= 0)
        return std::nullopt;
    return std::pair{text.left(equals), text.mid(equals + 1)};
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

const char* addResultText(int result)
{
    static const char* const texts[] = {"added", "the editor does not show the source, or it is gone",
                                        "not a valid name", "the name is taken", "the name is reserved",
                                        "busy", "the copy could not be written"};
    return result >= 0 && static_cast<std::size_t>(result) < std::size(texts) ? texts[result] : "unknown";
}

const char* deleteResultText(int result)
{
    static const char* const texts[] = {"deleted", "not possible", "busy", "the removal could not be written"};
    return result >= 0 && static_cast<std::size_t>(result) < std::size(texts) ? texts[result] : "unknown";
}

} // namespace

// The management options, in a fixed order; false when one of them failed.
bool runManagement(const QCommandLineParser& parser, SettingsController& controller, SettingsBroker& broker,
                   SettingsEditorWidget& editor, const std::vector<QWidget*>& widgets, const SettingsOptions& options)
{
    bool ok = true;
    const QString active = controller.activeProfileName();
    if (parser.isSet(QStringLiteral("add-profile"))) {
        const int result = controller.addProfileFromCopy(parser.value(QStringLiteral("add-profile")), active, {});
        std::fprintf(stdout, "add profile %s as a copy of %s: %d (%s)\n",
                     qPrintable(parser.value(QStringLiteral("add-profile"))), qPrintable(active), result,
                     addResultText(result));
        ok = ok && result == 0;
        editor.showProfile(controller.activeProfileName());
    }
    if (parser.isSet(QStringLiteral("reset-profile"))) {
        const QString name = parser.value(QStringLiteral("reset-profile"));
        const bool reset = controller.resetProfileToFactory(name);
        std::fprintf(stdout, "reset profile %s to factory: %s\n", qPrintable(name), reset ? "done" : "failed");
        ok = ok && reset;
    }
    if (parser.isSet(QStringLiteral("delete-profile"))) {
        const QString kept = QStringLiteral("Default");
        controller.setPreferredProfileForTesting(kept);
        if (!broker.profileNames().contains(kept, Qt::CaseInsensitive))
            broker.saveProfile(kept, widgets, options, {}, {}, std::nullopt, std::nullopt);
        const QString name = parser.value(QStringLiteral("delete-profile"));
        const int result = controller.deleteProfile(name, {});
        std::fprintf(stdout, "delete profile %s: %d (%s); active profile: %s\n", qPrintable(name), result,
                     deleteResultText(result), qPrintable(controller.activeProfileName()));
        ok = ok && result == 0;
    }
    if (parser.isSet(QStringLiteral("reset-all"))) {
        const QString choice = parser.value(QStringLiteral("reset-all"));
        const auto calibration = choice == QLatin1String("keep") ? vantorel::calibration::CalibrationReset::Keep
                                                                  : vantorel::calibration::CalibrationReset::Delete;
        bool resetOk = false;
        const QMetaObject::Connection done = QObject::connect(
            &controller, &SettingsController::settingsResetCompleted, &controller,
            [&resetOk](bool completed, vantorel::calibration::CalibrationReset, SettingsController::ResetAdmission) {
                resetOk = completed;
            });
        emit editor.destroyAllSettingsRequested(calibration);
        QObject::disconnect(done);
        std::fprintf(stdout, "reset all settings (%s calibrations): %s\n",
                     calibration == vantorel::calibration::CalibrationReset::Keep ? "keeping" : "deleting",
                     resetOk ? "done" : "failed");
        ok = ok && resetOk;
    }
    return ok;
}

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
        QStringLiteral("Keep the settings store in <dir>/Kavro/Vantorel.conf instead of the demo's own folder "
                       "under the user's cache."),
        QStringLiteral("dir"));
    const QCommandLineOption activeProfile(QStringLiteral("profile"),
                                           QStringLiteral("The active profile, which edits are saved into (default: "
                                                          "Demo)."),
                                           QStringLiteral("name"), QStringLiteral("Demo"));
    const QCommandLineOption stagePending(QStringLiteral("stage-pending"),
                                          QStringLiteral("Stage an unapplied edit of a key of the active profile in "
                                                         "the profile editor, e.g. Demo/numbers/forceGain/value=70."),
                                          QStringLiteral("key=value"));
    const QCommandLineOption edit(QStringLiteral("edit"),
                                  QStringLiteral("Change a control as a user would, e.g. forceGain=120; the change is "
                                                 "saved into the active profile."),
                                  QStringLiteral("name=value"));
    const QCommandLineOption saveProfile(QStringLiteral("save-profile"),
                                         QStringLiteral("Save the panel as this profile of the settings store."),
                                         QStringLiteral("name"));
    const QCommandLineOption loadProfile(QStringLiteral("load-profile"),
                                         QStringLiteral("Load this profile of the settings store into the panel."),
                                         QStringLiteral("name"));
    const QCommandLineOption addProfile(QStringLiteral("add-profile"),
                                        QStringLiteral("Add a profile as a copy of the active one."),
                                        QStringLiteral("name"));
    const QCommandLineOption deleteProfile(QStringLiteral("delete-profile"),
                                           QStringLiteral("Delete a profile (Default is kept)."), QStringLiteral("name"));
    const QCommandLineOption resetProfile(QStringLiteral("reset-profile"),
                                          QStringLiteral("Reset a profile to the factory values (the panel is not "
                                                         "touched)."),
                                          QStringLiteral("name"));
    const QCommandLineOption resetAll(QStringLiteral("reset-all"),
                                      QStringLiteral("Reset all settings from the panel, keeping or deleting the "
                                                     "stored calibrations (DeviceCalibrations)."),
                                      QStringLiteral("keep|delete"));
    const QCommandLineOption applyValue(QStringLiteral("apply"),
                                        QStringLiteral("Apply a value to the active profile as the profile editor "
                                                       "does, e.g. Demo/numbers/forceGain/value=70."),
                                        QStringLiteral("key=value"));
    const QCommandLineOption crashRecord(QStringLiteral("crash-record"),
                                         QStringLiteral("Print the crash-context record of the active profile."));
    const QCommandLineOption keepOpen(QStringLiteral("window"),
                                    QStringLiteral("Keep the panel open, with a row to save and load profiles."));
    parser.addOptions({sample, valuesOnly, printCaptured, restore, group, configDir, activeProfile, loadProfile,
                       saveProfile, stagePending, edit, addProfile, deleteProfile, resetProfile, resetAll,
                       applyValue, crashRecord, keepOpen, screenshot});
    if (!parser.parse(app.arguments())) {
        std::fprintf(stderr, "%s\n\n%s", qPrintable(parser.errorText()), qPrintable(parser.helpText()));
        return kExitUsage;
    }
    if (parser.isSet(QStringLiteral("help"))) {
        std::fputs(qPrintable(parser.helpText()), stdout);
        return 0;
    }

    const SettingsOptions options = demoOptions(parser.isSet(valuesOnly));
    const QString storeFolder = parser.isSet(configDir) ? parser.value(configDir) : defaultConfigDir();
    if (!QDir().mkpath(storeFolder)) {
        std::fprintf(stderr, "Cannot make the folder %s for the settings store; name another with --config-dir.\n",
                     qPrintable(storeFolder));
        return kExitFailed;
    }
    QSettings::setPath(QSettings::defaultFormat(), QSettings::UserScope, storeFolder);
    QSettings* store = createSettingsStore(&app);
    std::fprintf(stderr, "Settings store: %s\n", qPrintable(store->fileName()));
    SettingsBroker broker(store, QStringLiteral("Vantorel"), nullptr);

    // The panel is the root of its widgets' keys, so the rows beside it change none.
    QWidget window;
    window.setWindowTitle(QStringLiteral("Vantorel settings demo"));
    auto* layout = new QVBoxLayout(&window);
    auto* panel = new SettingsDemoPanel(&window);
    const std::vector<QWidget*> widgets = panel->widgets();

    SettingsController controller(&broker, options, nullptr, {});
    controller.setBoundWidgets(widgets);
    QHash<QObject*, QStringList> keyIndex;
    QHash<QString, QWidget*> keyToWidget;
    for (QWidget* widget : widgets) {
        keyIndex.insert(widget, {widgetSettingsKey(widget)});
        keyToWidget.insert(widgetSettingsKey(widget), widget);
    }
    controller.setControlKeyIndex(keyIndex);
    controller.setActiveProfileForTesting(parser.value(activeProfile));
    // The profile editor's page, with "Apply now" off so that its edits wait for Apply; the
    // editor row stages edits into it from the command line too.
    auto* editor = new SettingsEditorWidget(&window);
    editor->setObjectName(QStringLiteral("settingsEditorWidget"));
    controller.setUiBindings(editor, keyToWidget, {}, {}, parser.value(activeProfile), {});
    if (auto* applyNow = editor->findChild<QCheckBox*>(QStringLiteral("liveApplyCheckBox")))
        applyNow->setChecked(false);
    // The demo stands in for the main window: the list is the store's profiles, and a profile
    // chosen in it is shown by its stored name.
    const auto refreshProfileList = [&broker, &controller, editor] {
        editor->setProfileList(broker.profileNames(), controller.activeProfileName(), true);
    };
    QObject::connect(editor, &SettingsEditorWidget::profileSelectionRequested, editor,
                     [&broker, editor, refreshProfileList](const QString& key) {
                         for (const QString& name : broker.profileNames()) {
                             if (name.compare(key, Qt::CaseInsensitive) == 0) {
                                 editor->showProfile(name);
                                 return;
                             }
                         }
                         refreshProfileList();
                     });

    auto* writeLog = new QPlainTextEdit(&window);
    writeLog->setReadOnly(true);
    writeLog->setMaximumBlockCount(500);
    writeLog->setFixedHeight(96);
    writeLog->setPlaceholderText(QStringLiteral("Settings write results appear here."));
    QObject::connect(&controller, &SettingsController::settingsWriteResult, writeLog,
                     [writeLog](const QStringList& keys, SettingsTreeModel::CommitResult result) {
                         const QString line = writeResultText(keys, result);
                         writeLog->appendPlainText(line);
                         std::fprintf(stdout, "%s\n", qPrintable(line));
                         std::fflush(stdout);
                     });

    auto* profiles = new DemoProfileBar(broker, controller, widgets, options, &window);
    QObject::connect(profiles, &DemoProfileBar::activeProfileChanged, &controller,
                     [&controller, editor, refreshProfileList](const QString& name) {
                         controller.setActiveProfileForTesting(name);
                         editor->setActiveProfile(name);
                         editor->showProfile(name);
                         refreshProfileList();
                     });
    profiles->showActiveProfile(parser.value(activeProfile));
    refreshProfileList();
    auto* editorRow = new DemoEditorRow(*editor, widgets, &window);
    layout->addWidget(profiles);
    layout->addWidget(editorRow);
    // Side by side, both visible: a hidden panel would store its widgets as hidden.
    auto* sides = new QSplitter(Qt::Horizontal, &window);
    sides->addWidget(panel);
    sides->addWidget(editor);
    sides->setStretchFactor(1, 1);
    editor->setMinimumWidth(720);
    layout->addWidget(sides, 1);
    layout->addWidget(writeLog);
    // Shown before anything is captured or restored, as in the program: a hidden panel would
    // store and restore its widgets as hidden.
    window.show();
    if (parser.isSet(sample))
        panel->fillSampleValues();
    // The factory layer is captured once from the panel, as the program's start-up does; an empty
    // masked edit cannot be stored, so that waits for a panel with sample values.
    if (!broker.hasFactoryCapture() && !broker.captureFactoryFromSelected(widgets, options))
        std::fprintf(stderr, "No factory layer yet: it is captured from the panel once it holds storable values "
                             "(--sample).\n");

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
    // From here on a change of a control is an edit, saved into the active profile.
    controller.watchBoundControls();
    for (const QString& text : parser.values(stagePending)) {
        const std::optional<std::pair<QString, QString>> staged = assignment(text);
        if (!staged || !editorRow->stage(staged->first, staged->second)) {
            std::fprintf(stderr, "%s\n", qPrintable(staged ? editorRow->status()
                                                           : QStringLiteral("Give the edit as key=value.")));
            return kExitUsage;
        }
    }
    for (const QString& text : parser.values(edit)) {
        const std::optional<std::pair<QString, QString>> change = assignment(text);
        if (!change || !editControl(widgets, change->first, change->second))
            return kExitUsage;
    }
    if (parser.isSet(stagePending) || parser.isSet(edit))
        std::fprintf(stdout, "%s\n", qPrintable(editorRow->pendingText()));
    bool applied = true;
    for (const QString& text : parser.values(applyValue)) {
        const std::optional<std::pair<QString, QString>> value = assignment(text);
        if (!value)
            return kExitUsage;
        applied = editorRow->apply(value->first, value->second) && applied;
        std::fprintf(stdout, "%s\n", qPrintable(editorRow->status()));
    }
    const bool managed = runManagement(parser, controller, broker, *editor, widgets, options);
    refreshProfileList();
    printLoggedWarnings();
    if (parser.isSet(crashRecord)) {
        const QByteArray json = QJsonDocument(controller.profileRecordJson()).toJson(QJsonDocument::Indented);
        std::fwrite(json.constData(), 1, static_cast<size_t>(json.size()), stdout);
    }
    const bool management = parser.isSet(addProfile) || parser.isSet(deleteProfile) || parser.isSet(resetProfile)
        || parser.isSet(resetAll) || parser.isSet(applyValue) || parser.isSet(crashRecord);

    const bool commanded = parser.isSet(restore) || parser.isSet(screenshot) || parser.isSet(loadProfile)
        || parser.isSet(saveProfile) || parser.isSet(keepOpen) || parser.isSet(stagePending) || parser.isSet(edit)
        || management;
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
    if (parser.isSet(keepOpen))
        return QApplication::exec();
    return managed && applied ? 0 : kExitFailed;
}
