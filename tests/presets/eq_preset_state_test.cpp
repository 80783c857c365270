/*
 * Checks how an EQ preset document becomes an EqPresetState, and how that state is then bounded,
 * named and compared. The reading tests start from a document the reader accepts, either the
 * fixture's custom one or autoDocument(), change part of it and look at whether parseEqPresetJson
 * still returns a state. Reading and clamping are separate steps: the reader lets a gain of 20 dB
 * through, and clampEqPresetState brings it down to 14. The tests build their documents and states
 * anew, so they can run in any order.
 */
#include "presets/eq_preset_state.h"

#include "preset_library_fixture.h"
#include "runtime/eq/eq_band_layout.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace {

using namespace vantorel::presets;

// Automatic counterpart of the fixture's custom document, with four bands. The centres have to
// match what defaultEqBandCenters gives for the same count, range and spacing, because the reader
// compares them in auto mode. The last gain is 20 dB so that a test can see the reader leave it
// alone.
QJsonObject autoDocument()
{
    QJsonObject document = presettest::validEqDocument();
    QJsonArray centres;
    // The last argument has the opposite sense of "log_spacing": true asks for the linear layout,
    // which goes with the false written below.
    for (double c : defaultEqBandCenters(4, 0.5, 48.0, true))
        centres.append(c);
    document.insert("eq", QJsonObject{
                              {"bands", 4},
                              {"log_spacing", false},
                              {"cut_max_freq", true},
                              {"topology_mode", "auto"},
                              {"centers_hz", centres},
                              {"gains_db", QJsonArray{1.0, 0.0, -1.0, 20.0}},
                              {"band_types", QJsonArray{"split", "split", "split", "split"}},
                              {"band_q", QJsonArray{0.707, 0.707, 0.707, 0.707}},
                          });
    return document;
}

// Sets one key of the document's "eq" object.
std::function<void(QJsonObject&)> setEq(const char* key, QJsonValue value)
{
    // toObject() returns a copy, so the changed object has to be inserted again or the document
    // would stay as it was. The function keeps only the key's pointer, which holds for the string
    // literals passed here.
    return [key, value](QJsonObject& document) {
        QJsonObject eq = document.value("eq").toObject();
        eq.insert(key, value);
        document.insert("eq", eq);
    };
}

std::function<void(QJsonObject&)> setTop(const char* key, QJsonValue value)
{
    return [key, value](QJsonObject& document) { document.insert(key, value); };
}

// One row of the reading table: which document to start from, what to do to it, and whether a
// state must come back.
struct DocumentCase
{
    const char* name;
    bool autoMode;
    std::function<void(QJsonObject&)> change;
    bool valid;
};

