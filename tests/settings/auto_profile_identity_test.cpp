// The pure rules of the automatic profile choice: identities, text decoding, assignment keys,
// stored numbers, profile names and the status texts.

#include "settings/auto_profile_controller.h"
#include "settings/auto_profile_identity.h"
#include "settings/auto_profile_trigger.h"
#include "settings/profile_names.h"
#include "ui/widgets/qt_print.h"

#include <QByteArray>
#include <QVariant>

#include <gtest/gtest.h>

#include <limits>

namespace {

using Identity = AutoProfileCarIdentity;
using Controller = AutoProfileController;
using Reason = AutoProfileController::Reason;

// Pads to 64 bytes as the fixture's telemetryField does, but takes a QByteArray, so a text may
// carry a NUL byte in its middle. A longer text would be cut to 64 bytes.
QByteArray field(QByteArray text)
{
    text.resize(64, '\0');
    return text;
}

TEST(AutoProfileIdentity, TelemetryFieldsGiveAnIdentityOnlyForAKnownGameAndAModel)
{
    struct Case
    {
        const char* name;
        quint16 sim;
        QByteArray model;
        QByteArray circuit;
        std::optional<Identity> expected;
    };
    // Games 1 and 2 are known, 0 and 3 are not. A field ends at its first NUL and is then trimmed:
    // in the second row the "x" behind the NUL does not count, which leaves a blank model and so
    // no identity. An empty circuit is allowed and gives an identity for the model alone.
    const std::vector<Case> cases{
        {"no game", 0, field("Porsche 963"), field("Le Mans"), std::nullopt},
        {"blanks and NUL bytes", 1, field(QByteArray("  \t ") + '\0' + "x"), field("Le Mans"), std::nullopt},
        {"unknown game", 3, field("Porsche 963"), field("Le Mans"), std::nullopt},
        {"cut at NUL and trimmed", 1, field(QByteArray("  Porsche 963 ") + '\0' + "rest"), field(" Le Mans\n"),
         Identity{1, "Porsche 963", "Le Mans"}},
        {"no circuit", 2, field("Dallara"), field(""), Identity{2, "Dallara", ""}},
        {"a field without NUL is used whole", 1, QByteArray(64, 'a'), QByteArray(), Identity{1, QByteArray(64, 'a'), ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(identityFromTelemetry(c.sim, c.model, c.circuit), c.expected);
    }
}

TEST(AutoProfileIdentity, TextIsStrictUtf8ElseWindows1252)
{
    // 61 letters and two bytes make 63, the most text a 64-byte field can hold ahead of a closing
    // NUL.
    QByteArray cutCircuit(61, 'a');
    cutCircuit.append("\xE2\x82"); // the first two bytes of the euro sign, at the field's end
    // The row "cut at the capacity" tests something only if this length equals the capacity it
    // passes.
    ASSERT_EQ(cutCircuit.size(), 63);
    struct Case
    {
        const char* name;
        QByteArray bytes;
        // The length at which the text may have been cut off. Without a value, an incomplete
        // character at the end counts as invalid UTF-8.
        std::optional<qint64> capacity;
        QString expected;
    };
    // The fallback takes the whole text, not just the bad bytes. The cut euro sign shows the three
    // outcomes: at 63 bytes with capacity 63 the unfinished character is dropped; without a
    // capacity E2 82 is read as two Windows-1252 characters; at 62 bytes the field was not full,
    // so the lone E2 is no cut and is read as Windows-1252 too. The overlong, surrogate,
    // out-of-range and C0 rows are sequences a lax decoder might accept; strict UTF-8 refuses
    // them. Bytes that Windows-1252 leaves undefined, such as 81 and 90, become U+FFFD.
    const std::vector<Case> cases{
        {"empty", "", 63, ""},
        {"lone E9 at the end", "\x43\x61\x66\xE9", std::nullopt, QStringLiteral("Caf\u00E9")},
        {"UTF-8", "\xC3\xA9", std::nullopt, QStringLiteral("\u00E9")},
        {"undefined Windows-1252 byte", "\x81", std::nullopt, QStringLiteral("\uFFFD")},
        {"Windows-1252 euro", "\x80", std::nullopt, QStringLiteral("\u20AC")},
        {"cut at the capacity", cutCircuit, 63, QString(61, QLatin1Char('a'))},
        {"cut without capacity", cutCircuit, std::nullopt,
         QString(61, QLatin1Char('a')) + QStringLiteral("\u00E2\u201A")},
        {"cut short of the capacity", cutCircuit.left(62), 63, QString(61, QLatin1Char('a')) + QStringLiteral("\u00E2")},
        {"overlong three-byte lead", "\xE0\x80\x80", std::nullopt, QStringLiteral("\u00E0\u20AC\u20AC")},
        {"surrogate", "\xED\xA0\x80", std::nullopt, QStringLiteral("\u00ED\u00A0\u20AC")},
        {"above U+10FFFF", "\xF4\x90\x80\x80", std::nullopt, QStringLiteral("\u00F4\uFFFD\u20AC\u20AC")},
        {"C0 lead", "\xC0\xAF", std::nullopt, QStringLiteral("\u00C0\u00AF")},
        {"four bytes", "\xF0\x9F\x8F\x81", std::nullopt, QStringLiteral("\U0001F3C1")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decodeTelemetryText(c.bytes, c.capacity), c.expected);
    }
    // The same cut bytes as a model (no capacity) and as a circuit.
    const AutoProfileIdentityText text = identityText({1, cutCircuit, cutCircuit});
    // The model is decoded without a capacity, so its unfinished bytes stay visible as two
    // characters.
    EXPECT_EQ(text.model, QString(61, QLatin1Char('a')) + QStringLiteral("\u00E2\u201A"));
    // The circuit is decoded with its capacity, so the same unfinished bytes are dropped.
    EXPECT_EQ(text.circuit, QString(61, QLatin1Char('a')));
    EXPECT_EQ(text.simName, QStringLiteral("LMU"));
    EXPECT_EQ(identitySummary({1, "Porsche 963", "Le Mans"}), QStringLiteral("LMU / Porsche 963 / Le Mans"));
    // Without a circuit the summary ends after the model, with no trailing separator.
    EXPECT_EQ(identitySummary({2, "Dallara", ""}), QStringLiteral("iRacing / Dallara"));
}

TEST(AutoProfileIdentity, AssignmentKeyHashesSimLengthsAndBytes)
{
    // Pins the exact key. Assignments are stored in a group named by it, so any change to what is
    // hashed would leave those already stored out of reach.
    EXPECT_EQ(assignmentKey({1, "abc", ""}),
              QStringLiteral("311235c7e0438fed6956fd94dc9684915a9a40fdabab5656fb27f3ec43dff9dd"));
    const QString withCircuit = assignmentKey({1, "abc", "x"});
    // 64 hexadecimal digits, which is 256 bits.
    EXPECT_EQ(withCircuit.size(), 64);
    EXPECT_NE(withCircuit, assignmentKey({1, "abc", ""}));
    // The lengths keep a byte moved between model and circuit from colliding.
    EXPECT_NE(assignmentKey({1, "ab", "cx"}), assignmentKey({1, "abc", "x"}));
    // The game is part of the hash, so equal model bytes in two games keep separate assignments.
    EXPECT_NE(assignmentKey({2, "abc", ""}), assignmentKey({1, "abc", ""}));
}

TEST(AutoProfileIdentity, ExactIntegersAndTheStoredMode)
{
    struct Case
    {
        const char* name;
        QVariant value;
        // Empty when the value is not exactly a whole number within the range of qint64.
        std::optional<qint64> integer;
        // Follows from the integer: 0 to 3 select a mode, and a missing or other number falls back
        // to SavedAndNew. So -5 and 4 are exact integers and still give SavedAndNew.
        AutoProfileMode mode;
    };
    using M = AutoProfileMode;
    // One more than the largest qint64. The 1 is made 64 bits wide before the shift, since
    // shifting a plain int by 63 would be undefined.
    const qulonglong twoTo63 = qulonglong(1) << 63;
    // The limits are tested from both sides: 2^63 - 1 fits and 2^63 does not, while the double
    // -2^63 fits exactly. Text must consist of ASCII digits, so "+3", " 3", "-1" and "3.0" are
    // refused, although the number -5 is accepted. Bool, char and byte array are refused by type,
    // although QVariant itself could convert them to a number.
    const std::vector<Case> cases{
        {"int", QVariant(3), 3, M::SavedAndNewForCircuits},
        {"negative long long", QVariant(qlonglong(-5)), -5, M::SavedAndNew},
        {"short", QVariant::fromValue<short>(1), 1, M::SavedOnly},
        {"signed char", QVariant::fromValue<signed char>(0), 0, M::Manual},
        {"long", QVariant::fromValue<long>(2), 2, M::SavedAndNew},
        {"unsigned", QVariant(3u), 3, M::SavedAndNewForCircuits},
        {"unsigned char", QVariant::fromValue<unsigned char>(1), 1, M::SavedOnly},
        {"unsigned short", QVariant::fromValue<unsigned short>(0), 0, M::Manual},
        {"unsigned long", QVariant::fromValue<unsigned long>(1), 1, M::SavedOnly},
        {"unsigned 2^63 - 1", QVariant(twoTo63 - 1), qint64(twoTo63 - 1), M::SavedAndNew},
        {"unsigned 2^63", QVariant(twoTo63), std::nullopt, M::SavedAndNew},
        {"double 3", QVariant(3.0), 3, M::SavedAndNewForCircuits},
        {"float 1", QVariant(1.0f), 1, M::SavedOnly},
        {"double 3.5", QVariant(3.5), std::nullopt, M::SavedAndNew},
        {"double -2^63", QVariant(-9223372036854775808.0), std::numeric_limits<qint64>::min(), M::SavedAndNew},
        {"double 2^63", QVariant(9223372036854775808.0), std::nullopt, M::SavedAndNew},
        {"NaN", QVariant(std::numeric_limits<double>::quiet_NaN()), std::nullopt, M::SavedAndNew},
        {"infinity", QVariant(std::numeric_limits<double>::infinity()), std::nullopt, M::SavedAndNew},
        {"text 3", QVariant(QStringLiteral("3")), 3, M::SavedAndNewForCircuits},
        {"text 0", QVariant(QStringLiteral("0")), 0, M::Manual},
        {"text +3", QVariant(QStringLiteral("+3")), std::nullopt, M::SavedAndNew},
        {"text space", QVariant(QStringLiteral(" 3")), std::nullopt, M::SavedAndNew},
        {"text -1", QVariant(QStringLiteral("-1")), std::nullopt, M::SavedAndNew},
        {"text 3.0", QVariant(QStringLiteral("3.0")), std::nullopt, M::SavedAndNew},
        {"empty text", QVariant(QString()), std::nullopt, M::SavedAndNew},
        {"text past 64 bits", QVariant(QStringLiteral("99999999999999999999")), std::nullopt, M::SavedAndNew},
        {"Arabic-Indic digit", QVariant(QStringLiteral("\u0663")), std::nullopt, M::SavedAndNew},
        {"number 4", QVariant(4), 4, M::SavedAndNew},
        {"bool", QVariant(true), std::nullopt, M::SavedAndNew},
        {"char", QVariant(QChar(u'3')), std::nullopt, M::SavedAndNew},
        {"byte array", QVariant(QByteArray("3")), std::nullopt, M::SavedAndNew},
        {"missing", QVariant(), std::nullopt, M::SavedAndNew},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both functions get the same variant, so a row shows the integer rule and the mode
        // derived from it side by side.
        EXPECT_EQ(exactIntegerFromVariant(c.value), c.integer);
        EXPECT_EQ(autoProfileModeFromVariant(c.value), c.mode);
    }
}

TEST(AutoProfileIdentity, StoredAssignmentMatchesOnlyItsOwnIdentity)
{
    const QMap<QString, QVariant> model{{"sim", 1}, {"model", QByteArray("M1")}, {"profile", "A"}};
    // A copy of its own: the insert below leaves the first map without a track, which the first
    // two checks depend on.
    QMap<QString, QVariant> circuit = model;
    circuit.insert("track", QByteArray("C"));
    QMap<QString, QVariant> asText = circuit; // as a reopened store gives it back
    asText.insert("sim", QStringLiteral("1"));
    // Game 3 is not a known one; only the last check uses this map.
    QMap<QString, QVariant> unknownSim = model;
    unknownSim.insert("sim", 3);

    EXPECT_TRUE(storedAssignmentMatches(model, {1, "M1", ""}));
    EXPECT_FALSE(storedAssignmentMatches(circuit, {1, "M1", ""})) << "a model identity wants no track";
    EXPECT_TRUE(storedAssignmentMatches(circuit, {1, "M1", "C"}));
    // The game number may be text, since a reopened store gives it back that way.
    EXPECT_TRUE(storedAssignmentMatches(asText, {1, "M1", "C"}));
    EXPECT_FALSE(storedAssignmentMatches(circuit, {1, "M1", "D"}));
    EXPECT_FALSE(storedAssignmentMatches(model, {2, "M1", ""}));
    // Model bytes are compared exactly, case included, unlike profile names.
    EXPECT_FALSE(storedAssignmentMatches(model, {1, "m1", ""}));
    EXPECT_FALSE(storedAssignmentMatches(model, {1, "", ""}));
    // The stored game and the asked one agree here, and the match is still refused because the
    // game is unknown.
    EXPECT_FALSE(storedAssignmentMatches(unknownSim, {3, "M1", ""}));
}

TEST(ProfileNames, NewProfileNamesAreSanitizedAndNumbered)
{
    // The name is the model, then " @ " and the circuit if there is one, then the game in
    // brackets.
    EXPECT_EQ(autoProfileBaseName(identityText({1, "Porsche 963", "Le Mans"})),
              QStringLiteral("Porsche 963 @ Le Mans (LMU)"));
    EXPECT_EQ(autoProfileBaseName(identityText({1, "Porsche 963", ""})), QStringLiteral("Porsche 963 (LMU)"));
    // Slash, percent sign, backslash and tab each become an underscore. A slash has to go because
    // profile names form part of the settings path, where it would start a new group.
    EXPECT_EQ(autoProfileBaseName(identityText({1, "a/b%c\\d", "x\ty"})), QStringLiteral("a_b_c_d @ x_y (LMU)"));
    // A part with nothing left in it becomes a single underscore: here the blank model, and the
    // name of game 7, which is unknown.
    EXPECT_EQ(autoProfileBaseName(identityText({7, "   ", ""})), QStringLiteral("_ (_)"));
    // The control character counts as a character to replace, so the result is one underscore and
    // not an empty name.
    EXPECT_EQ(sanitizeProfileNamePart(QStringLiteral("  \x01  ")), QStringLiteral("_"));

    // "car (lmu)" differs from the wanted name only in case.
    const QStringList taken{QStringLiteral("car (lmu)"), QStringLiteral("Car (LMU) (2)")};
    EXPECT_EQ(uniqueNumberedName(QStringLiteral("Car (LMU)"), {}), QStringLiteral("Car (LMU)"));
    // The base name is taken regardless of case and number 2 is taken as well, so the result
    // carries number 3.
    EXPECT_EQ(uniqueNumberedName(QStringLiteral("Car (LMU)"), taken), QStringLiteral("Car (LMU) (3)"));
    // Numbering starts at 2, as the bare name counts as the first.
    EXPECT_EQ(uniqueNumberedName(QStringLiteral("Track copy"),
                                 {QStringLiteral("Track copy"), QStringLiteral("Track copy (2)")}),
              QStringLiteral("Track copy (3)"));

    // Dropped are the name with a slash, the one with a leading blank, the empty one and the
    // second "B". The rest keep their order, and "b" stays beside "B" because duplicates are
    // compared with case here, unlike in the numbering above.
    EXPECT_EQ(sanitizedProfileNames({QStringLiteral("B"), QStringLiteral("a/b"), QStringLiteral(" x"),
                                     QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("b"), QString()}),
              (QStringList{QStringLiteral("B"), QStringLiteral("A"), QStringLiteral("b")}));
}

// True from updateContext or setMode means that a decision is due now. The test walks one trigger
// through its states, so each step builds on the one before and the order matters.
TEST(AutoProfileTrigger, DecidesForNewIdentitiesAndRetriesOnlyWhenTaken)
{
    AutoProfileTrigger trigger;
    const Identity car{1, "M", ""};
    // Without an identity there is nothing to decide.
    EXPECT_FALSE(trigger.updateContext(std::nullopt));
    EXPECT_TRUE(trigger.updateContext(car));
    trigger.handleOutcome(AutoProfileTrigger::Outcome::Waiting);
    EXPECT_TRUE(trigger.updateContext(car)) << "a waiting switch stays due";
    // Unlike Waiting, Failed takes the decision away from repeated reports and leaves it for
    // takePending.
    trigger.handleOutcome(AutoProfileTrigger::Outcome::Failed);
    EXPECT_FALSE(trigger.updateContext(car)) << "a failed one waits for its retry";
    EXPECT_TRUE(trigger.takePending());
    // Taking the retry uses it up; another needs a new failed outcome.
    EXPECT_FALSE(trigger.takePending());
    trigger.handleOutcome(AutoProfileTrigger::Outcome::Done);
    // After Done the same car is settled and reports of it change nothing.
    EXPECT_FALSE(trigger.updateContext(car));
    EXPECT_FALSE(trigger.setMode(AutoProfileMode::Manual));
    EXPECT_FALSE(trigger.updateContext(Identity{1, "N", ""})) << "manual never decides";
    // The car reported under Manual was noted without a decision, so changing to an automatic mode
    // makes one due at once.
    EXPECT_TRUE(trigger.setMode(AutoProfileMode::SavedOnly));
}

using Status = AutoProfileController::Status;

TEST(AutoProfileTexts, StatusTextsAsShown)
{
    const Identity car{1, "Porsche 963", "Le Mans"};
    // The fields are the reason, the profile, a detail, the identity and the telemetry state. The
    // detail is empty here, so the tip depends on the reason and the profile.
    Status status{Reason::NotSaving, QStringLiteral("P"), QString(), car,
                  AutoProfileController::TelemetryState::CarReported};
    EXPECT_EQ(Controller::statusTip(status),
              QStringLiteral("The profile for this car could not be opened. Edits apply live but are not saved to P. "
                             "Vantorel retries every 10 seconds. Assign or a Current Profile pick resumes saving."));
    // The full text is a heading with the profile, then the tip, then one line each for game,
    // model and circuit.
    EXPECT_EQ(Controller::statusDetailText(status),
              QStringLiteral("Profile (not saving): P\n") + Controller::statusTip(status)
                  + QStringLiteral("\nGame: LMU\nModel: Porsche 963\nCircuit: Le Mans"));

    // The profile name holds "%1" on purpose: a text built by filling placeholders one after
    // another could replace it. With no identity and no detail, the heading is all that is left.
    status = {Reason::NewForCar, QStringLiteral("%1 (LMU)"), QString(), std::nullopt,
              AutoProfileController::TelemetryState::NoReport};
    EXPECT_TRUE(Controller::statusTip(status).isEmpty());
    EXPECT_EQ(Controller::statusDetailText(status), QStringLiteral("Profile (new for this car): %1 (LMU)"));
    // For a new profile the detail names the profile it was copied from, and that alone brings the
    // tip back.
    status.detail = QStringLiteral("Default");
    EXPECT_EQ(Controller::statusTip(status), QStringLiteral("Copied from Default."));

    // Game 9 is unknown and the circuit is empty: the game line stays with nothing after it, while
    // the circuit line is left out.
    status = {Reason::PickedByHand, QStringLiteral("A"), QString(), Identity{9, "M", ""},
              AutoProfileController::TelemetryState::CarReported};
    // The same text as statusDetailText, but without the heading line.
    EXPECT_EQ(Controller::statusDetailLines(status),
              QStringLiteral("Stays until the game, car model or circuit changes, or Vantorel restarts. Choosing an "
                             "automatic mode also resolves the current report. Use Assign to save this choice for the "
                             "model or circuit.\nGame: \nModel: M"));
    EXPECT_EQ(Controller::statusTip({Reason::SavedForCar, {}, {}, {}, {}}), QString());
    EXPECT_EQ(Controller::reasonText(Reason::WaitsForProfileEditor), QStringLiteral("switch waits for the Profile Editor"));
    EXPECT_EQ(Controller::reasonText(Reason::ResetByClearAll), QStringLiteral("reset by Clear All"));
}

TEST(AutoProfileTexts, AssignmentQuestionsAndNoticesKeepPercentSignsAsWritten)
{
    // Model, circuit and profile names all hold percent markers here, so a text that fills one
    // value into another would come out changed.
    const Identity model{1, "GT %1 %2", ""};
    const Identity atCircuit{1, "GT %1 %2", "Spa %1"};
    // For a model the question adds that circuit assignments win; for a circuit, below, that this
    // one wins over the model's.
    EXPECT_EQ(Controller::assignmentConfirmationText(QStringLiteral("P %3"), model),
              QStringLiteral("Use P %3 for GT %1 %2 in LMU. Circuit assignments take priority. New circuit profiles "
                             "start from this model tune."));
    EXPECT_EQ(Controller::assignmentConfirmationText(QStringLiteral("P"), atCircuit),
              QStringLiteral("Use P for GT %1 %2 at Spa %1 in LMU. This circuit assignment takes priority over the "
                             "model assignment."));
    EXPECT_EQ(Controller::assignmentDoneText(QStringLiteral("P"), model), QStringLiteral("GT %1 %2 (LMU) now uses P."));
    EXPECT_EQ(Controller::assignmentDoneText(QStringLiteral("P"), atCircuit),
              QStringLiteral("GT %1 %2 at Spa %1 (LMU) now uses P."));
}

} // namespace
