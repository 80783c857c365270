/*
 * Pins down the byte layout of the game's telemetry records, how their fixed-size text is read,
 * and the texts of the reader's status codes. A shifted field would make the reader take wrong
 * bytes without any error, so offsets are compared with literal numbers.
 */
#include "lmu/game_data_layout.h"
#include "lmu/reader_status.h"
#include "lmu/vehicle_telemetry.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(VehicleTelemetry, TextFieldThatFillsAllItsBytesHasNoTerminatingNul)
{
    lmu::VehicleTelemetry record{};
    std::memset(record.mVehicleName, 'A', sizeof record.mVehicleName);
    EXPECT_EQ(lmu::telemetryText(record.mVehicleName), std::string(64, 'A'));
    // Eleven bytes are "Sarthe", a NUL and "junk"; reading must stop at that first NUL.
    std::memcpy(record.mTrackName, "Sarthe\0junk", 11);
    EXPECT_EQ(lmu::telemetryText(record.mTrackName), "Sarthe");
    EXPECT_EQ(lmu::telemetryText(record.mWheel[3].mTerrainName), "");
}

TEST(VehicleTelemetry, PlayerRecordSitsInTheVehicleArray)
{
    // Record i of the data mapping, its update interval and its first wheel.
    EXPECT_EQ(lmu::vehicleRecordOffset(0), 128468u);
    // Records are 1888 bytes apart, so record 5 starts at 128468 + 9440 = 137908.
    EXPECT_EQ(lmu::vehicleRecordOffset(5), 128468u + 5 * 1888);
    EXPECT_EQ(offsetof(lmu::VehicleTelemetry, mDeltaTime), 4u);
    EXPECT_EQ(offsetof(lmu::VehicleTelemetry, mWheel), 848u);
    // Three wheels take 780 bytes, so one is 260.
    EXPECT_EQ(offsetof(lmu::VehicleTelemetry, mWheel) + 3 * sizeof(lmu::WheelTelemetry), 848u + 780);
}

TEST(ReaderStatus, EveryCodeHasItsTextAndOthersAreUnknown)
{
    EXPECT_STREQ(lmu::readerStatusName(0), "ready");
    EXPECT_STREQ(lmu::readerStatusName(8), "publisher exited");
    EXPECT_STREQ(lmu::readerStatusName(22), "shared memory copy fault");
    EXPECT_STREQ(lmu::readerStatusName(23), "native capture stopped after fatal admission");
    EXPECT_STREQ(lmu::readerStatusName(26), "cannot release LMU capture scheduling");
    EXPECT_STREQ(lmu::readerStatusName(27), "unknown reader error");
    EXPECT_STREQ(lmu::readerStatusName(-1), "unknown reader error");
}

} // namespace