TEST(EqPresetStateTest, DocumentRulesOnReading)
{
    // JSON text cannot express infinity, so this value goes straight into the QJsonArray of its
    // row.
    const double inf = std::numeric_limits<double>::infinity();
    // The custom rows work on three bands, so their replacement arrays have three elements unless
    // the length itself is the point. An array of another length would be refused for that reason
    // and hide the rule the row is about.
    const std::vector<DocumentCase> cases = {
        {"custom document as written", false, [](QJsonObject&) {}, true},
        {"auto document as written", true, [](QJsonObject&) {}, true},
        {"bands as a JSON string", false, setEq("bands", "3"), false},
        {"bands 3.5", false, setEq("bands", 3.5), false},
        {"bands 17", false, setEq("bands", 17), false},
        {"bands 1 with one element each",
         false,
         [](QJsonObject& d) {
             // All four arrays shrink along with the count, which leaves the count of one as the
             // reason for refusal. The next test shows that two bands are enough.
             setEq("bands", 1)(d);
             setEq("centers_hz", QJsonArray{1.0})(d);
             setEq("gains_db", QJsonArray{0.0})(d);
             setEq("band_types", QJsonArray{"split"})(d);
             setEq("band_q", QJsonArray{0.707})(d);
         },
         false},
        {"one array short", false, setEq("gains_db", QJsonArray{0.0, 1.0}), false},
        {"label of 240 units", false, setTop("label", QString(240, 'a')), true},
        {"label of 241 units", false, setTop("label", QString(241, 'a')), false},
        {"label of 241 units that trims to 239", false, setTop("label", QString(239, 'a') + "  "), false},
        {"label of blanks", false, setTop("label", "   "), false},
        {"label not a string", false, setTop("label", 5), false},
        {"label missing", false, [](QJsonObject& d) { d.remove("label"); }, true},
        {"schema_version 2", false, setTop("schema_version", 2), false},
        {"schema_version as a JSON string", false, setTop("schema_version", "1"), false},
        {"schema_version missing", false, [](QJsonObject& d) { d.remove("schema_version"); }, false},
        {"eq not an object", false, setTop("eq", QJsonArray{}), false},
        {"log_spacing as a number", false, setEq("log_spacing", 1), false},
        {"topology_mode with blanks and capitals", false, setEq("topology_mode", "  CuStOm "), true},
        {"topology_mode of another word", false, setEq("topology_mode", "manual"), false},
        {"topology_mode as a number", false, setEq("topology_mode", 1), false},
        {"band types in capitals and aliases", false,
         setEq("band_types", QJsonArray{"LOWPASS", " Peak ", "HighPass"}), true},
        {"unknown band type", false, setEq("band_types", QJsonArray{"split", "bell", "split"}), false},
        {"band type not a string", false, setEq("band_types", QJsonArray{"split", 1, "split"}), false},
        {"two equal centres", false, setEq("centers_hz", QJsonArray{1.0, 5.0, 5.0}), false},
        {"descending centres", false, setEq("centers_hz", QJsonArray{1.0, 5.0, 4.0}), false},
        {"centres 10 and 10.05 Hz", false, setEq("centers_hz", QJsonArray{1.0, 10.0, 10.05}), false},
        {"centre below 0.5 Hz", false, setEq("centers_hz", QJsonArray{0.49, 5.0, 20.0}), false},
        {"centre above 192 Hz", false, setEq("centers_hz", QJsonArray{1.0, 5.0, 192.5}), false},
        {"centre given as a string", false, setEq("centers_hz", QJsonArray{1.0, "5", 20.0}), false},
        {"gain of 20 dB passes the reader", false, setEq("gains_db", QJsonArray{20.0, -30.0, 0.0}), true},
        {"infinite gain", false, setEq("gains_db", QJsonArray{inf, 0.0, 0.0}), false},
        {"Q at both limits", false, setEq("band_q", QJsonArray{0.2, 8.0, 1.0}), true},
        {"Q below 0.2", false, setEq("band_q", QJsonArray{0.19, 1.0, 1.0}), false},
        {"Q above 8", false, setEq("band_q", QJsonArray{0.707, 8.01, 1.0}), false},
        {"auto with a Peak band", true, setEq("band_types", QJsonArray{"split", "peak", "split", "split"}), false},
        {"auto with Q 0.71", true, setEq("band_q", QJsonArray{0.707, 0.71, 0.707, 0.707}), false},
        {"auto with the log layout while linear spacing is asked", true,
         [](QJsonObject& d) {
             // The document still says "log_spacing": false, so centres that suit the other
             // spacing must be refused, not taken as a hint to switch.
             QJsonArray centres;
             for (double c : defaultEqBandCenters(4, 0.5, 48.0, false))
                 centres.append(c);
             setEq("centers_hz", centres)(d);
         },
         false},
        {"auto with a centre 1e-9 Hz off the layout", true,
         [](QJsonObject& d) {
             QJsonArray centres = d.value("eq").toObject().value("centers_hz").toArray();
             // For a centre of up to 48 Hz, 1e-9 is a relative shift of at least 2e-11. That is
             // far more than the 2^-50 (about 9e-16) which a later test expects to pass.
             centres[1] = centres[1].toDouble() + 1e-9;
             setEq("centers_hz", centres)(d);
         },
         false},
    };
    for (const DocumentCase& c : cases) {
        // The document is built again for each row, so changes do not add up from one row to the
        // next.
        QJsonObject document = c.autoMode ? autoDocument() : presettest::validEqDocument();
        c.change(document);
        EXPECT_EQ(parseEqPresetJson(document).has_value(), c.valid) << c.name;
    }
}

