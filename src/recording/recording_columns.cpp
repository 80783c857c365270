/*
 * Builds the table that ties each telemetry column of a recording to a type, a byte offset and a
 * size in the recorded block. The record's members are listed by hand in column order, and
 * templates derive the rest from each member's declared type, splitting vectors and arrays into
 * single values. The four wheels' style of nested record is handled by a loop that shifts the
 * offsets, and the derived values follow directly after the record. The table is built on first
 * use and then shared by every caller.
 */
#include "recording/recording_columns.h"

#include <cstddef>
#include <type_traits>
#include <vector>

#include "lmu/vehicle_telemetry.h"

namespace vantorel::recording {
namespace {

// Expands one field of the record into its columns by its type: a vector into .x .y .z, an array
// into [i] elements, a text field into one text column, a number into one column of its kind.
class ColumnBuilder
{
public:
    // Keeps a reference to the caller's list, which has to outlive the builder.
    explicit ColumnBuilder(std::vector<RecordingColumn>& columns)
        : columns_(columns)
    {
    }

    // Picks the branch at compile time from T and calls itself for the parts of a vector or an
    // array until a single value or a text is left. The name grows with each level and the offset
    // moves along with it, so a part's column always points at its own bytes.
    template <typename T>
    void field(const std::string& name, std::size_t offset)
    {
        if constexpr (std::is_same_v<T, lmu::TelemetryVector>) {
            field<double>(name + ".x", offset + offsetof(lmu::TelemetryVector, x));
            field<double>(name + ".y", offset + offsetof(lmu::TelemetryVector, y));
            field<double>(name + ".z", offset + offsetof(lmu::TelemetryVector, z));
        } else if constexpr (std::is_array_v<T> && std::is_same_v<std::remove_extent_t<T>, char>) {
            // Comes before the general array case, or a text would be split into single char
            // elements, a type the last branch rejects. Arrays of uint8_t are a different type and
            // do become one column per byte.
            add(name, RecordingColumnKind::Text, offset, sizeof(T));
        } else if constexpr (std::is_array_v<T>) {
            using Element = std::remove_extent_t<T>;
            // For an array of vectors named "a" the columns run a[0].x, a[0].y, a[0].z, a[1].x and
            // so on, with element 1 starting sizeof(Element) bytes after element 0.
            for (std::size_t i = 0; i < std::extent_v<T>; ++i)
                field<Element>(name + "[" + std::to_string(i) + "]", offset + i * sizeof(Element));
        } else if constexpr (std::is_same_v<T, double>) {
            add(name, RecordingColumnKind::Double, offset, sizeof(T));
        } else if constexpr (std::is_same_v<T, float>) {
            add(name, RecordingColumnKind::Float, offset, sizeof(T));
        } else if constexpr (std::is_same_v<T, int32_t>) {
            add(name, RecordingColumnKind::Int32, offset, sizeof(T));
        } else {
            // Depends on T, so it fires only when this branch is instantiated: a member of another
            // type, such as bool, stops the build instead of getting a column of the wrong kind.
            static_assert(std::is_same_v<T, uint8_t>, "a field type the recording format does not know");
            add(name, RecordingColumnKind::UInt8, offset, sizeof(T));
        }
    }

private:
    // Appends in call order, and that order is the canonical one the CSV reader counts its column
    // indices in.
    void add(const std::string& name, RecordingColumnKind kind, std::size_t offset, std::size_t size)
    {
        columns_.push_back({name, kind, static_cast<uint32_t>(offset), static_cast<uint32_t>(size)});
    }

