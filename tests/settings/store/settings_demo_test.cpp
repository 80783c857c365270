// The settings demo run as a person runs it: its sample profile restores into the panel with the
// load report and the one refused value, and the screenshot is written; values saved as a profile
// come back in a later run; an edit of a control reaches the active profile at once, with its write
// result, and drops the editor edit it supersedes; profiles are added, reset and deleted, all
// settings reset with or without calibrations, editor values applied or refused, and the
// crash-context record printed; by default the demo keeps a store of its own.

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSettings>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// What a demo process left behind once it ended. A run that crashed, did not start or took too
// long keeps the -1 and two empty strings, and since the demo's own results checked here are 0, 1
// and 2, such a run fails any exit code check.
struct DemoRun
{
    int exitCode = -1;
    QString output;
    QString errors;
};

// Starts the demo executable as a separate process and blocks until it ends, so a test sees the
// arguments, exit code and streams as a shell would. The child gets this process's environment
// plus the given variables. A return before the streams are read leaves the texts empty, and the
// destructor of QProcess kills a child that is still running.
DemoRun runDemo(const QStringList& arguments, const QMap<QString, QString>& variables = {})
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The offscreen platform lets the panel be built and drawn on a machine without a display. The
    // caller's variables go in afterwards, so they could replace it.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    for (auto it = variables.cbegin(); it != variables.cend(); ++it)
        environment.insert(it.key(), it.value());
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(VANTOREL_SETTINGS_DEMO), arguments);
    DemoRun run;
    // False covers a child that never started as well as one still running after 30 seconds; the
    // exit status check adds a crash.
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit)
        return run;
    run.exitCode = process.exitCode();
    // QProcess buffers both channels while it waits, so reading them after the end loses nothing.
    run.output = QString::fromUtf8(process.readAllStandardOutput());
    run.errors = QString::fromUtf8(process.readAllStandardError());
    return run;
}

// The counts tie together as 24 + 5 = 29, so the adjusted widget is one of the restored ones and
// not a thirtieth.
TEST(SettingsDemo, RestoresTheSampleProfileAndReportsWhatDidNotFit)
{
    QTemporaryDir folder;
    const QString picture = folder.filePath(QStringLiteral("restored.png"));
    const DemoRun run = runDemo({QStringLiteral("--restore"), QStringLiteral(VANTOREL_SETTINGS_DEMO_PROFILE),
                                 QStringLiteral("--print-capture"), QStringLiteral("--screenshot"), picture});
    // An assertion rather than an expectation: after a failed run the report, capture and picture
    // checks would only add noise.
    ASSERT_EQ(run.exitCode, 0) << run.errors.toStdString();
    // Not restored: the slider whose value does not fit (it keeps its 50), the password edit, the plain group box,
    // the widget that only inherits saveState() and the radio button without a key. Adjusted:
    // the track text no item carries.
    EXPECT_TRUE(run.output.contains(QStringLiteral("Load report: 29 widgets, 24 restored, 5 not restored, 1 adjusted")))
        << run.output.toStdString();
    // Demo stands twice in the key: the first is the profile's name, the second the start of the
    // control's own key. The refused value is reported on the error stream, yet the run still ends
    // with 0.
    EXPECT_TRUE(run.errors.contains(QStringLiteral(
        "warning: Stored value Vantorel/Profiles/Demo/Demo/numbers/damping/value does not fit damping")))
        << run.errors.toStdString();
    // Three of these lines show values that arrived. The one for damping shows the control's
    // earlier 50, which proves that the refused value was not forced into range.
    for (const char* restored : {"Demo/numbers/forceGain/value = 150  (int)", "Demo/choices/ffbRate/currentData = 200  (int)",
                                 "Demo/choices/wheel/currentData = {belt-wheel}  (QString)",
                                 "Demo/numbers/damping/value = 50  (int)"}) {
        EXPECT_TRUE(run.output.contains(QLatin1String(restored))) << restored;
    }
    EXPECT_FALSE(run.output.contains(QStringLiteral("never restored")));
    // QImage is null both when the file is absent and when it cannot be decoded, so this checks
    // for a readable picture, not only for a file.
    const QImage image(picture);
    EXPECT_FALSE(image.isNull());
}