TEST(EqPresetStateTest, NumbersWrittenWithAFractionReadAsWholeNumbers)
{
    // Goes through Qt's parser as text, since the point is how 1.0 and 2.0 are written. A fraction
    // of zero is accepted where the table above refuses 3.5. The two centres also sit exactly on
    // the outer limits, 0.5 and 192 Hz, which are allowed.
    const QByteArray text = R"({"schema_version": 1.0, "sim_id": 1, "label": " Two ",
        "eq": {"bands": 2.0, "log_spacing": false, "cut_max_freq": false, "topology_mode": "custom",
               "centers_hz": [0.5, 192], "gains_db": [0, 0], "band_types": ["split", "split"],
               "band_q": [0.707, 0.707]}})";
    const std::optional<EqPresetState> state = parseEqPresetJson(QJsonDocument::fromJson(text).object());
    ASSERT_TRUE(state.has_value());
    EXPECT_EQ(state->bandCount, 2);
    EXPECT_EQ(state->topologyMode, 1);
    EXPECT_EQ(state->centersHz, (QList<double>{0.5, 192.0}));
    // presetLabel works on the document, not on the state, and trims the blanks around the name.
    EXPECT_EQ(presetLabel(QJsonDocument::fromJson(text).object()), "Two");
}

TEST(EqPresetStateTest, AutoCentresWithinToleranceComeBackAsTheExactLayout)
{
    const QList<double> layout = defaultEqBandCenters(4, 0.5, 48.0, true);
    // The factor exceeds 1 by 2^-50, four times the spacing of doubles just above 1. The products
    // therefore differ from the layout by a few last digits only, as rounding in another
    // calculation might do.
    QJsonArray nudged;
    for (double c : layout)
        nudged.append(c * (1.0 + std::ldexp(1.0, -50)));
    QJsonObject document = autoDocument();
    setEq("centers_hz", nudged)(document);
    // Guards the test itself: had the nudge been rounded away, the exact comparison below would
    // prove nothing.
    ASSERT_NE(nudged[3].toDouble(), layout[3]);

    const std::optional<EqPresetState> state = parseEqPresetJson(document);
    ASSERT_TRUE(state.has_value());
    EXPECT_EQ(state->centersHz, layout); // exactly, not within tolerance
    EXPECT_EQ(state->topologyMode, 0);
    EXPECT_FALSE(state->logSpacing);
    EXPECT_TRUE(state->cutMaxFreq);
    EXPECT_EQ(state->bandTypes, (QList<uint8_t>{0, 0, 0, 0}));
    // The gain of 20 dB comes back unclamped, as bounding is left to clampEqPresetState.
    EXPECT_EQ(state->gainsDb, (QList<double>{1.0, 0.0, -1.0, 20.0}));
}

