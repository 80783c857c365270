// The choice rules over a real store: which profile an identity resolves to in each mode, with
// assignments read back fresh and as after a restart.

#include "auto_profile_fixture.h"

namespace settingstest {
namespace {

// Each test below runs once per StoreOpening value, so a rule has to hold both for a store opened
// fresh and for one opened as after a restart.
class AutoProfileChoiceTest : public AutoProfileTest, public ::testing::WithParamInterface<StoreOpening>
{
};

// One row of the table: the inputs up to defaultProfile, then the four fields of the resolution
// expected for them.
struct ChoiceCase
{
    const char* name;
    AutoProfileMode mode;
    AutoProfileCarIdentity identity;
    QString circuitAssignment; // empty for none
    // Written under the identity's modelIdentity(), while circuitAssignment goes under the
    // identity as it stands.
    QString modelAssignment;
    QString defaultProfile;
    QString profile;
    AutoProfileController::Reason reason;
    QString copiedFrom;
    // The identity a new profile is to be assigned to. It stays empty when nothing is created, and
    // also when an existing assignment already names the profile to recreate, as in the two
    // "recreates" rows.
    std::optional<AutoProfileCarIdentity> createAs;
};

TEST_P(AutoProfileChoiceTest, ResolvesByModeAssignmentsAndStoredProfiles)
{
    using R = AutoProfileController::Reason;
    using M = AutoProfileMode;
    const Identity atCircuit{1, "M", "C"};
    const Identity model{1, "M", ""};
    const Identity other{1, "Other", ""};
    // Not among the profiles prepared below, so an assignment naming it points to a profile the
    // store lacks.
    const QString gone = QStringLiteral("Gone");
    const QString alpha = QStringLiteral("Alpha");
    const QString bravo = QStringLiteral("Bravo");
    // The same assignments give different results by mode. With no circuit assignment and Bravo
    // for the model, mode 2 picks Bravo itself, while mode 3 names the new profile "M @ C (LMU)"
    // and copies it from Bravo. An assignment to the missing profile is passed over by mode 1, but
    // mode 3 creates that profile again under the assigned name.
    const std::vector<ChoiceCase> cases{
        {"manual", M::Manual, atCircuit, alpha, bravo, kDefault, "", R::PickedByHand, "", std::nullopt},
        {"mode 3 without circuit", M::SavedAndNewForCircuits, model, alpha, bravo, kDefault, "", R::WaitingForCircuit,
         "", std::nullopt},
        {"circuit first, mode 1", M::SavedOnly, atCircuit, alpha, bravo, kDefault, alpha, R::SavedForCircuit, "",
         std::nullopt},
        {"circuit first, mode 2", M::SavedAndNew, atCircuit, alpha, bravo, kDefault, alpha, R::SavedForCircuit, "",
         std::nullopt},
        {"circuit first, mode 3", M::SavedAndNewForCircuits, atCircuit, alpha, bravo, kDefault, alpha,
         R::SavedForCircuit, "", std::nullopt},
        {"model, mode 2", M::SavedAndNew, atCircuit, "", bravo, kDefault, bravo, R::SavedForCar, "", std::nullopt},
        {"model in other case", M::SavedAndNew, model, "", "bRAVO", kDefault, bravo, R::SavedForCar, "", std::nullopt},
        {"model, mode 3 names a circuit profile", M::SavedAndNewForCircuits, atCircuit, "", bravo, kDefault,
         "M @ C (LMU)", R::NewForCircuit, bravo, atCircuit},
        {"mode 1, none saved", M::SavedOnly, atCircuit, "", "", kDefault, kDefault, R::NoneSavedForCar, "",
         std::nullopt},
        {"mode 1, default missing", M::SavedOnly, atCircuit, "", "", gone, "", R::NoneSavedForCar, "", std::nullopt},
        {"mode 1 passes a circuit profile that is gone", M::SavedOnly, atCircuit, gone, "", kDefault, kDefault,
         R::NoneSavedForCar, "", std::nullopt},
        {"mode 2, new car", M::SavedAndNew, atCircuit, "", "", kDefault, "M (LMU)", R::NewForCar, kDefault, model},
        {"mode 2 passes a circuit profile that is gone", M::SavedAndNew, atCircuit, gone, "", kDefault, "M (LMU)",
         R::NewForCar, kDefault, model},
        {"mode 2 recreates the model profile", M::SavedAndNew, atCircuit, "", gone, kDefault, gone, R::NewForCar,
         kDefault, std::nullopt},
        {"mode 3 recreates the circuit profile", M::SavedAndNewForCircuits, atCircuit, gone, bravo, kDefault, gone,
         R::NewForCircuit, bravo, std::nullopt},
        {"mode 2, slash and blank parts", M::SavedAndNew, Identity{1, "A/B", ""}, "", "", kDefault, "A_B (LMU)",
         R::NewForCar, kDefault, Identity{1, "A/B", ""}},
    };
    for (const ChoiceCase& c : cases) {
        SCOPED_TRACE(c.name);
        {
            // The rows share one store, so what the previous row wrote must go first, or its
            // assignments would decide this row too. The inner block closes this QSettings before
            // prepare opens its own.
            const std::unique_ptr<QSettings> old = SettingsStoreSandbox::openStore();
            old->clear();
            old->sync();
        }
        prepare({kDefault, alpha, bravo}, [&](SettingsBroker& setup, AutoProfileController& writer) {
            ASSERT_TRUE(setup.saveValues(QStringLiteral("AutoProfiles"), {{QStringLiteral("mode"), int(c.mode)}},
                                         WidgetWriteIntent::PlainValues));
            if (!c.circuitAssignment.isEmpty()) {
                ASSERT_TRUE(writer.writeAssignment(c.identity, c.circuitAssignment, Notice::Notify));
            }
            if (!c.modelAssignment.isEmpty()) {
                ASSERT_TRUE(writer.writeAssignment(c.identity.modelIdentity(), c.modelAssignment, Notice::Notify));
            }
        });
        startAuto(GetParam());
        // Has to follow startAuto, which sets Default as the default profile and would overwrite
        // the row's value.
        controller->setDefaultProfileForTesting(c.defaultProfile);
        // Shows that the mode came back from the store; with another mode the expectations below
        // would mean nothing.
        ASSERT_EQ(autoProfiles->mode(), c.mode);
        const Auto::Resolution resolution = autoProfiles->resolveProfile(c.identity);
        EXPECT_EQ(resolution.profile, c.profile);
        EXPECT_EQ(resolution.reason, c.reason);
        EXPECT_EQ(resolution.copiedFrom, c.copiedFrom);
        EXPECT_EQ(resolution.createAs, c.createAs);
        // The list was cleared at the end of startAuto, so an entry here could only come from
        // resolveProfile calling the readiness hook.
        EXPECT_TRUE(asked.empty()) << "resolving asks nobody";
    }
}

TEST_P(AutoProfileChoiceTest, NewNamesPassProfilesAndReservedNamesAndTheActiveOneDecidesTheReason)
{
    // The stored "m (lmu)" blocks the name "M (LMU)" although its case differs.
    prepare({kDefault, QStringLiteral("m (lmu)"), QStringLiteral("Bravo")},
            [](SettingsBroker&, AutoProfileController& writer) {
                // Another car's assignment reserves the second name; its profile does not exist.
                ASSERT_TRUE(writer.writeAssignment({2, "Other", ""}, QStringLiteral("M (LMU) (2)"), Notice::Notify));
                // Bravo exists, so this assignment can be chosen; the reason checks at the end
                // rely on it.
                ASSERT_TRUE(writer.writeAssignment({1, "B", ""}, QStringLiteral("Bravo"), Notice::Notify));
                // Hand-edited: a name that is no valid segment is not taken, and never chosen.
                ASSERT_TRUE(writer.writeAssignment({1, "Bad", ""}, QStringLiteral("x/y"), Notice::Notify));
            });
    startAuto(GetParam());
    // "M (LMU)" is taken by a stored profile and "M (LMU) (2)" by an assignment, which leaves
    // number 3.
    EXPECT_EQ(autoProfiles->resolveProfile({1, "M", ""}).profile, QStringLiteral("M (LMU) (3)"));
    QStringList reserved = autoProfiles->reservedProfileNames(); // in the order of the hashed group paths
    reserved.sort();
    EXPECT_EQ(reserved, (QStringList{QStringLiteral("Bravo"), QStringLiteral("M (LMU) (2)")}));
    // The write succeeded, yet reading gives nothing back, because "x/y" is refused when it is
    // read.
    EXPECT_EQ(autoProfiles->readAssignment({1, "Bad", ""}), std::nullopt);

    // Bravo is what the rules choose for B, but Default is active.
    EXPECT_EQ(autoProfiles->resolveProfile({1, "B", ""}).reason, Reason::SavedForCar);
    EXPECT_EQ(autoProfiles->evaluateReason({1, "B", ""}), Reason::PickedByHand);
    // Lower case on purpose: the active name is matched with the assigned "Bravo" without regard
    // to case.
    controller->setActiveProfileForTesting(QStringLiteral("bravo"));
    EXPECT_EQ(autoProfiles->evaluateReason({1, "B", ""}), Reason::SavedForCar);
    // Circuit C has no assignment of its own, so the model's assignment still gives the reason.
    EXPECT_EQ(autoProfiles->evaluateReason({1, "B", "C"}), Reason::SavedForCar);
}

// Without this the parameterized tests above would have no values to run with.
INSTANTIATE_TEST_SUITE_P(Stores, AutoProfileChoiceTest,
                         ::testing::Values(StoreOpening::Fresh, StoreOpening::Reopened), storeOpeningName);

} // namespace
} // namespace settingstest