TEST(SettingsDemo, RefusesAFileThatIsNotThere)
{
    // A request that cannot be carried out ends with 1, and an edit the panel does not take ends
    // with 2, as a later test shows.
    const DemoRun run = runDemo({QStringLiteral("--restore"), QStringLiteral("/nonexistent/profile.ini")});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.errors.contains(QStringLiteral("is not a file"))) << run.errors.toStdString();
}

TEST(SettingsDemo, AProfileSavedInOneRunLoadsInTheNext)
{
    QTemporaryDir folder;
    // The five runs below share this folder, so what one run saves is all the next can know of it.
    const QStringList store{QStringLiteral("--config-dir"), folder.path()};

    const DemoRun saved = runDemo(store + QStringList{QStringLiteral("--sample"), QStringLiteral("--save-profile"),
                                                      QStringLiteral("Race"), QStringLiteral("--print-capture")});
    ASSERT_EQ(saved.exitCode, 0) << saved.errors.toStdString();
    ASSERT_TRUE(saved.output.startsWith(QStringLiteral("Saved profile Race.\n"))) << saved.output.toStdString();
    // Cuts off the first line, which names the action, so that only the capture is left to
    // compare. The assertion above guarantees the newline; without one indexOf gives -1 and the
    // whole text would be kept.
    const QString sampleCapture = saved.output.mid(saved.output.indexOf(QLatin1Char('\n')) + 1);

    // A fresh run starts from the panel's defaults, and loading the profile brings every value back.
    const DemoRun fresh = runDemo(store + QStringList{QStringLiteral("--print-capture")});
    ASSERT_EQ(fresh.exitCode, 0);
    // Keeps the last comparison meaningful: if the sample equalled the defaults, a load that did
    // nothing would pass too.
    EXPECT_NE(fresh.output, sampleCapture);
    const DemoRun loaded = runDemo(store + QStringList{QStringLiteral("--load-profile"), QStringLiteral("Race"),
                                                       QStringLiteral("--print-capture")});
    ASSERT_EQ(loaded.exitCode, 0) << loaded.errors.toStdString();
    // All 29 widgets come back here, against 24 from the sample file, because this profile was
    // written from the panel itself.
    EXPECT_TRUE(loaded.output.startsWith(QStringLiteral("Loaded profile Race: 29 of 29 widgets restored, 0 not "
                                                        "restored.\n")))
        << loaded.output.toStdString();
    EXPECT_EQ(loaded.output.mid(loaded.output.indexOf(QLatin1Char('\n')) + 1), sampleCapture);

    const DemoRun missing = runDemo(store + QStringList{QStringLiteral("--load-profile"), QStringLiteral("Qualifying")});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_TRUE(missing.errors.contains(QStringLiteral("There is no profile Qualifying to load.")))
        << missing.errors.toStdString();
    // A slash separates groups in a settings key, so a/b would be a path and not a profile name.
    const DemoRun badName = runDemo(store + QStringList{QStringLiteral("--save-profile"), QStringLiteral("a/b")});
    EXPECT_EQ(badName.exitCode, 1);
}