    std::vector<RecordingColumn>& columns_;
};

// The order of the lines below is the column order, not necessarily the order in memory, because
// each line takes its own offset. A member left out of the list gets no column, and its bytes are
// not filled from a recording.
std::vector<RecordingColumn> buildColumns()
{
    std::vector<RecordingColumn> columns;
    // The expected total, reserved so that the list need not reallocate while it grows; it does
    // not limit the count.
    columns.reserve(377);
    ColumnBuilder b(columns);

// One token supplies the column name, the type and the offset, so the three cannot drift apart.
// VEHICLE_FIELD(mGear) registers "info.mGear" with the declared type and offset of mGear.
#define VEHICLE_FIELD(f) b.field<decltype(lmu::VehicleTelemetry::f)>("info." #f, offsetof(lmu::VehicleTelemetry, f))
    VEHICLE_FIELD(mID);
    VEHICLE_FIELD(mDeltaTime);
    VEHICLE_FIELD(mElapsedTime);
    VEHICLE_FIELD(mLapNumber);
    VEHICLE_FIELD(mLapStartET);
    VEHICLE_FIELD(mVehicleName);
    VEHICLE_FIELD(mTrackName);
    VEHICLE_FIELD(mPos);
    VEHICLE_FIELD(mLocalVel);
    VEHICLE_FIELD(mLocalAccel);
    VEHICLE_FIELD(mOri);
    VEHICLE_FIELD(mLocalRot);
    VEHICLE_FIELD(mLocalRotAccel);
    VEHICLE_FIELD(mGear);
    VEHICLE_FIELD(mEngineRPM);
    VEHICLE_FIELD(mEngineWaterTemp);
    VEHICLE_FIELD(mEngineOilTemp);
    VEHICLE_FIELD(mClutchRPM);
    VEHICLE_FIELD(mUnfilteredThrottle);
    VEHICLE_FIELD(mUnfilteredBrake);
    VEHICLE_FIELD(mUnfilteredSteering);
    VEHICLE_FIELD(mUnfilteredClutch);
    VEHICLE_FIELD(mFilteredThrottle);
    VEHICLE_FIELD(mFilteredBrake);
    VEHICLE_FIELD(mFilteredSteering);
    VEHICLE_FIELD(mFilteredClutch);
    VEHICLE_FIELD(mSteeringShaftTorque);
    VEHICLE_FIELD(mFront3rdDeflection);
    VEHICLE_FIELD(mRear3rdDeflection);
    VEHICLE_FIELD(mFrontWingHeight);
    VEHICLE_FIELD(mFrontRideHeight);
    VEHICLE_FIELD(mRearRideHeight);
    VEHICLE_FIELD(mDrag);
    VEHICLE_FIELD(mFrontDownforce);
    VEHICLE_FIELD(mRearDownforce);
    VEHICLE_FIELD(mFuel);
    VEHICLE_FIELD(mEngineMaxRPM);
    VEHICLE_FIELD(mScheduledStops);
    VEHICLE_FIELD(mOverheating);
    VEHICLE_FIELD(mDetached);
    VEHICLE_FIELD(mHeadlights);
    VEHICLE_FIELD(mDentSeverity);
    VEHICLE_FIELD(mLastImpactET);
    VEHICLE_FIELD(mLastImpactMagnitude);
    VEHICLE_FIELD(mLastImpactPos);
    VEHICLE_FIELD(mEngineTorque);
    VEHICLE_FIELD(mCurrentSector);
    VEHICLE_FIELD(mSpeedLimiter);
    VEHICLE_FIELD(mMaxGears);
    VEHICLE_FIELD(mFrontTireCompoundIndex);
    VEHICLE_FIELD(mRearTireCompoundIndex);
    VEHICLE_FIELD(mFuelCapacity);
    VEHICLE_FIELD(mFrontFlapActivated);
    VEHICLE_FIELD(mRearFlapActivated);
    VEHICLE_FIELD(mRearFlapLegalStatus);
    VEHICLE_FIELD(mIgnitionStarter);
    VEHICLE_FIELD(mFrontTireCompoundName);
    VEHICLE_FIELD(mRearTireCompoundName);
    VEHICLE_FIELD(mSpeedLimiterAvailable);
    VEHICLE_FIELD(mAntiStallActivated);
    VEHICLE_FIELD(mUnused);
    VEHICLE_FIELD(mVisualSteeringWheelRange);
    VEHICLE_FIELD(mRearBrakeBias);
    VEHICLE_FIELD(mTurboBoostPressure);
    VEHICLE_FIELD(mPhysicsToGraphicsOffset);
    VEHICLE_FIELD(mPhysicalSteeringWheelRange);
    VEHICLE_FIELD(mDeltaBest);
    VEHICLE_FIELD(mBatteryChargeFraction);
    VEHICLE_FIELD(mElectricBoostMotorTorque);
    VEHICLE_FIELD(mElectricBoostMotorRPM);
    VEHICLE_FIELD(mElectricBoostMotorTemperature);
    VEHICLE_FIELD(mElectricBoostWaterTemperature);
    VEHICLE_FIELD(mElectricBoostMotorState);
    VEHICLE_FIELD(mLapInvalidated);
    VEHICLE_FIELD(mABSActive);
    VEHICLE_FIELD(mTCActive);
    VEHICLE_FIELD(mSpeedLimiterActive);
    VEHICLE_FIELD(mWiperState);
    VEHICLE_FIELD(mTC);
    VEHICLE_FIELD(mTCMax);
    VEHICLE_FIELD(mTCSlip);
    VEHICLE_FIELD(mTCSlipMax);
    VEHICLE_FIELD(mTCCut);
    VEHICLE_FIELD(mTCCutMax);
    VEHICLE_FIELD(mABS);
    VEHICLE_FIELD(mABSMax);
    VEHICLE_FIELD(mMotorMap);
    VEHICLE_FIELD(mMotorMapMax);
    VEHICLE_FIELD(mMigration);
    VEHICLE_FIELD(mMigrationMax);
    VEHICLE_FIELD(mFrontAntiSway);
    VEHICLE_FIELD(mFrontAntiSwayMax);
    VEHICLE_FIELD(mRearAntiSway);
    VEHICLE_FIELD(mRearAntiSwayMax);
    VEHICLE_FIELD(mLiftAndCoastProgress);
    VEHICLE_FIELD(mTrackLimitsSteps);
    VEHICLE_FIELD(mRegen);
    VEHICLE_FIELD(mSoC);
    VEHICLE_FIELD(mVirtualEnergy);
    VEHICLE_FIELD(mTimeGapCarAhead);
    VEHICLE_FIELD(mTimeGapCarBehind);
    VEHICLE_FIELD(mTimeGapPlaceAhead);
    VEHICLE_FIELD(mTimeGapPlaceBehind);
    VEHICLE_FIELD(mVehicleModel);
    VEHICLE_FIELD(mVehicleClass);
    VEHICLE_FIELD(mVehicleChampionship);
    VEHICLE_FIELD(mExpansion);
#undef VEHICLE_FIELD

    // The wheel count comes from the declared array, so the loop follows its extent. For wheel 1
    // the names begin with "info.mWheel[1]." and the offsets with the start of mWheel plus one
    // whole wheel record.
    for (std::size_t i = 0; i < std::extent_v<decltype(lmu::VehicleTelemetry::mWheel)>; ++i) {
        const std::string prefix = "info.mWheel[" + std::to_string(i) + "].";
        const std::size_t wheel = offsetof(lmu::VehicleTelemetry, mWheel) + i * sizeof(lmu::WheelTelemetry);
// Adds the member's offset inside a wheel record to that wheel's start, giving an offset from the
// start of the vehicle record like the other columns have.
#define WHEEL_FIELD(f) b.field<decltype(lmu::WheelTelemetry::f)>(prefix + #f, wheel + offsetof(lmu::WheelTelemetry, f))
        WHEEL_FIELD(mSuspensionDeflection);
        WHEEL_FIELD(mRideHeight);
        WHEEL_FIELD(mSuspForce);
        WHEEL_FIELD(mBrakeTemp);
        WHEEL_FIELD(mBrakePressure);
        WHEEL_FIELD(mRotation);
        WHEEL_FIELD(mLateralPatchVel);
        WHEEL_FIELD(mLongitudinalPatchVel);
        WHEEL_FIELD(mLateralGroundVel);
        WHEEL_FIELD(mLongitudinalGroundVel);
        WHEEL_FIELD(mCamber);
        WHEEL_FIELD(mLateralForce);
        WHEEL_FIELD(mLongitudinalForce);
        WHEEL_FIELD(mTireLoad);
        WHEEL_FIELD(mGripFract);
        WHEEL_FIELD(mPressure);
        WHEEL_FIELD(mTemperature);
        WHEEL_FIELD(mWear);
        WHEEL_FIELD(mTerrainName);
        WHEEL_FIELD(mSurfaceType);
        WHEEL_FIELD(mFlat);
        WHEEL_FIELD(mDetached);
        WHEEL_FIELD(mStaticUndeflectedRadius);
        WHEEL_FIELD(mVerticalTireDeflection);
        WHEEL_FIELD(mWheelYLocation);
        WHEEL_FIELD(mToe);
        WHEEL_FIELD(mTireCarcassTemperature);
        WHEEL_FIELD(mTireInnerLayerTemperature);
        WHEEL_FIELD(mOptimalTemp);
        WHEEL_FIELD(mCompoundIndex);
        WHEEL_FIELD(mCompoundType);
        WHEEL_FIELD(mExpansion);
#undef WHEEL_FIELD
    }

    // What the recorder derives from each update, after the record.
    std::size_t derived = sizeof(lmu::VehicleTelemetry);
    // These values have no member in the game's record, so their offsets are counted on from its
    // end. The CSV reader asserts the same layout on its own struct: the vectors at 1888 and 1912,
    // each 24 bytes long.
    for (const char* name : {"forwardVector", "leftVector"}) {
        b.field<lmu::TelemetryVector>(name, derived);
        derived += sizeof(lmu::TelemetryVector);
    }
    // Continues at 1936 with three doubles of 8 bytes, ending at 1960, the size of the recorded
    // block. The names have to stay in the order of the members they are read into.
    for (const char* name : {"pitch", "roll", "metersPerSec"}) {
        b.field<double>(name, derived);
        derived += sizeof(double);
    }
    return columns;
}

} // namespace

std::span<const RecordingColumn> recordingColumns()
{
    // A local static is initialised once even when several threads arrive together, and lives
    // until the program ends, so the returned span stays valid between calls.
    static const std::vector<RecordingColumn> columns = buildColumns();
    return columns;
}

// A string literal, so the view does not expire. It has the 64 hexadecimal digits the CSV reader
// demands of a file's "#sdk_sha256" line; the reader checks that form but does not compare the two
// values.
std::string_view sdkFingerprint()
{
    return "bc15713390f081324c8098299e4ba761a938885fe3f500f82c5f04b85f712a87";
}

} // namespace vantorel::recording