TEST(EqPresetStateTest, ClampBoundsGainsAndQButNeverMovesCentres)
{
    EqPresetState state;
    state.bandCount = 4;
    state.topologyMode = 1;
    state.centersHz = {1.0, 5.0, 20.0, 150.0};
    // Expected results in order: 20 is cut to 14, -30 is raised to -12, NaN becomes the neutral 0,
    // and 3 stays.
    state.gainsDb = {20.0, -30.0, std::nan(""), 3.0};
    state.bandTypes = {0, 1, 1, 0};
    // NaN becomes the default 0.707, 10 is cut to 8, 0.1 is raised to 0.2, and 1.5 stays.
    state.bandQ = {std::nan(""), 10.0, 0.1, 1.5};

    const std::optional<EqPresetState> clamped = clampEqPresetState(state);
    ASSERT_TRUE(clamped.has_value());
    EXPECT_EQ(clamped->gainsDb, (QList<double>{14.0, -12.0, 0.0, 3.0}));
    EXPECT_EQ(clamped->bandQ, (QList<double>{0.707, 8.0, 0.2, 1.5}));
    EXPECT_EQ(clamped->centersHz, state.centersHz);

    state.topologyMode = 0; // 150 Hz lies above the automatic range
    EXPECT_FALSE(clampEqPresetState(state).has_value());
    state.topologyMode = 1;
    // Back in custom mode, so the range of the automatic layout no longer matters. The centres
    // ascend, but 5 and 5.05 are too close together, and the state is refused because a centre is
    // not shifted to make room.
    state.centersHz = {1.0, 5.0, 5.05, 20.0};
    EXPECT_FALSE(clampEqPresetState(state).has_value());
    // Unlike a gain or a Q, a NaN centre has no substitute value, so the whole state is refused.
    state.centersHz = {1.0, std::nan(""), 6.0, 20.0};
    EXPECT_FALSE(clampEqPresetState(state).has_value());
}

TEST(EqPresetStateTest, NameTables)
{
    const char* names[] = {"split", "peak", "low_shelf", "high_shelf", "low_pass", "high_pass", "notch"};
    // The position in the array is the number stored in EqPresetState::bandTypes. Both directions
    // are checked, so reordering one table alone fails here.
    for (uint8_t type = 0; type < 7; ++type) {
        EXPECT_EQ(eqBandTypeName(type), names[type]);
        EXPECT_EQ(parseEqBandType(names[type]), type);
    }
    // A number outside the table is still given a name, the one of type 0.
    EXPECT_EQ(eqBandTypeName(9), "split");
    EXPECT_EQ(parseEqBandType(" LowPass"), uint8_t{4});
    EXPECT_EQ(parseEqBandType("HIGHPASS"), uint8_t{5});
    // Blanks are trimmed at the ends only; one inside the word makes it unknown.
    EXPECT_FALSE(parseEqBandType("low pass").has_value());

    EXPECT_EQ(eqTopologyModeName(0), "auto");
    EXPECT_EQ(eqTopologyModeName(1), "custom");
    EXPECT_EQ(eqTopologyModeName(5), "custom");
    EXPECT_EQ(parseEqTopologyMode(QJsonValue(" AUTO ")), 0);
    // The number 0 stands for auto in the state, but a document has to spell the mode as a string.
    EXPECT_FALSE(parseEqTopologyMode(QJsonValue(0)).has_value());
    EXPECT_FALSE(parseEqTopologyMode(QJsonValue("automatic")).has_value());
}

TEST(EqPresetStateTest, EqualityIsWithinToleranceAndNeverForNonFiniteValues)
{
    const EqPresetState state = *parseEqPresetJson(presettest::validEqDocument());
    EqPresetState other = state;
    other.centersHz[2] *= 1.0 + std::ldexp(1.0, -50);
    EXPECT_TRUE(state == other);
    // A relative change of 1e-12 is about a thousand times the one accepted above and counts as a
    // difference.
    other.centersHz[2] *= 1.0 + 1e-12;
    EXPECT_FALSE(state == other);

    other = state;
    other.bandTypes[1] = 2;
    EXPECT_FALSE(state == other);
    other = state;
    // Lists of different length make the states unequal, even though the leading elements agree.
    other.gainsDb.append(0.0);
    EXPECT_FALSE(state == other);
    other = state;
    other.bandQ[0] = std::nan("");
    // A state holding NaN is not even equal to itself, so code that looks for changes by comparing
    // will see one there.
    EXPECT_FALSE(other == other);
}

} // namespace
