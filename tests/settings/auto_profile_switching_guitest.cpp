// Decisions, outcomes, holds and retries of the automatic profile choice, over the real settings
// controller and store.

#include "auto_profile_fixture.h"

#include <QSignalSpy>

namespace settingstest {
namespace {

// The name the rules derive for game 1 with this model and circuit; the test checks it as a
// literal, not by calling the naming code.
const QString kCircuitProfile = QStringLiteral("Porsche 963 @ Le Mans (LMU)");
const QString kModelProfile = QStringLiteral("M (LMU)");

// Writes the mode through the setup broker, before the controllers under test open the store. It
// is stored as a plain integer, the form the controller reads back.
void storeMode(SettingsBroker& setup, AutoProfileMode mode)
{
    ASSERT_TRUE(setup.saveValues(QStringLiteral("AutoProfiles"), {{QStringLiteral("mode"), static_cast<int>(mode)}},
                                 WidgetWriteIntent::PlainValues));
}

class AutoProfileScenarioTest : public AutoProfileTest, public ::testing::WithParamInterface<StoreOpening>
{
protected:
    // The order is fixed: the store is filled first, then the controllers open it as the test
    // parameter says. The final check proves that the mode was loaded from the store and not just
    // set in memory.
    void startInMode(AutoProfileMode mode, const QStringList& profiles = {kDefault})
    {
        prepare(profiles, [mode](SettingsBroker& setup, AutoProfileController&) { storeMode(setup, mode); });
        startAuto(GetParam());
        ASSERT_EQ(autoProfiles->mode(), mode);
    }

