// The assignment operations the user starts: assigning the active profile, the used-by list, the
// groups removed with a profile, and the reload after Clear All.

#include "auto_profile_fixture.h"

namespace settingstest {
namespace {

// Each test runs once per way of opening the store, so an assignment has to behave the same in a
// fresh store and in a reopened one.
class AutoProfileAssignmentTest : public AutoProfileTest, public ::testing::WithParamInterface<StoreOpening>
{
};

TEST_P(AutoProfileAssignmentTest, AssigningChecksTheChoiceBeforeAndAfterAskingAndWritesOnlyWhenReady)
{
    using Result = AutoProfileController::AssignResult;
    // A stored mode of 0 reads back as Mode::Manual, so reporting a car below does not switch the
    // active profile.
    prepare({kDefault, QStringLiteral("Alpha")}, [](SettingsBroker& setup, AutoProfileController&) {
        ASSERT_TRUE(setup.saveValues(QStringLiteral("AutoProfiles"), {{QStringLiteral("mode"), 0}},
                                     WidgetWriteIntent::PlainValues));
    });
    startAuto(GetParam());
    const Identity model{1, "M", ""};
    const Identity atCircuit{1, "M", "C"};

    // Missing collaborators are reported before the car is looked at.
    AutoProfileController withoutController(broker.get(), nullptr, nullptr, nullptr);
    EXPECT_EQ(withoutController.assignProfile(false, model, kDefault), Result::ServicesMissing);
    EXPECT_EQ(autoProfiles->assignProfile(false, model, kDefault), Result::NoCar);
    report(1, "M", "");
    // Asking for the circuit too gives no identity while the reported circuit is empty, which is
    // why the next call fails with NoCircuit.
    EXPECT_EQ(autoProfiles->currentCarIdentity(true), std::nullopt);
    EXPECT_EQ(autoProfiles->assignProfile(true, atCircuit, kDefault), Result::NoCircuit);
    EXPECT_EQ(autoProfiles->assignProfile(false, Identity{1, "Other", ""}, kDefault), Result::ChoiceChanged);
    // The name must match the active profile in case as well, whereas the lookups by profile in
    // the later tests ignore case.
    EXPECT_EQ(autoProfiles->assignProfile(false, model, QStringLiteral("default")), Result::ChoiceChanged)
        << "the active profile exactly";
    // None of the refusals so far reached the question: the cheap checks come first, so the user's
    // edits are not flushed for a choice that is already void.
    EXPECT_TRUE(asked.empty());

    readiness = Readiness::Closing;
    EXPECT_EQ(autoProfiles->assignProfile(false, model, kDefault), Result::NotReady);
    EXPECT_EQ(autoProfiles->lastAssignReadiness(), Readiness::Closing);
    EXPECT_EQ(asked, (std::vector<std::pair<Notice, Preparation>>{{Notice::Notify, Preparation::Flush}}));

    // Flushing the window's edits switched the profile: the question no longer stands.
    readiness = Readiness::Proceed;
    // Switches to Alpha while the question is being asked. The answer is to proceed, but the
    // profile passed in is no longer the active one, so the second check has to refuse and nothing
    // is written.
    hook = [this] {
        hook = nullptr;
        controller->activateProfileForTelemetry(QStringLiteral("Alpha"), nullptr, QString(), false);
        return Readiness::Proceed;
    };
    EXPECT_EQ(autoProfiles->assignProfile(false, model, kDefault), Result::ChoiceChanged);
    EXPECT_EQ(autoProfiles->lastAssignReadiness(), Readiness::Proceed);
    EXPECT_TRUE(autoWrites.empty());

    // Only groups below AutoProfiles/ fail to sync, so the failure hits the assignment and no
    // other settings.
    broker->setSyncFailureInjectorForTesting([](const QString& group) { return group.startsWith("AutoProfiles/"); });
    EXPECT_EQ(autoProfiles->assignProfile(false, model, QStringLiteral("Alpha")), Result::WriteFailed);
    EXPECT_EQ(autoWrites, (std::vector<AutoWrite>{{{assignmentGroupOf(model)}, 2, 0}}));
    // A failed write must not leave an assignment that can be read back.
    EXPECT_EQ(autoProfiles->readAssignment(model), std::nullopt);

    broker->setSyncFailureInjectorForTesting({});
    clearAll();
    EXPECT_EQ(autoProfiles->assignProfile(false, model, QStringLiteral("Alpha")), Result::Assigned);
    // The list holds just the new write, without the failed one from before.
    EXPECT_EQ(autoWrites, (std::vector<AutoWrite>{{{assignmentGroupOf(model)}, 0, 0}}));
    EXPECT_EQ(autoProfiles->readAssignment(model), QStringLiteral("Alpha"));
    EXPECT_EQ(autoProfiles->status().reason, Reason::Manual);
}

TEST_P(AutoProfileAssignmentTest, ACircuitAssignmentShowsItsReasonAndResumesSaving)
{
    prepare({kDefault});
    startAuto(GetParam());
    report(1, "M", "C");
    ASSERT_EQ(controller->activeProfileName(), QStringLiteral("M (LMU)"));
    // Pausing first makes the later check meaningful: a successful assignment has to resume
    // saving.
    controller->setProfileSavingPaused(true);
    const std::optional<Identity> target = autoProfiles->currentCarIdentity(true);
    ASSERT_EQ(target, (Identity{1, "M", "C"}));
    EXPECT_EQ(autoProfiles->assignProfile(true, *target, QStringLiteral("M (LMU)")),
              AutoProfileController::AssignResult::Assigned);
    EXPECT_EQ(autoProfiles->status().reason, Reason::SavedForCircuit);
    EXPECT_FALSE(controller->isProfileSavingPaused());

    // The current car uses the profile; forgetting it shows what the rules give now.
    EXPECT_EQ(autoProfiles->activeAssignmentUsing(QStringLiteral("m (lmu)")), target);
    EXPECT_EQ(autoProfiles->activeAssignmentUsing(kDefault), std::nullopt);
    // Makes the active profile differ from the one the car was assigned, so forgetting the
    // assignment has to report a choice made by hand and not a saved one.
    controller->setActiveProfileForTesting(kDefault);
    autoProfiles->forgetAssignment(target);
    EXPECT_EQ(autoProfiles->status().reason, Reason::PickedByHand);
    EXPECT_EQ(autoProfiles->status().profile, kDefault);
}

TEST_P(AutoProfileAssignmentTest, TheUsedByListShowsVerifiedAssignmentsWhileDeletionTakesThemAll)
{
    const QString profile = QStringLiteral("Shared");
    QString handEdited;
    // Four of the five assignments name the shared profile, one of them in lower case, and the
    // fifth names the default profile.
    prepare({kDefault, profile}, [&](SettingsBroker& setup, AutoProfileController& writer) {
        ASSERT_TRUE(writer.writeAssignment({1, "M2", "C"}, profile, Notice::Notify));
        ASSERT_TRUE(writer.writeAssignment({1, "M1", ""}, QStringLiteral("shared"), Notice::Notify));
        ASSERT_TRUE(writer.writeAssignment({2, "m0", ""}, profile, Notice::Notify));
        ASSERT_TRUE(writer.writeAssignment({1, "Elsewhere", ""}, kDefault, Notice::Notify));
        ASSERT_TRUE(writer.writeAssignment({1, "M3", ""}, profile, Notice::Notify));
        handEdited = assignmentGroupOf({1, "M3", ""});
        // Changes the stored model while the group keeps the name derived from M3, so the contents
        // no longer agree with their own key.
        ASSERT_TRUE(setup.saveValues(handEdited, {{QStringLiteral("model"), QByteArray("M4")}},
                                     WidgetWriteIntent::PlainValues));
    });
    startAuto(GetParam());
    // The edited entry is left out because its contents do not match its group. The order ignores
    // case: m0 comes before M1, although a plain comparison would put capitals first.
    EXPECT_EQ(autoProfiles->assignmentList(QStringLiteral("SHARED")),
              (QStringList{QStringLiteral("m0 (iRacing)"), QStringLiteral("M1 (LMU)"), QStringLiteral("M2 at C (LMU)")}));
    QStringList groups = autoProfiles->assignmentsForProfile(profile);
    // Deletion needs every group that names the profile, so the edited one counts here: M1, M2, m0
    // and M3 make 4. Otherwise it would go on naming a profile that is gone.
    EXPECT_EQ(groups.size(), 4);
    EXPECT_TRUE(groups.contains(handEdited));
    EXPECT_TRUE(std::is_sorted(groups.cbegin(), groups.cend()));
    // An empty name matches no assignment in either list.
    EXPECT_TRUE(autoProfiles->assignmentList(QString()).isEmpty());
    EXPECT_TRUE(autoProfiles->assignmentsForProfile(QString()).isEmpty());
    // The map holds all five, including the edited entry and the one for the default profile.
    EXPECT_EQ(autoProfiles->readAssignmentMap().size(), 5);
}

TEST_P(AutoProfileAssignmentTest, ClearAllReloadsTheModeAndShowsItsReason)
{
    prepare({kDefault}, [](SettingsBroker& setup, AutoProfileController&) {
        ASSERT_TRUE(setup.saveValues(QStringLiteral("AutoProfiles"), {{QStringLiteral("mode"), 0}},
                                     WidgetWriteIntent::PlainValues));
    });
    startAuto(GetParam());
    report(1, "M", "");
    ASSERT_EQ(autoProfiles->mode(), Mode::Manual);
    // Removes only the stored value; the controller goes on with the manual mode it has loaded
    // until the reload, which reads a missing mode as SavedAndNew.
    ASSERT_TRUE(broker->removeValue(QStringLiteral("AutoProfiles"), QStringLiteral("mode")));
    controller->setProfileSavingPaused(true);
    autoProfiles->reloadAfterClearAll();
    EXPECT_EQ(autoProfiles->mode(), Mode::SavedAndNew);
    EXPECT_EQ(autoProfiles->status().reason, Reason::ResetByClearAll);
    EXPECT_FALSE(controller->isProfileSavingPaused());
    // A car is known and the new mode could create a profile for it, as the circuit test shows on
    // a report, but the reload itself must leave the active profile alone.
    EXPECT_EQ(controller->activeProfileName(), kDefault) << "the reload decides nothing";
}

INSTANTIATE_TEST_SUITE_P(Stores, AutoProfileAssignmentTest,
                         ::testing::Values(StoreOpening::Fresh, StoreOpening::Reopened), storeOpeningName);

} // namespace
} // namespace settingstest
