#pragma once

// The game's telemetry record of one car, byte for byte as the game lays it out in its shared
// memory (4-byte packing, little-endian). The names and meanings are the game's; the program
// copies the player's record whole and reads only a few fields. Text fields are NUL-padded and
// need not end with a NUL: read them with telemetryText().

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace lmu {

#pragma pack(push, 4)

// Three doubles make 24 bytes without padding, so an array of these steps by 24.
struct TelemetryVector
{
    double x;
    double y;
    double z;
};

// One wheel's share of the record, 260 bytes. That is a multiple of 4, so the elements of mWheel
// follow each other without gaps; a field added here would shift every wheel after the first.
struct WheelTelemetry
{
    double mSuspensionDeflection;
    double mRideHeight;
    double mSuspForce;
    double mBrakeTemp;
    double mBrakePressure;
    double mRotation;
    double mLateralPatchVel;
    double mLongitudinalPatchVel;
    double mLateralGroundVel;
    double mLongitudinalGroundVel;
    double mCamber;
    double mLateralForce;
    double mLongitudinalForce;
    double mTireLoad;
    double mGripFract;
    double mPressure;
    double mTemperature[3];
    double mWear;
    // All 16 characters may be text, so a C string function could run on into mSurfaceType.
    char mTerrainName[16];
    // Four single bytes, 176 to 179, after which the next double starts at 180.
    uint8_t mSurfaceType;
    uint8_t mFlat;
    uint8_t mDetached;
    uint8_t mStaticUndeflectedRadius;
    double mVerticalTireDeflection;
    double mWheelYLocation;
    double mToe;
    double mTireCarcassTemperature;
    double mTireInnerLayerTemperature[3];
    // A float among doubles: it takes 236 to 239, and widening it would push the bytes after it
    // out of place.
    float mOptimalTemp;
    uint8_t mCompoundIndex;
    uint8_t mCompoundType;
    // Fills the record to its end: 242 + 18 = 260. A field carved out of it must shorten the array
    // by its own size.
    uint8_t mExpansion[18];
};

// Plain data that can be copied whole with memcpy. Packing lowers its alignment to 4, so a double
// inside may sit off an 8-byte boundary: read members by value rather than through a double
// pointer.
struct VehicleTelemetry
{
    int32_t mID;
    // Follows mID directly at offset 4; with the usual 8-byte alignment of a double it would move
    // to 8 and shift what follows.
    double mDeltaTime;
    double mElapsedTime;
    int32_t mLapNumber;
    double mLapStartET;
    // Two 64-byte texts in a row: 32 to 95 and 96 to 159.
    char mVehicleName[64];
    char mTrackName[64];
    TelemetryVector mPos;
    TelemetryVector mLocalVel;
    TelemetryVector mLocalAccel;
    // Three vectors, 72 bytes, from 232 to 303.
    TelemetryVector mOri[3];
    TelemetryVector mLocalRot;
    TelemetryVector mLocalRotAccel;
    int32_t mGear;
    // A run of 23 doubles starts here and ends with mEngineMaxRPM: 356 + 23 * 8 = 540.
    double mEngineRPM;
    double mEngineWaterTemp;
    double mEngineOilTemp;
    double mClutchRPM;
    double mUnfilteredThrottle;
    double mUnfilteredBrake;
    double mUnfilteredSteering;
    double mUnfilteredClutch;
    double mFilteredThrottle;
    double mFilteredBrake;
    double mFilteredSteering;
    double mFilteredClutch;
    double mSteeringShaftTorque;
    double mFront3rdDeflection;
    double mRear3rdDeflection;
    double mFrontWingHeight;
    double mFrontRideHeight;
    double mRearRideHeight;
    double mDrag;
    double mFrontDownforce;
    double mRearDownforce;
    double mFuel;
    double mEngineMaxRPM;
    // Four single bytes and the eight of mDentSeverity fill 540 to 551, so mLastImpactET starts at
    // 552.
    uint8_t mScheduledStops;
    uint8_t mOverheating;
    uint8_t mDetached;
    uint8_t mHeadlights;
    uint8_t mDentSeverity[8];
    double mLastImpactET;
    double mLastImpactMagnitude;
    TelemetryVector mLastImpactPos;
    double mEngineTorque;
    int32_t mCurrentSector;
    // Four single bytes after the 4-byte mCurrentSector bring the next double to 608.
    uint8_t mSpeedLimiter;
    uint8_t mMaxGears;
    uint8_t mFrontTireCompoundIndex;
    uint8_t mRearTireCompoundIndex;
    double mFuelCapacity;
    uint8_t mFrontFlapActivated;
    uint8_t mRearFlapActivated;
    uint8_t mRearFlapLegalStatus;
    uint8_t mIgnitionStarter;
    // The 18-byte names are no multiple of 4: they run from 620 to 655, and the two flags and
    // mUnused after them complete the step to 660.
    char mFrontTireCompoundName[18];
    char mRearTireCompoundName[18];
    uint8_t mSpeedLimiterAvailable;
    uint8_t mAntiStallActivated;
    // Spells out the two bytes before the float at 660, which the compiler would otherwise insert
    // as silent padding.
    uint8_t mUnused[2];
    float mVisualSteeringWheelRange;
    double mRearBrakeBias;
    double mTurboBoostPressure;
    // Three floats, 680 to 691; the single float after them brings the next double to 696.
    float mPhysicsToGraphicsOffset[3];
    float mPhysicalSteeringWheelRange;
    double mDeltaBest;
    double mBatteryChargeFraction;
    double mElectricBoostMotorTorque;
    double mElectricBoostMotorRPM;
    double mElectricBoostMotorTemperature;
    double mElectricBoostWaterTemperature;
    // From here to mTrackLimitsSteps come 24 one-byte fields, 744 to 767. Swapping two of them
    // changes no size, so only the offset checks would notice.
    uint8_t mElectricBoostMotorState;
    uint8_t mLapInvalidated;
    uint8_t mABSActive;
    uint8_t mTCActive;
    uint8_t mSpeedLimiterActive;
    uint8_t mWiperState;
    uint8_t mTC;
    uint8_t mTCMax;
    uint8_t mTCSlip;
    uint8_t mTCSlipMax;
    uint8_t mTCCut;
    uint8_t mTCCutMax;
    uint8_t mABS;
    uint8_t mABSMax;
    uint8_t mMotorMap;
    uint8_t mMotorMapMax;
    uint8_t mMigration;
    uint8_t mMigrationMax;
    uint8_t mFrontAntiSway;
    uint8_t mFrontAntiSwayMax;
    uint8_t mRearAntiSway;
    uint8_t mRearAntiSwayMax;
    uint8_t mLiftAndCoastProgress;
    uint8_t mTrackLimitsSteps;
    // Seven floats start here and fill 768 to 795.
    float mRegen;
    float mSoC;
    float mVirtualEnergy;
    float mTimeGapCarAhead;
    float mTimeGapCarBehind;
    float mTimeGapPlaceAhead;
    float mTimeGapPlaceBehind;
    // Thirty characters and the two bytes after them make 32, which leads from 796 to 828.
    char mVehicleModel[30];
    uint8_t mVehicleClass;
    uint8_t mVehicleChampionship;
    // Reserves 828 to 847, so that the wheels start at 848.
    uint8_t mExpansion[20];
    // Wheel i starts at 848 + 260 * i, the second one at 1108, and the fourth ends the record at
    // 1888.
    WheelTelemetry mWheel[4];
};

#pragma pack(pop)

// The text of a fixed-size text field: up to its first NUL, or all of it when it has none.
template <std::size_t N>
std::string_view telemetryText(const char (&field)[N])
{
    // N comes from the array type, so the bound always matches the field; a plain char pointer
    // does not compile here.
    std::size_t length = 0;
    // The bound is tested first: a field filled to its last character stops at N instead of
    // reading field[N].
    while (length < N && field[length] != '\0')
        ++length;
    // The view points into the record and copies nothing. It must not outlive the record, changes
    // when the record is overwritten, and has no promised NUL after its end.
    return std::string_view(field, length);
}

// The layout is the game's: every size and offset is pinned.
#define LMU_FIELD_AT(type, field, offset) static_assert(offsetof(type, field) == (offset), #field)

// Offsets show where a field starts but not where the last one ends; the sizes pin the end of each
// struct.
static_assert(sizeof(TelemetryVector) == 24);
static_assert(sizeof(WheelTelemetry) == 260);
static_assert(sizeof(VehicleTelemetry) == 1888);

// Two fields of equal width can trade places without changing sizeof: with mRideHeight and
// mSuspForce swapped the struct still has 260 bytes, but mRideHeight would be at 16.
LMU_FIELD_AT(WheelTelemetry, mSuspensionDeflection, 0);
LMU_FIELD_AT(WheelTelemetry, mRideHeight, 8);
LMU_FIELD_AT(WheelTelemetry, mSuspForce, 16);
LMU_FIELD_AT(WheelTelemetry, mBrakeTemp, 24);
LMU_FIELD_AT(WheelTelemetry, mBrakePressure, 32);
LMU_FIELD_AT(WheelTelemetry, mRotation, 40);
LMU_FIELD_AT(WheelTelemetry, mLateralPatchVel, 48);
LMU_FIELD_AT(WheelTelemetry, mLongitudinalPatchVel, 56);
LMU_FIELD_AT(WheelTelemetry, mLateralGroundVel, 64);
LMU_FIELD_AT(WheelTelemetry, mLongitudinalGroundVel, 72);
LMU_FIELD_AT(WheelTelemetry, mCamber, 80);
LMU_FIELD_AT(WheelTelemetry, mLateralForce, 88);
LMU_FIELD_AT(WheelTelemetry, mLongitudinalForce, 96);
LMU_FIELD_AT(WheelTelemetry, mTireLoad, 104);
LMU_FIELD_AT(WheelTelemetry, mGripFract, 112);
LMU_FIELD_AT(WheelTelemetry, mPressure, 120);
LMU_FIELD_AT(WheelTelemetry, mTemperature, 128);
LMU_FIELD_AT(WheelTelemetry, mWear, 152);
LMU_FIELD_AT(WheelTelemetry, mTerrainName, 160);
LMU_FIELD_AT(WheelTelemetry, mSurfaceType, 176);
LMU_FIELD_AT(WheelTelemetry, mFlat, 177);
LMU_FIELD_AT(WheelTelemetry, mDetached, 178);
LMU_FIELD_AT(WheelTelemetry, mStaticUndeflectedRadius, 179);
// 180 is no multiple of 8, so this check also fails when the 4-byte packing is lost.
LMU_FIELD_AT(WheelTelemetry, mVerticalTireDeflection, 180);
LMU_FIELD_AT(WheelTelemetry, mWheelYLocation, 188);
LMU_FIELD_AT(WheelTelemetry, mToe, 196);
LMU_FIELD_AT(WheelTelemetry, mTireCarcassTemperature, 204);
LMU_FIELD_AT(WheelTelemetry, mTireInnerLayerTemperature, 212);
LMU_FIELD_AT(WheelTelemetry, mOptimalTemp, 236);
LMU_FIELD_AT(WheelTelemetry, mCompoundIndex, 240);
LMU_FIELD_AT(WheelTelemetry, mCompoundType, 241);
LMU_FIELD_AT(WheelTelemetry, mExpansion, 242);

LMU_FIELD_AT(VehicleTelemetry, mID, 0);
// Without the packing this offset would be 8.
LMU_FIELD_AT(VehicleTelemetry, mDeltaTime, 4);
LMU_FIELD_AT(VehicleTelemetry, mElapsedTime, 12);
LMU_FIELD_AT(VehicleTelemetry, mLapNumber, 20);
LMU_FIELD_AT(VehicleTelemetry, mLapStartET, 24);
LMU_FIELD_AT(VehicleTelemetry, mVehicleName, 32);
LMU_FIELD_AT(VehicleTelemetry, mTrackName, 96);
LMU_FIELD_AT(VehicleTelemetry, mPos, 160);
LMU_FIELD_AT(VehicleTelemetry, mLocalVel, 184);
LMU_FIELD_AT(VehicleTelemetry, mLocalAccel, 208);
LMU_FIELD_AT(VehicleTelemetry, mOri, 232);
// Also pins the length of mOri: 232 + 3 * 24 = 304.
LMU_FIELD_AT(VehicleTelemetry, mLocalRot, 304);
LMU_FIELD_AT(VehicleTelemetry, mLocalRotAccel, 328);
LMU_FIELD_AT(VehicleTelemetry, mGear, 352);
LMU_FIELD_AT(VehicleTelemetry, mEngineRPM, 356);
LMU_FIELD_AT(VehicleTelemetry, mEngineWaterTemp, 364);
LMU_FIELD_AT(VehicleTelemetry, mEngineOilTemp, 372);
LMU_FIELD_AT(VehicleTelemetry, mClutchRPM, 380);
LMU_FIELD_AT(VehicleTelemetry, mUnfilteredThrottle, 388);
LMU_FIELD_AT(VehicleTelemetry, mUnfilteredBrake, 396);
LMU_FIELD_AT(VehicleTelemetry, mUnfilteredSteering, 404);
LMU_FIELD_AT(VehicleTelemetry, mUnfilteredClutch, 412);
LMU_FIELD_AT(VehicleTelemetry, mFilteredThrottle, 420);
LMU_FIELD_AT(VehicleTelemetry, mFilteredBrake, 428);
LMU_FIELD_AT(VehicleTelemetry, mFilteredSteering, 436);
LMU_FIELD_AT(VehicleTelemetry, mFilteredClutch, 444);
LMU_FIELD_AT(VehicleTelemetry, mSteeringShaftTorque, 452);
LMU_FIELD_AT(VehicleTelemetry, mFront3rdDeflection, 460);
LMU_FIELD_AT(VehicleTelemetry, mRear3rdDeflection, 468);
LMU_FIELD_AT(VehicleTelemetry, mFrontWingHeight, 476);
LMU_FIELD_AT(VehicleTelemetry, mFrontRideHeight, 484);
LMU_FIELD_AT(VehicleTelemetry, mRearRideHeight, 492);
LMU_FIELD_AT(VehicleTelemetry, mDrag, 500);
LMU_FIELD_AT(VehicleTelemetry, mFrontDownforce, 508);
LMU_FIELD_AT(VehicleTelemetry, mRearDownforce, 516);
LMU_FIELD_AT(VehicleTelemetry, mFuel, 524);
LMU_FIELD_AT(VehicleTelemetry, mEngineMaxRPM, 532);
LMU_FIELD_AT(VehicleTelemetry, mScheduledStops, 540);
LMU_FIELD_AT(VehicleTelemetry, mOverheating, 541);
LMU_FIELD_AT(VehicleTelemetry, mDetached, 542);
LMU_FIELD_AT(VehicleTelemetry, mHeadlights, 543);
LMU_FIELD_AT(VehicleTelemetry, mDentSeverity, 544);
LMU_FIELD_AT(VehicleTelemetry, mLastImpactET, 552);
LMU_FIELD_AT(VehicleTelemetry, mLastImpactMagnitude, 560);
LMU_FIELD_AT(VehicleTelemetry, mLastImpactPos, 568);
LMU_FIELD_AT(VehicleTelemetry, mEngineTorque, 592);
LMU_FIELD_AT(VehicleTelemetry, mCurrentSector, 600);
LMU_FIELD_AT(VehicleTelemetry, mSpeedLimiter, 604);
LMU_FIELD_AT(VehicleTelemetry, mMaxGears, 605);
LMU_FIELD_AT(VehicleTelemetry, mFrontTireCompoundIndex, 606);
LMU_FIELD_AT(VehicleTelemetry, mRearTireCompoundIndex, 607);
LMU_FIELD_AT(VehicleTelemetry, mFuelCapacity, 608);
LMU_FIELD_AT(VehicleTelemetry, mFrontFlapActivated, 616);
LMU_FIELD_AT(VehicleTelemetry, mRearFlapActivated, 617);
LMU_FIELD_AT(VehicleTelemetry, mRearFlapLegalStatus, 618);
LMU_FIELD_AT(VehicleTelemetry, mIgnitionStarter, 619);
LMU_FIELD_AT(VehicleTelemetry, mFrontTireCompoundName, 620);
LMU_FIELD_AT(VehicleTelemetry, mRearTireCompoundName, 638);
LMU_FIELD_AT(VehicleTelemetry, mSpeedLimiterAvailable, 656);
LMU_FIELD_AT(VehicleTelemetry, mAntiStallActivated, 657);
LMU_FIELD_AT(VehicleTelemetry, mUnused, 658);
LMU_FIELD_AT(VehicleTelemetry, mVisualSteeringWheelRange, 660);
LMU_FIELD_AT(VehicleTelemetry, mRearBrakeBias, 664);
LMU_FIELD_AT(VehicleTelemetry, mTurboBoostPressure, 672);
LMU_FIELD_AT(VehicleTelemetry, mPhysicsToGraphicsOffset, 680);
LMU_FIELD_AT(VehicleTelemetry, mPhysicalSteeringWheelRange, 692);
LMU_FIELD_AT(VehicleTelemetry, mDeltaBest, 696);
LMU_FIELD_AT(VehicleTelemetry, mBatteryChargeFraction, 704);
LMU_FIELD_AT(VehicleTelemetry, mElectricBoostMotorTorque, 712);
LMU_FIELD_AT(VehicleTelemetry, mElectricBoostMotorRPM, 720);
LMU_FIELD_AT(VehicleTelemetry, mElectricBoostMotorTemperature, 728);
LMU_FIELD_AT(VehicleTelemetry, mElectricBoostWaterTemperature, 736);
LMU_FIELD_AT(VehicleTelemetry, mElectricBoostMotorState, 744);
LMU_FIELD_AT(VehicleTelemetry, mLapInvalidated, 745);
LMU_FIELD_AT(VehicleTelemetry, mABSActive, 746);
LMU_FIELD_AT(VehicleTelemetry, mTCActive, 747);
LMU_FIELD_AT(VehicleTelemetry, mSpeedLimiterActive, 748);
LMU_FIELD_AT(VehicleTelemetry, mWiperState, 749);
LMU_FIELD_AT(VehicleTelemetry, mTC, 750);
LMU_FIELD_AT(VehicleTelemetry, mTCMax, 751);
LMU_FIELD_AT(VehicleTelemetry, mTCSlip, 752);
LMU_FIELD_AT(VehicleTelemetry, mTCSlipMax, 753);
LMU_FIELD_AT(VehicleTelemetry, mTCCut, 754);
LMU_FIELD_AT(VehicleTelemetry, mTCCutMax, 755);
LMU_FIELD_AT(VehicleTelemetry, mABS, 756);
LMU_FIELD_AT(VehicleTelemetry, mABSMax, 757);
LMU_FIELD_AT(VehicleTelemetry, mMotorMap, 758);
LMU_FIELD_AT(VehicleTelemetry, mMotorMapMax, 759);
LMU_FIELD_AT(VehicleTelemetry, mMigration, 760);
LMU_FIELD_AT(VehicleTelemetry, mMigrationMax, 761);
LMU_FIELD_AT(VehicleTelemetry, mFrontAntiSway, 762);
LMU_FIELD_AT(VehicleTelemetry, mFrontAntiSwayMax, 763);
LMU_FIELD_AT(VehicleTelemetry, mRearAntiSway, 764);
LMU_FIELD_AT(VehicleTelemetry, mRearAntiSwayMax, 765);
LMU_FIELD_AT(VehicleTelemetry, mLiftAndCoastProgress, 766);
LMU_FIELD_AT(VehicleTelemetry, mTrackLimitsSteps, 767);
LMU_FIELD_AT(VehicleTelemetry, mRegen, 768);
LMU_FIELD_AT(VehicleTelemetry, mSoC, 772);
LMU_FIELD_AT(VehicleTelemetry, mVirtualEnergy, 776);
LMU_FIELD_AT(VehicleTelemetry, mTimeGapCarAhead, 780);
LMU_FIELD_AT(VehicleTelemetry, mTimeGapCarBehind, 784);
LMU_FIELD_AT(VehicleTelemetry, mTimeGapPlaceAhead, 788);
LMU_FIELD_AT(VehicleTelemetry, mTimeGapPlaceBehind, 792);
LMU_FIELD_AT(VehicleTelemetry, mVehicleModel, 796);
LMU_FIELD_AT(VehicleTelemetry, mVehicleClass, 826);
LMU_FIELD_AT(VehicleTelemetry, mVehicleChampionship, 827);
LMU_FIELD_AT(VehicleTelemetry, mExpansion, 828);
// Depends on every field before it, so a change of length further up that is not balanced shows
// here too.
LMU_FIELD_AT(VehicleTelemetry, mWheel, 848);

#undef LMU_FIELD_AT

} // namespace lmu