    // Takes the collected log lines away as it counts them, so a second call sees only the
    // warnings logged since the first.
    long warningsAbout(const char* identity)
    {
        const std::string line = std::string("Profile from telemetry: the profile for ") + identity
            + " could not be opened; edits are not saved until it opens";
        return testsupport::countLines(testsupport::takeLogLines(), kLogWarning, line);
    }
};

TEST_P(AutoProfileScenarioTest, ANewCarAtACircuitGetsItsAssignmentFirstThenItsProfile)
{
    startInMode(Mode::SavedAndNewForCircuits);
    const Identity car{1, "Porsche 963", "Le Mans"};
    // Fetched ahead of the report, to recognize the write of the new profile among the events.
    const QString profileGroup = broker->profileGroup(kCircuitProfile);
    report(1, "Porsche 963", "Le Mans");

    // The numbers are the write result and the notice, both cast to int by the fixture.
    EXPECT_EQ(autoWrites, (std::vector<AutoWrite>{{{assignmentGroupOf(car)}, 0, 1}}));
    // Keeps first() below from being called on an empty list.
    ASSERT_GE(events.size(), 2);
    // The events of both controllers go into one list, which shows their order: the assignment is
    // stored before the profile it names.
    EXPECT_EQ(events.first(), QStringLiteral("assignment ") + assignmentGroupOf(car));
    EXPECT_TRUE(events.contains(QStringLiteral("controller ") + profileGroup));
    EXPECT_EQ(controller->activeProfileName(), kCircuitProfile);
    EXPECT_TRUE(storedProfiles().contains(kCircuitProfile));
    EXPECT_EQ(autoProfiles->readAssignment(car), kCircuitProfile);
    EXPECT_EQ(asked, (std::vector<std::pair<Notice, Preparation>>{{Notice::Quiet, Preparation::Flush},
                                                                  {Notice::Quiet, Preparation::Flush}}))
        << "the decision asks, then the activation asks; both quietly";
    EXPECT_EQ(controller->writeFailureNotice(), Notice::Notify) << "put back after the decision";
    ASSERT_FALSE(statuses.empty());
    // Neither circuit nor model had an assignment, so the new profile is a copy of Default, named
    // in the detail.
    const Auto::Status expected{Reason::NewForCircuit, kCircuitProfile, kDefault, car,
                                Auto::TelemetryState::CarReported};
    EXPECT_EQ(statuses.back(), expected);
    EXPECT_EQ(autoProfiles->status(), expected);

    // The same car again changes nothing; a context without a game turns the status once.
    clearAll();
    for (int i = 0; i < 3; ++i)
        report(1, "Porsche 963", "Le Mans");
    EXPECT_TRUE(statuses.empty());
    EXPECT_TRUE(autoWrites.empty());
    EXPECT_TRUE(asked.empty());
    for (int i = 0; i < 3; ++i)
        report(0, "Porsche 963", "Le Mans");
    // Three reports but one entry: a status equal to the current one is not sent again.
    ASSERT_EQ(statuses.size(), 1u);
    EXPECT_EQ(statuses[0].reason, Reason::ModelUnavailable);
    EXPECT_EQ(statuses[0].identity, std::nullopt);
    // Model text was sent, but with game 0 it gives no identity, and the state says so.
    EXPECT_EQ(statuses[0].telemetryState, Auto::TelemetryState::NoModel);
    // An unknown game counts as none: nothing is created for it.
    report(3, "Porsche 963", "Le Mans");
    EXPECT_EQ(statuses.size(), 1u);
    // Default and the one created at the start; the unknown game added none.
    EXPECT_EQ(storedProfiles().size(), 2);
}

TEST_P(AutoProfileScenarioTest, ModeThreeWithoutCircuitHoldsAndSavesTheEditsHeldBack)
{
    startInMode(Mode::SavedAndNewForCircuits);
    // While saving is paused, the edit below changes the control but not the store, which the
    // check after it confirms before the report.
    controller->setProfileSavingPaused(true);
    panel.spin->setValue(panel.spin->value() + 1);
    const QString spinKey = kBase + QStringLiteral("/Profiles/Default/") + widgetSettingsKey(panel.spin);
    EXPECT_NE(broker->value(spinKey + QStringLiteral("/value")).toInt(), panel.spin->value());

    report(1, "M", "");
    // One question, and AskOnly: the decision stays on the active profile, so there is no
    // activation that would ask a second time.
    EXPECT_EQ(asked, (std::vector<std::pair<Notice, Preparation>>{{Notice::Quiet, Preparation::AskOnly}}));
    EXPECT_EQ(autoProfiles->status().reason, Reason::WaitingForCircuit);
    EXPECT_EQ(controller->activeProfileName(), kDefault);
    EXPECT_FALSE(controller->isProfileSavingPaused());
    // Staying on Default resumes saving, and the edit held back is written then. Contrast the
    // reload test below, where such an edit is discarded.
    EXPECT_EQ(broker->value(spinKey + QStringLiteral("/value")).toInt(), panel.spin->value())
        << "the edit made while saving was paused";
    EXPECT_TRUE(autoWrites.empty());

    // The circuit makes this a new identity, so it is decided at once although the test clock has
    // not moved.
    report(1, "M", "C");
    EXPECT_EQ(controller->activeProfileName(), QStringLiteral("M @ C (LMU)"));
    EXPECT_EQ(autoProfiles->status().reason, Reason::NewForCircuit);
}

TEST_P(AutoProfileScenarioTest, SettingTheModeResumesSavingOrDecidesAtOnce)
{
    startInMode(Mode::Manual);
    report(1, "M", "");
    EXPECT_EQ(autoProfiles->status().reason, Reason::Manual);
    EXPECT_TRUE(asked.empty());
    controller->setProfileSavingPaused(true);

    clearAll();
    // Choosing the mode already set is not ignored: it is stored again and it resumes saving.
    ASSERT_TRUE(autoProfiles->setMode(Mode::Manual));
    EXPECT_FALSE(controller->isProfileSavingPaused());
    EXPECT_EQ(autoWrites, (std::vector<AutoWrite>{{{QStringLiteral("AutoProfiles/mode")}, 0, 0}}));
    EXPECT_EQ(controller->activeProfileName(), kDefault);

    clearAll();
    // The car reported under Manual is still known, so the decision runs inside setMode without
    // another report.
    ASSERT_TRUE(autoProfiles->setMode(Mode::SavedAndNew));
    // Read through the integer helper because a reopened store may return the number as text.
    EXPECT_EQ(exactIntegerFromVariant(broker->value(QStringLiteral("AutoProfiles/mode"))), 2);
    EXPECT_EQ(controller->activeProfileName(), kModelProfile);
    EXPECT_EQ(autoProfiles->status().reason, Reason::NewForCar);
    EXPECT_EQ(autoProfiles->status().detail, kDefault);

    // A mode that cannot be stored changes nothing.
    clearAll();
    // Only the group "AutoProfiles" itself fails. Assignments lie in groups below it, so the
    // comparison does not touch them.
    broker->setSyncFailureInjectorForTesting([](const QString& group) { return group == QStringLiteral("AutoProfiles"); });
    EXPECT_FALSE(autoProfiles->setMode(Mode::SavedOnly));
    EXPECT_EQ(autoWrites, (std::vector<AutoWrite>{{{QStringLiteral("AutoProfiles/mode")}, 2, 0}}));
    // The old mode stays in force, since the new one is adopted only if it could be stored.
    EXPECT_EQ(autoProfiles->mode(), Mode::SavedAndNew);
    EXPECT_TRUE(statuses.empty());
}

TEST_P(AutoProfileScenarioTest, AWaitingSwitchIsAskedAgainAtMostEveryQuarterSecond)
{
    startInMode(Mode::SavedAndNew);
    readiness = Readiness::EqWriteDropped;
    report(1, "M", "");
    // The refusal ends the decision before any activation, so there is one question and not two.
    EXPECT_EQ(asked.size(), 1u);
    EXPECT_EQ(autoProfiles->status().reason, Reason::WaitsForEditorChanges);
    EXPECT_EQ(controller->activeProfileName(), kDefault);

    clearAll();
    report(1, "M", "");
    // The fixture's clock stands still between the tests' own steps, so the pace can be checked to
    // the millisecond without waiting.
    clock += std::chrono::milliseconds(249);
    report(1, "M", "");
    EXPECT_TRUE(asked.empty()) << "contexts within 250 ms change nothing";
    EXPECT_TRUE(statuses.empty());
    // Now exactly 250 ms have passed since the last try, and that is enough.
    clock += std::chrono::milliseconds(1);
    report(1, "M", "");
    EXPECT_EQ(asked.size(), 1u);
    report(1, "M", "");
    EXPECT_EQ(asked.size(), 1u) << "the pace starts again from the last try";

    // A new car is decided at once, and a ready switch completes.
    readiness = Readiness::Proceed;
    // The pace applies to the car that waits; a different one is tried straight away.
    report(1, "N", "");
    EXPECT_EQ(controller->activeProfileName(), QStringLiteral("N (LMU)"));
    EXPECT_EQ(autoProfiles->status().reason, Reason::NewForCar);

    // The other waits map to their reasons.
    const std::vector<std::pair<Readiness, Reason>> waits{{Readiness::Closing, Reason::PausedForUpdate},
                                                          {Readiness::Wait, Reason::SwitchWaiting},
                                                          {static_cast<Readiness>(9), Reason::SwitchWaiting}};
    char model = 'O';
    for (const auto& [answer, reason] : waits) {
        readiness = answer;
        // A new letter per round, from O to Q, makes a new car each time. A repeated car would be
        // held back by the 250 ms pace and never reach the hook.
        const char name[2] = {model++, '\0'};
        report(1, name, "");
        EXPECT_EQ(autoProfiles->status().reason, reason);
    }
    readiness = Readiness::Proceed;
    // While a profile operation is open the switch waits, although the readiness answer is
    // Proceed.
    controller->enterProfileOperation();
    report(1, "Z", "");
    EXPECT_EQ(autoProfiles->status().reason, Reason::WaitsForProfileEditor);
    controller->leaveProfileOperation();
}

TEST_P(AutoProfileScenarioTest, AProfileThatCannotBeOpenedPausesSavingWarnsOnceAndRetries)
{
    startInMode(Mode::SavedAndNew);
    const QString group = broker->profileGroup(kModelProfile);
    // Captured by reference, so the test can let the same injector succeed later on. It matches
    // the group of the new profile alone, which leaves the assignment's write untouched.
    bool failCopy = true;
    broker->setSyncFailureInjectorForTesting([&](const QString& written) { return failCopy && written == group; });
    report(1, "M", "");
    EXPECT_EQ(autoProfiles->status().reason, Reason::NotSaving);
    EXPECT_EQ(controller->activeProfileName(), kDefault);
    // Default is still active, so without the pause, edits meant for the new car would be saved
    // into it.
    EXPECT_TRUE(controller->isProfileSavingPaused());
    EXPECT_TRUE(autoProfiles->isRetryTimerActive());
    EXPECT_EQ(warningsAbout("LMU / M"), 1);
    EXPECT_EQ(Auto::statusTip(autoProfiles->status()).contains(QStringLiteral("not saved to Default")), true);

    // Contexts of the same car wait for the retry; the retry that fails again does not warn again.
    clearAll();
    // After a failure the decision belongs to the retry timer, so a repeated report does not even
    // ask.
    report(1, "M", "");
    EXPECT_TRUE(asked.empty());
    // Called directly, so the test need not wait for the timer.
    autoProfiles->onRetryTimer();
    EXPECT_EQ(asked.size(), 2u) << "the decision and the activation ask";
    EXPECT_EQ(autoProfiles->status().reason, Reason::NotSaving);
    EXPECT_EQ(warningsAbout("LMU / M"), 0);

    // A later successful write of the watched group brings the retry forward to the next turn.
    failCopy = false;
    clearAll();
    // A write of another profile's group comes first and must not bring the retry forward; the
    // next line names the group being watched.
    emit controller->settingsWriteResult({QStringLiteral("Vantorel/Profiles/Other")}, CommitResult::Committed);
    emit controller->settingsWriteResult({group}, CommitResult::Committed);
    EXPECT_TRUE(asked.empty()) << "not within the write's own call";
    // Runs the queued retry, which now succeeds because the injector lets the copy through.
    QCoreApplication::processEvents();
    EXPECT_EQ(controller->activeProfileName(), kModelProfile);
    EXPECT_EQ(autoProfiles->status().reason, Reason::NewForCar);
    EXPECT_FALSE(controller->isProfileSavingPaused());
    EXPECT_FALSE(autoProfiles->isRetryTimerActive());

    // The same car failing again after that success is not logged again; another car is.
    readiness = Readiness::EqWriteUnflushed;
    // Setting the mode makes the known car due again. The call returns true because the mode was
    // stored, even though the decision that follows fails.
    ASSERT_TRUE(autoProfiles->setMode(Mode::SavedAndNew));
    EXPECT_EQ(autoProfiles->status().reason, Reason::NotSaving);
    EXPECT_EQ(warningsAbout("LMU / M"), 0);
    report(2, "N", "");
    EXPECT_EQ(autoProfiles->status().reason, Reason::NotSaving);
    EXPECT_EQ(warningsAbout("iRacing / N"), 1);

    // No car at all stops the timer; a car again finds the retry pending and starts it.
    report(0, "", "");
    EXPECT_FALSE(autoProfiles->isRetryTimerActive());
    report(2, "N", "");
    EXPECT_TRUE(autoProfiles->isRetryTimerActive());
}

TEST_P(AutoProfileScenarioTest, TheActiveProfileIsReloadedWhenSavingWasPaused)
{
    prepare({kDefault}, [](SettingsBroker& setup, AutoProfileController& writer) {
        storeMode(setup, Mode::SavedAndNew);
        // Lower case on purpose: the assignment has to lead to the stored "Default", which is
        // already active.
        ASSERT_TRUE(writer.writeAssignment({1, "M", ""}, QStringLiteral("default"), Notice::Notify));
    });
    startAuto(GetParam());
    const int stored = panel.spin->value();
    controller->setProfileSavingPaused(true);
    panel.spin->setValue(stored + 1);

    // The reload is refused: the switch waits.
    int calls = 0;
    // The decision's own question is answered with Proceed and the one for the reload with Wait,
    // so the switch is refused halfway.
    hook = [&calls] { return ++calls == 1 ? Readiness::Proceed : Readiness::Wait; };
    report(1, "M", "");
    EXPECT_EQ(autoProfiles->status().reason, Reason::SwitchWaiting);
    // Saving must stay paused here, since the controls still hold the edit and it would otherwise
    // be written to Default.
    EXPECT_TRUE(controller->isProfileSavingPaused());

    hook = nullptr;
    // Lets the waiting switch be tried again, since a repeated report within 250 ms is ignored.
    clock += std::chrono::milliseconds(250);
    report(1, "M", "");
    EXPECT_EQ(autoProfiles->status().reason, Reason::SavedForCar);
    // The edit made during the pause is given up. The profile is already active, but it is loaded
    // again because the controls no longer match what is stored.
    EXPECT_EQ(panel.spin->value(), stored) << "the stored profile is back in the controls";
    EXPECT_FALSE(controller->isProfileSavingPaused());
}

TEST_P(AutoProfileScenarioTest, ModeOneWithoutItsDefaultProfileWatchesThatProfile)
{
    startInMode(Mode::SavedOnly);
    // Mode 1 creates nothing, so with no assignment and this default missing there is no profile
    // to open, and the result counts as a failure.
    controller->setDefaultProfileForTesting(QStringLiteral("Missing"));
    report(1, "M", "");
    EXPECT_EQ(autoProfiles->status().reason, Reason::NotSaving);
    clearAll();
    // Changing the default does not start a retry by itself; the group being watched is still that
    // of "Missing".
    controller->setDefaultProfileForTesting(kDefault);
    emit controller->settingsWriteResult({broker->profileGroup(QStringLiteral("Missing"))}, CommitResult::Committed);
    QCoreApplication::processEvents();
    EXPECT_FALSE(asked.empty()) << "the watched group's write brought the retry forward";
    // The retry works out the choice afresh and now finds Default, instead of repeating the
    // earlier result.
    EXPECT_EQ(autoProfiles->status().reason, Reason::NoneSavedForCar);
    EXPECT_FALSE(controller->isProfileSavingPaused());
}

TEST_P(AutoProfileScenarioTest, ADecisionOvertakenWhileTheMainWindowRunsEndsWithoutOutcome)
{
    startInMode(Mode::SavedAndNew, {kDefault, QStringLiteral("Alpha")});

    // The hook hears of another car while the decision for the first one asks.
    bool once = true;
    // Runs in the middle of the first car's decision. The exchange lets the nested report happen
    // once; otherwise the hook could call itself again through it.
    hook = [&] {
        if (std::exchange(once, false))
            report(1, "N", "");
        return Readiness::Proceed;
    };
    // The decision for M finds another car in its place and stops: no assignment, no profile, no
    // switch.
    report(1, "M", "");
    EXPECT_EQ(controller->activeProfileName(), kDefault);
    EXPECT_TRUE(autoWrites.empty());
    EXPECT_FALSE(storedProfiles().contains(kModelProfile));
    EXPECT_EQ(autoProfiles->status().identity, (Identity{1, "N", ""}));
    // The nested report only noted N, so this one decides it, with no need to move the clock.
    report(1, "N", "");
    EXPECT_EQ(controller->activeProfileName(), QStringLiteral("N (LMU)"));

    // The user picks a profile by hand while the decision asks.
    once = true;
    hook = [&] {
        if (std::exchange(once, false)) {
            // Found regardless of case, and the name comes back as it is stored.
            EXPECT_EQ(controller->activateProfileForTelemetry(QStringLiteral("alpha"), nullptr, QString(), false),
                      QStringLiteral("Alpha"));
            // Marks the activation as the user's choice, which ends the running decision for this
            // car.
            autoProfiles->holdForManualPick(true);
        }
        return Readiness::Proceed;
    };
    clearAll();
    report(1, "P", "");
    EXPECT_EQ(controller->activeProfileName(), QStringLiteral("Alpha"));
    EXPECT_TRUE(autoWrites.empty());
    EXPECT_EQ(autoProfiles->status().reason, Reason::PickedByHand);
    EXPECT_EQ(autoProfiles->status().profile, QStringLiteral("Alpha"));
    ASSERT_FALSE(statuses.empty());
    // No status of the overtaken decision may show up, not even in between.
    EXPECT_TRUE(std::all_of(statuses.cbegin(), statuses.cend(),
                            [](const Auto::Status& status) { return status.reason == Reason::PickedByHand; }));
    report(1, "P", "");
    EXPECT_EQ(controller->activeProfileName(), QStringLiteral("Alpha")) << "held until the car changes";
}

TEST_P(AutoProfileScenarioTest, AProfilePickedByHandShowsInTheStatus)
{
    startInMode(Mode::SavedAndNew, {kDefault, QStringLiteral("Alpha")});
    report(1, "M", "");
    clearAll();
    // Activated outside a decision, so the status takes over the new profile name but keeps its
    // reason until holdForManualPick is called.
    controller->activateProfileForTelemetry(QStringLiteral("Alpha"), nullptr, QString(), false);
    ASSERT_EQ(statuses.size(), 1u);
    EXPECT_EQ(statuses[0].profile, QStringLiteral("Alpha"));
    EXPECT_EQ(statuses[0].reason, Reason::NewForCar) << "the reason stays until the hold";
    autoProfiles->holdForManualPick(true);
    EXPECT_EQ(autoProfiles->status().reason, Reason::PickedByHand);
}

// Runs the scenarios above for both store openings; without values the parameterized tests would
// not run.
INSTANTIATE_TEST_SUITE_P(Stores, AutoProfileScenarioTest,
                         ::testing::Values(StoreOpening::Fresh, StoreOpening::Reopened), storeOpeningName);

} // namespace
} // namespace settingstest
