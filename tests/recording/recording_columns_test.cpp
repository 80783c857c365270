// The telemetry columns against the format's own list: names in order, kinds, and offsets that
// cover the recorded telemetry block byte for byte.

#include "recording/recording_columns.h"

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <string_view>

namespace vantorel::recording {
namespace {

// The format's list of telemetry columns, in the order a header is checked in.
constexpr std::array<std::string_view, 377> kFormatColumns{
    "info.mID", "info.mDeltaTime", "info.mElapsedTime", "info.mLapNumber", "info.mLapStartET", "info.mVehicleName",
    "info.mTrackName", "info.mPos.x", "info.mPos.y", "info.mPos.z", "info.mLocalVel.x", "info.mLocalVel.y",
    "info.mLocalVel.z", "info.mLocalAccel.x", "info.mLocalAccel.y", "info.mLocalAccel.z", "info.mOri[0].x",
    "info.mOri[0].y", "info.mOri[0].z", "info.mOri[1].x", "info.mOri[1].y", "info.mOri[1].z", "info.mOri[2].x",
    "info.mOri[2].y", "info.mOri[2].z", "info.mLocalRot.x", "info.mLocalRot.y", "info.mLocalRot.z",
    "info.mLocalRotAccel.x", "info.mLocalRotAccel.y", "info.mLocalRotAccel.z", "info.mGear", "info.mEngineRPM",
    "info.mEngineWaterTemp", "info.mEngineOilTemp", "info.mClutchRPM", "info.mUnfilteredThrottle",
    "info.mUnfilteredBrake", "info.mUnfilteredSteering", "info.mUnfilteredClutch", "info.mFilteredThrottle",
    "info.mFilteredBrake", "info.mFilteredSteering", "info.mFilteredClutch", "info.mSteeringShaftTorque",
    "info.mFront3rdDeflection", "info.mRear3rdDeflection", "info.mFrontWingHeight", "info.mFrontRideHeight",
    "info.mRearRideHeight", "info.mDrag", "info.mFrontDownforce", "info.mRearDownforce", "info.mFuel",
    "info.mEngineMaxRPM", "info.mScheduledStops", "info.mOverheating", "info.mDetached", "info.mHeadlights",
    "info.mDentSeverity[0]", "info.mDentSeverity[1]", "info.mDentSeverity[2]", "info.mDentSeverity[3]",
    "info.mDentSeverity[4]", "info.mDentSeverity[5]", "info.mDentSeverity[6]", "info.mDentSeverity[7]",
    "info.mLastImpactET", "info.mLastImpactMagnitude", "info.mLastImpactPos.x", "info.mLastImpactPos.y",
    "info.mLastImpactPos.z", "info.mEngineTorque", "info.mCurrentSector", "info.mSpeedLimiter", "info.mMaxGears",
    "info.mFrontTireCompoundIndex", "info.mRearTireCompoundIndex", "info.mFuelCapacity",
    "info.mFrontFlapActivated", "info.mRearFlapActivated", "info.mRearFlapLegalStatus", "info.mIgnitionStarter",
    "info.mFrontTireCompoundName", "info.mRearTireCompoundName", "info.mSpeedLimiterAvailable",
    "info.mAntiStallActivated", "info.mUnused[0]", "info.mUnused[1]", "info.mVisualSteeringWheelRange",
    "info.mRearBrakeBias", "info.mTurboBoostPressure", "info.mPhysicsToGraphicsOffset[0]",
    "info.mPhysicsToGraphicsOffset[1]", "info.mPhysicsToGraphicsOffset[2]", "info.mPhysicalSteeringWheelRange",
    "info.mDeltaBest", "info.mBatteryChargeFraction", "info.mElectricBoostMotorTorque",
    "info.mElectricBoostMotorRPM", "info.mElectricBoostMotorTemperature", "info.mElectricBoostWaterTemperature",
    "info.mElectricBoostMotorState", "info.mLapInvalidated", "info.mABSActive", "info.mTCActive",
    "info.mSpeedLimiterActive", "info.mWiperState", "info.mTC", "info.mTCMax", "info.mTCSlip", "info.mTCSlipMax",
    "info.mTCCut", "info.mTCCutMax", "info.mABS", "info.mABSMax", "info.mMotorMap", "info.mMotorMapMax",
    "info.mMigration", "info.mMigrationMax", "info.mFrontAntiSway", "info.mFrontAntiSwayMax", "info.mRearAntiSway",
    "info.mRearAntiSwayMax", "info.mLiftAndCoastProgress", "info.mTrackLimitsSteps", "info.mRegen", "info.mSoC",
    "info.mVirtualEnergy", "info.mTimeGapCarAhead", "info.mTimeGapCarBehind", "info.mTimeGapPlaceAhead",
    "info.mTimeGapPlaceBehind", "info.mVehicleModel", "info.mVehicleClass", "info.mVehicleChampionship",
    "info.mExpansion[0]", "info.mExpansion[1]", "info.mExpansion[2]", "info.mExpansion[3]", "info.mExpansion[4]",
    "info.mExpansion[5]", "info.mExpansion[6]", "info.mExpansion[7]", "info.mExpansion[8]", "info.mExpansion[9]",
    "info.mExpansion[10]", "info.mExpansion[11]", "info.mExpansion[12]", "info.mExpansion[13]",
    "info.mExpansion[14]", "info.mExpansion[15]", "info.mExpansion[16]", "info.mExpansion[17]",
    "info.mExpansion[18]", "info.mExpansion[19]", "info.mWheel[0].mSuspensionDeflection",
    "info.mWheel[0].mRideHeight", "info.mWheel[0].mSuspForce", "info.mWheel[0].mBrakeTemp",
    "info.mWheel[0].mBrakePressure", "info.mWheel[0].mRotation", "info.mWheel[0].mLateralPatchVel",
    "info.mWheel[0].mLongitudinalPatchVel", "info.mWheel[0].mLateralGroundVel",
    "info.mWheel[0].mLongitudinalGroundVel", "info.mWheel[0].mCamber", "info.mWheel[0].mLateralForce",
    "info.mWheel[0].mLongitudinalForce", "info.mWheel[0].mTireLoad", "info.mWheel[0].mGripFract",
    "info.mWheel[0].mPressure", "info.mWheel[0].mTemperature[0]", "info.mWheel[0].mTemperature[1]",
    "info.mWheel[0].mTemperature[2]", "info.mWheel[0].mWear", "info.mWheel[0].mTerrainName",
    "info.mWheel[0].mSurfaceType", "info.mWheel[0].mFlat", "info.mWheel[0].mDetached",
    "info.mWheel[0].mStaticUndeflectedRadius", "info.mWheel[0].mVerticalTireDeflection",
    "info.mWheel[0].mWheelYLocation", "info.mWheel[0].mToe", "info.mWheel[0].mTireCarcassTemperature",
    "info.mWheel[0].mTireInnerLayerTemperature[0]", "info.mWheel[0].mTireInnerLayerTemperature[1]",
    "info.mWheel[0].mTireInnerLayerTemperature[2]", "info.mWheel[0].mOptimalTemp", "info.mWheel[0].mCompoundIndex",
    "info.mWheel[0].mCompoundType", "info.mWheel[0].mExpansion[0]", "info.mWheel[0].mExpansion[1]",
    "info.mWheel[0].mExpansion[2]", "info.mWheel[0].mExpansion[3]", "info.mWheel[0].mExpansion[4]",
    "info.mWheel[0].mExpansion[5]", "info.mWheel[0].mExpansion[6]", "info.mWheel[0].mExpansion[7]",
    "info.mWheel[0].mExpansion[8]", "info.mWheel[0].mExpansion[9]", "info.mWheel[0].mExpansion[10]",
    "info.mWheel[0].mExpansion[11]", "info.mWheel[0].mExpansion[12]", "info.mWheel[0].mExpansion[13]",
    "info.mWheel[0].mExpansion[14]", "info.mWheel[0].mExpansion[15]", "info.mWheel[0].mExpansion[16]",
    "info.mWheel[0].mExpansion[17]", "info.mWheel[1].mSuspensionDeflection", "info.mWheel[1].mRideHeight",
    "info.mWheel[1].mSuspForce", "info.mWheel[1].mBrakeTemp", "info.mWheel[1].mBrakePressure",
    "info.mWheel[1].mRotation", "info.mWheel[1].mLateralPatchVel", "info.mWheel[1].mLongitudinalPatchVel",
    "info.mWheel[1].mLateralGroundVel", "info.mWheel[1].mLongitudinalGroundVel", "info.mWheel[1].mCamber",
    "info.mWheel[1].mLateralForce", "info.mWheel[1].mLongitudinalForce", "info.mWheel[1].mTireLoad",
    "info.mWheel[1].mGripFract", "info.mWheel[1].mPressure", "info.mWheel[1].mTemperature[0]",
    "info.mWheel[1].mTemperature[1]", "info.mWheel[1].mTemperature[2]", "info.mWheel[1].mWear",
    "info.mWheel[1].mTerrainName", "info.mWheel[1].mSurfaceType", "info.mWheel[1].mFlat",
    "info.mWheel[1].mDetached", "info.mWheel[1].mStaticUndeflectedRadius",
    "info.mWheel[1].mVerticalTireDeflection", "info.mWheel[1].mWheelYLocation", "info.mWheel[1].mToe",
    "info.mWheel[1].mTireCarcassTemperature", "info.mWheel[1].mTireInnerLayerTemperature[0]",
    "info.mWheel[1].mTireInnerLayerTemperature[1]", "info.mWheel[1].mTireInnerLayerTemperature[2]",
    "info.mWheel[1].mOptimalTemp", "info.mWheel[1].mCompoundIndex", "info.mWheel[1].mCompoundType",
    "info.mWheel[1].mExpansion[0]", "info.mWheel[1].mExpansion[1]", "info.mWheel[1].mExpansion[2]",
    "info.mWheel[1].mExpansion[3]", "info.mWheel[1].mExpansion[4]", "info.mWheel[1].mExpansion[5]",
    "info.mWheel[1].mExpansion[6]", "info.mWheel[1].mExpansion[7]", "info.mWheel[1].mExpansion[8]",
    "info.mWheel[1].mExpansion[9]", "info.mWheel[1].mExpansion[10]", "info.mWheel[1].mExpansion[11]",
    "info.mWheel[1].mExpansion[12]", "info.mWheel[1].mExpansion[13]", "info.mWheel[1].mExpansion[14]",
    "info.mWheel[1].mExpansion[15]", "info.mWheel[1].mExpansion[16]", "info.mWheel[1].mExpansion[17]",
    "info.mWheel[2].mSuspensionDeflection", "info.mWheel[2].mRideHeight", "info.mWheel[2].mSuspForce",
    "info.mWheel[2].mBrakeTemp", "info.mWheel[2].mBrakePressure", "info.mWheel[2].mRotation",
    "info.mWheel[2].mLateralPatchVel", "info.mWheel[2].mLongitudinalPatchVel", "info.mWheel[2].mLateralGroundVel",
    "info.mWheel[2].mLongitudinalGroundVel", "info.mWheel[2].mCamber", "info.mWheel[2].mLateralForce",
    "info.mWheel[2].mLongitudinalForce", "info.mWheel[2].mTireLoad", "info.mWheel[2].mGripFract",
    "info.mWheel[2].mPressure", "info.mWheel[2].mTemperature[0]", "info.mWheel[2].mTemperature[1]",
    "info.mWheel[2].mTemperature[2]", "info.mWheel[2].mWear", "info.mWheel[2].mTerrainName",
    "info.mWheel[2].mSurfaceType", "info.mWheel[2].mFlat", "info.mWheel[2].mDetached",
    "info.mWheel[2].mStaticUndeflectedRadius", "info.mWheel[2].mVerticalTireDeflection",
    "info.mWheel[2].mWheelYLocation", "info.mWheel[2].mToe", "info.mWheel[2].mTireCarcassTemperature",
    "info.mWheel[2].mTireInnerLayerTemperature[0]", "info.mWheel[2].mTireInnerLayerTemperature[1]",
    "info.mWheel[2].mTireInnerLayerTemperature[2]", "info.mWheel[2].mOptimalTemp", "info.mWheel[2].mCompoundIndex",
    "info.mWheel[2].mCompoundType", "info.mWheel[2].mExpansion[0]", "info.mWheel[2].mExpansion[1]",
    "info.mWheel[2].mExpansion[2]", "info.mWheel[2].mExpansion[3]", "info.mWheel[2].mExpansion[4]",
    "info.mWheel[2].mExpansion[5]", "info.mWheel[2].mExpansion[6]", "info.mWheel[2].mExpansion[7]",
    "info.mWheel[2].mExpansion[8]", "info.mWheel[2].mExpansion[9]", "info.mWheel[2].mExpansion[10]",
    "info.mWheel[2].mExpansion[11]", "info.mWheel[2].mExpansion[12]", "info.mWheel[2].mExpansion[13]",
    "info.mWheel[2].mExpansion[14]", "info.mWheel[2].mExpansion[15]", "info.mWheel[2].mExpansion[16]",
    "info.mWheel[2].mExpansion[17]", "info.mWheel[3].mSuspensionDeflection", "info.mWheel[3].mRideHeight",
    "info.mWheel[3].mSuspForce", "info.mWheel[3].mBrakeTemp", "info.mWheel[3].mBrakePressure",
    "info.mWheel[3].mRotation", "info.mWheel[3].mLateralPatchVel", "info.mWheel[3].mLongitudinalPatchVel",
    "info.mWheel[3].mLateralGroundVel", "info.mWheel[3].mLongitudinalGroundVel", "info.mWheel[3].mCamber",
    "info.mWheel[3].mLateralForce", "info.mWheel[3].mLongitudinalForce", "info.mWheel[3].mTireLoad",
    "info.mWheel[3].mGripFract", "info.mWheel[3].mPressure", "info.mWheel[3].mTemperature[0]",
    "info.mWheel[3].mTemperature[1]", "info.mWheel[3].mTemperature[2]", "info.mWheel[3].mWear",
    "info.mWheel[3].mTerrainName", "info.mWheel[3].mSurfaceType", "info.mWheel[3].mFlat",
    "info.mWheel[3].mDetached", "info.mWheel[3].mStaticUndeflectedRadius",
    "info.mWheel[3].mVerticalTireDeflection", "info.mWheel[3].mWheelYLocation", "info.mWheel[3].mToe",
    "info.mWheel[3].mTireCarcassTemperature", "info.mWheel[3].mTireInnerLayerTemperature[0]",
    "info.mWheel[3].mTireInnerLayerTemperature[1]", "info.mWheel[3].mTireInnerLayerTemperature[2]",
    "info.mWheel[3].mOptimalTemp", "info.mWheel[3].mCompoundIndex", "info.mWheel[3].mCompoundType",
    "info.mWheel[3].mExpansion[0]", "info.mWheel[3].mExpansion[1]", "info.mWheel[3].mExpansion[2]",
    "info.mWheel[3].mExpansion[3]", "info.mWheel[3].mExpansion[4]", "info.mWheel[3].mExpansion[5]",
    "info.mWheel[3].mExpansion[6]", "info.mWheel[3].mExpansion[7]", "info.mWheel[3].mExpansion[8]",
    "info.mWheel[3].mExpansion[9]", "info.mWheel[3].mExpansion[10]", "info.mWheel[3].mExpansion[11]",
    "info.mWheel[3].mExpansion[12]", "info.mWheel[3].mExpansion[13]", "info.mWheel[3].mExpansion[14]",
    "info.mWheel[3].mExpansion[15]", "info.mWheel[3].mExpansion[16]", "info.mWheel[3].mExpansion[17]",
    "forwardVector.x", "forwardVector.y", "forwardVector.z", "leftVector.x", "leftVector.y", "leftVector.z",
    "pitch", "roll", "metersPerSec",
};

// Names are compared by position, not as a set: a header is checked in this order, so two swapped
// columns are as wrong as a missing one.
TEST(RecordingColumns, AreTheFormatsListInItsOrder)
{
    const std::span<const RecordingColumn> columns = recordingColumns();
    // ASSERT stops here on a different count, because the loop below indexes kFormatColumns by the
    // position in columns and would run past its end if there were more columns. The 377 names are
    // 156 before the wheels, 4 × 53 = 212 for the wheels and 9 after them.
    ASSERT_EQ(columns.size(), kFormatColumns.size());
    for (std::size_t i = 0; i < columns.size(); ++i)
        EXPECT_EQ(columns[i].name, kFormatColumns[i]) << "column " << i;
    // A second call must hand back the same storage. Callers can then keep the span, or pointers
    // to its columns, as the byName map further down does.
    EXPECT_EQ(recordingColumns().data(), columns.data()) << "built once";
}

// Walks the columns in order and keeps a running end offset. Three things together pin the layout:
// each column starts where the one before ended, each size fits its kind, and the last end equals
// the size of the block. One of them alone would let an error through, for example a wrong size
// balanced by a wrong offset after it.
TEST(RecordingColumns, CoverTheBlockWithoutGapOrOverlapInTheirKinds)
{
    // operator[] makes a missing counter and sets it to 0, so counting needs no setup, and a kind
    // that does not occur reads as 0 in the checks below.
    std::map<RecordingColumnKind, int> kinds;
    // Starts at 0, so the first column has to sit at the very beginning of the block.
    uint32_t next = 0;
    for (const RecordingColumn& column : recordingColumns()) {
        ++kinds[column.kind];
        // An offset above next is a gap, one below it an overlap. mVehicleName starts at 32 and
        // takes 64 bytes, so mTrackName must start at 96. There is no padding, so values need not
        // lie at a multiple of their size: in the first wheel mVerticalTireDeflection starts at
        // 848 + 180 = 1028, which 8 does not divide. Such a value has to be copied out bytewise,
        // not read through a double pointer.
        EXPECT_EQ(column.offset, next) << column.name;
        // The final 4 covers both Float and Int32. A text has no fixed size, so it is compared
        // with itself and the size check cannot fail for it; a wrong text length shows up as a
        // wrong offset of the next column. A new kind of another width would need its own branch
        // here, otherwise it would be held to 4.
        const uint32_t size = column.kind == RecordingColumnKind::Double ? 8
            : column.kind == RecordingColumnKind::UInt8                  ? 1
            : column.kind == RecordingColumnKind::Text                   ? column.size
                                                                         : 4;
        EXPECT_EQ(column.size, size) << column.name;
        // Taken from the column's own offset, not from the running value, so the walk goes on from
        // where a misplaced column claims to lie, and columns shifted along with it are not each
        // reported again.
        next = column.offset + column.size;
    }
    // Catches columns missing at the end, which the loop cannot see. The last one, metersPerSec,
    // starts at 1952 and takes 8 bytes, so the block has 1960.
    EXPECT_EQ(next, kRecordedTelemetryBytes);
    // The counts add up to the 377 names: 182 + 16 + 4 + 166 + 9. They also account for the bytes:
    // 182 × 8 = 1456, 20 four-byte values = 80, 166 single bytes and 258 bytes of text make 1960.
    // Float and Int32 have the same size, so a mix-up between these two leaves all offsets right
    // and is caught in this test only by the counts.
    EXPECT_EQ(kinds[RecordingColumnKind::Double], 182);
    EXPECT_EQ(kinds[RecordingColumnKind::Float], 16);
    EXPECT_EQ(kinds[RecordingColumnKind::Int32], 4);
    EXPECT_EQ(kinds[RecordingColumnKind::UInt8], 166);
    // Two names of 64 bytes, two tire compound names of 18, the vehicle model with 30 and four
    // terrain names of 16 give the 258 bytes of text.
    EXPECT_EQ(kinds[RecordingColumnKind::Text], 9);
}

// Spot checks of absolute positions. The walk above proves that the columns fit together, but two
// neighbours of equal size and kind could trade places in it unnoticed; here names are tied to
// offsets.
TEST(RecordingColumns, PlaceTextsAndWheelsWhereTheGameHasThem)
{
    // The keys are views and the values pointers into the column list, not copies. They stay valid
    // through the test because recordingColumns() returns the same storage on each call. Were a
    // name listed twice, the later column would replace the earlier one.
    std::map<std::string_view, const RecordingColumn*> byName;
    for (const RecordingColumn& column : recordingColumns())
        byName[column.name] = &column;
    struct Expected
    {
        std::string_view name;
        RecordingColumnKind kind;
        uint32_t offset;
        uint32_t size;
    };
    // Wheel offsets are written as sums: 848 bytes come before the first wheel, each wheel takes
    // 260, and the last number is the place inside a wheel. mWheel[3].mTerrainName is 848 + 780 +
    // 160 = 1788. Inside a wheel, 20 doubles fill the first 160 bytes, and the last byte is
    // mExpansion[17] at 259. Four wheels end at 848 + 1040 = 1888, where forwardVector.x begins;
    // eight doubles from there lead to metersPerSec at 1952.
    const Expected cases[] = {
        {"info.mVehicleName", RecordingColumnKind::Text, 32, 64},
        {"info.mFrontTireCompoundName", RecordingColumnKind::Text, 620, 18},
        {"info.mVehicleModel", RecordingColumnKind::Text, 796, 30},
        {"info.mOri[2].z", RecordingColumnKind::Double, 296, 8},
        {"info.mPhysicsToGraphicsOffset[2]", RecordingColumnKind::Float, 688, 4},
        {"info.mWheel[0].mTerrainName", RecordingColumnKind::Text, 848 + 160, 16},
        {"info.mWheel[3].mTerrainName", RecordingColumnKind::Text, 848 + 3 * 260 + 160, 16},
        {"info.mWheel[2].mStaticUndeflectedRadius", RecordingColumnKind::UInt8, 848 + 2 * 260 + 179, 1},
        {"info.mWheel[1].mOptimalTemp", RecordingColumnKind::Float, 848 + 260 + 236, 4},
        {"info.mWheel[3].mExpansion[17]", RecordingColumnKind::UInt8, 848 + 3 * 260 + 259, 1},
        {"forwardVector.x", RecordingColumnKind::Double, 1888, 8},
        {"metersPerSec", RecordingColumnKind::Double, 1952, 8},
    };
    for (const Expected& c : cases) {
        SCOPED_TRACE(c.name);
        // Has to come before the lookups: operator[] on a name the map lacks would insert a null
        // pointer, and the next lines would follow it.
        ASSERT_TRUE(byName.contains(c.name));
        EXPECT_EQ(byName[c.name]->kind, c.kind);
        EXPECT_EQ(byName[c.name]->offset, c.offset);
        EXPECT_EQ(byName[c.name]->size, c.size);
    }
    // Compared as exact text, so any other fingerprint fails here even when names, kinds and
    // offsets all match; a deliberate change of it has to be made in this line too.
    EXPECT_EQ(sdkFingerprint(), "bc15713390f081324c8098299e4ba761a938885fe3f500f82c5f04b85f712a87");
}

} // namespace
} // namespace vantorel::recording