// Two editor values are staged and then two controls are edited. The edit of forceGain to 120
// supersedes the staged 70, which is dropped with result 3, while the staged 3.5 for smoothing has
// no rival and stays pending.
TEST(SettingsDemo, AnEditReachesTheActiveProfileAndDropsTheEditorEditItSupersedes)
{
    QTemporaryDir folder;
    const DemoRun run = runDemo({QStringLiteral("--config-dir"), folder.path(), QStringLiteral("--profile"),
                                 QStringLiteral("Race"), QStringLiteral("--stage-pending"),
                                 QStringLiteral("Demo/numbers/forceGain/value=70"), QStringLiteral("--stage-pending"),
                                 QStringLiteral("Demo/numbers/smoothing/value=3.5"), QStringLiteral("--edit"),
                                 QStringLiteral("forceGain=120"), QStringLiteral("--edit"),
                                 QStringLiteral("tyre=Hard")});
    ASSERT_EQ(run.exitCode, 0) << run.errors.toStdString();
    const QString profile = QStringLiteral("Vantorel/Profiles/Race");
    // The whole output is compared, so an additional write or a change of order fails the test.
    // The single arg() call fills all four places marked %1.
    EXPECT_EQ(run.output, QStringLiteral("write result 0 (written): %1/ProfileInfo\n"
                                         "write result 0 (written): %1/Demo/numbers/forceGain\n"
                                         "write result 3 (dropped from the editor): %1/Demo/numbers/forceGain/value\n"
                                         "write result 0 (written): %1/Demo/choices/tyre\n"
                                         "Pending in the editor: Demo/numbers/smoothing/value = 3.5\n")
                              .arg(profile));
    // Reads the file from this process, which shows that the values reached the disk and not only
    // the demo's memory. An INI file keeps text, hence the comparison with strings.
    QSettings file(folder.filePath(QStringLiteral("Kavro/Vantorel.conf")), QSettings::IniFormat);
    EXPECT_EQ(file.value(profile + QStringLiteral("/Demo/numbers/forceGain/value")).toString(), QStringLiteral("120"));
    // The item is chosen by its text, but its index is stored too: Hard is the third item, counted
    // from 0.
    EXPECT_EQ(file.value(profile + QStringLiteral("/Demo/choices/tyre/currentIndex")).toString(), QStringLiteral("2"));
    EXPECT_FALSE(file.contains(profile + QStringLiteral("/Demo/numbers/smoothing/value"))) << "only edited controls";

    // Text where forceGain needs a number is refused as a wrong argument, with exit code 2.
    const DemoRun wrong = runDemo({QStringLiteral("--config-dir"), folder.path(), QStringLiteral("--edit"),
                                   QStringLiteral("forceGain=lots")});
    EXPECT_EQ(wrong.exitCode, 2);
    EXPECT_TRUE(wrong.errors.contains(QStringLiteral("forceGain=lots is not an edit the panel takes")))
        << wrong.errors.toStdString();
}

TEST(SettingsDemo, KeepsAStoreOfItsOwnUnlessToldOtherwise)
{
    QTemporaryDir home;
    // Both base folders are moved into the temporary one, so the test can see which of them the
    // demo uses and leaves the user's own folders alone.
    const QMap<QString, QString> variables{{QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache"))},
                                           {QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config"))}};
    const DemoRun run = runDemo({QStringLiteral("--edit"), QStringLiteral("forceGain=120")}, variables);
    ASSERT_EQ(run.exitCode, 0) << run.errors.toStdString();
    const QString own = home.filePath(QStringLiteral("cache/vantorel-settings-demo/Kavro/Vantorel.conf"));
    EXPECT_TRUE(run.errors.contains(QStringLiteral("Settings store: ") + own)) << run.errors.toStdString();
    EXPECT_EQ(QSettings(own, QSettings::IniFormat)
                  .value(QStringLiteral("Vantorel/Profiles/Demo/Demo/numbers/forceGain/value"))
                  .toString(),
              QStringLiteral("120"));
    // The folder must not even exist: opening the program's store for writing would already be a
    // fault in the demo's default.
    EXPECT_FALSE(QDir(home.filePath(QStringLiteral("config/Kavro"))).exists()) << "the program's own store";
}

} // namespace

namespace {

// The steps build on each other through one store file: each run starts from what the one before
// left there, so their order matters.
TEST(SettingsDemo, ProfilesAreAddedResetAndDeletedAndAllSettingsReset)
{
    QTemporaryDir folder;
    const QString storeFolder = folder.filePath(QStringLiteral("store"));
    const QStringList base{QStringLiteral("--config-dir"), storeFolder};
    const QString storeFile = storeFolder + QStringLiteral("/Kavro/Vantorel.conf");
    // Opens the file anew on each call, so the list shows the profiles as the latest demo run left
    // them.
    const auto profiles = [&storeFile] {
        QSettings store(storeFile, QSettings::IniFormat);
        store.beginGroup(QStringLiteral("Vantorel/Profiles"));
        return store.childGroups();
    };
    // Runs the demo with profile Demo loaded first and expects success. Runs that should fail have
    // to call runDemo directly, as the clamped one does.
    const auto run = [&base](const QStringList& arguments) {
        const DemoRun done = runDemo(base + QStringList{QStringLiteral("--load-profile"), QStringLiteral("Demo")}
                                     + arguments);
        EXPECT_EQ(done.exitCode, 0) << done.errors.toStdString() << done.output.toStdString();
        return done.output;
    };
    // Creates the profile that the helper loads each time; without it the later runs would end
    // with 1.
    ASSERT_EQ(runDemo(base + QStringList{QStringLiteral("--sample"), QStringLiteral("--save-profile"),
                                         QStringLiteral("Demo")})
                  .exitCode,
              0);

    // The message repeats the name as typed, with its spaces, while the store below holds it
    // trimmed, as Night.
    EXPECT_TRUE(run({QStringLiteral("--add-profile"), QStringLiteral(" Night ")})
                    .contains(QStringLiteral("add profile  Night  as a copy of Demo: 0 (added)")));
    EXPECT_EQ(profiles(), (QStringList{QStringLiteral("Demo"), QStringLiteral("Night")}));

    // A value the control takes is applied; one it would clamp is refused and changes nothing.
    const QString applied = run({QStringLiteral("--apply"), QStringLiteral("Demo/numbers/forceGain/value=70"),
                                 QStringLiteral("--reset-profile"), QStringLiteral("Night")});
    EXPECT_TRUE(applied.contains(QStringLiteral("Applied Demo/numbers/forceGain/value = 70.")));
    EXPECT_TRUE(applied.contains(QStringLiteral("reset profile Night to factory: done")));
    // 500 is beyond what the control takes. The capture printed by the same run still shows 70, so
    // the value was neither applied nor clamped.
    const DemoRun clamped = runDemo(base + QStringList{QStringLiteral("--load-profile"), QStringLiteral("Demo"),
                                                       QStringLiteral("--apply"),
                                                       QStringLiteral("Demo/numbers/forceGain/value=500"),
                                                       QStringLiteral("--print-capture")});
    EXPECT_EQ(clamped.exitCode, 1);
    EXPECT_TRUE(clamped.output.contains(QStringLiteral("the control is as it was")));
    EXPECT_TRUE(clamped.output.contains(QStringLiteral("Demo/numbers/forceGain/value = 70  (int)")))
        << clamped.output.toStdString();

    EXPECT_TRUE(run({QStringLiteral("--delete-profile"), QStringLiteral("Night")})
                    .contains(QStringLiteral("delete profile Night: 0 (deleted); active profile: Demo")));
    EXPECT_FALSE(profiles().contains(QStringLiteral("Night")));

    for (const char* calibrations : {"keep", "delete"}) {
        SCOPED_TRACE(calibrations);
        {
            // The inner scope destroys this QSettings, which writes the value to the file before
            // the demo process starts and reads it.
            QSettings store(storeFile, QSettings::IniFormat);
            store.setValue(QStringLiteral("DeviceCalibrations/wheel-1/center"), 12);
        }
        EXPECT_TRUE(run({QStringLiteral("--reset-all"), QLatin1String(calibrations)})
                        .contains(QStringLiteral("reset all settings")));
        // Demo is there again after a reset, which the second pass and the crash record run need
        // too, as both load it.
        EXPECT_EQ(profiles(), QStringList{QStringLiteral("Demo")});
        QSettings store(storeFile, QSettings::IniFormat);
        // Expects the calibration to be there for keep and gone for delete. QLatin1String makes
        // this a comparison of text and not of pointers.
        EXPECT_EQ(store.contains(QStringLiteral("DeviceCalibrations/wheel-1/center")),
                  QLatin1String(calibrations) == QLatin1String("keep"));
    }

    // The fragments include the space after the colon, so these checks depend on the record's JSON
    // layout as well as on its content.
    const QString record = run({QStringLiteral("--crash-record")});
    EXPECT_TRUE(record.contains(QStringLiteral("\"profileKey\": \"Demo\""))) << record.toStdString();
    EXPECT_TRUE(record.contains(QStringLiteral("\"key\": \"Demo/numbers/forceGain/value\"")));
}

} // namespace
