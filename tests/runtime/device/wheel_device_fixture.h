/*
 * Connects a real device object to two process-wide singletons, the virtual wheel system and the
 * logger. Both outlive a test, so the wheels are reset and the log drained before and after each
 * one. A test attaches wheels, creates the device, selects a wheel by GUID text and then reads
 * what came out. The log and the records are consumed by reading them, so draining just before a
 * step leaves only what that step produced.
 */
#pragma once

// A WinFFBDevice on the virtual wheel system with its fake clock: attach wheels, bind one, and
// read back the lists it published, the log lines and the write records.

#include "app/core/logger.h"
#include "platform/text_conversion.h"
#include "platform/virtual_wheel.h"
#include "runtime/device/win_ffb_device.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace fp::test {

struct LogLine
{
    int level = 0;
    std::string text;
};

class WheelDeviceTest : public ::testing::Test
{
protected:
    using WheelId = platform::VirtualWheelSystem::WheelId;

    static platform::NativeWindow window(uintptr_t id = 1) { return reinterpret_cast<platform::NativeWindow>(id); }

    static platform::VirtualWheelSystem& wheels() { return platform::VirtualWheelSystem::instance(); }
    static platform::FakeClock& clock() { return wheels().clock(); }

    // The number n goes into the first field and, cut to eight bits, into the last byte: wheel 1
    // prints as {A0000001-1111-2222-3344-556677889901}.
    static platform::Guid wheelGuid(uint32_t n)
    {
        return platform::Guid{0xA0000000u + n, 0x1111, 0x2222, {0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, static_cast<uint8_t>(n)}};
    }
    static platform::Guid productGuid(uint32_t n) { return platform::Guid{0xB0000000u + n, 0x0ABC, 0x0DEF, {}}; }
    static std::string text(const platform::Guid& guid) { return platform::utf16ToUtf8(platform::stringFromClsid(guid)); }

    void SetUp() override
    {
        wheels().reset();
        takeLog();
    }

    void TearDown() override
    {
        // The device goes before the wheels are reset, so it lets go of a wheel that still exists
        // and its closing log lines are drained below.
        device.reset();
        wheels().reset();
        takeLog();
    }

    WheelId attachWheel(uint32_t n, std::u16string name = u"Wheel")
    {
        platform::VirtualWheelSpec spec;
        spec.instanceGuid = wheelGuid(n);
        spec.productGuid = productGuid(n);
        spec.name = std::move(name);
        return wheels().attach(std::move(spec));
    }

    void makeDevice()
    {
        device = std::make_unique<WinFFBDevice>(clock());
        // The callback must be in place before initialize, which already publishes the first list.
        device->setDeviceListCallback([this](FfbDeviceList list) { lists.push_back(std::move(list)); });
        device->initialize(window());
    }

    // A device bound to wheel n with the force not inverted; the log and records start empty.
    WheelId bindWheel(uint32_t n = 1)
    {
        const WheelId id = attachWheel(n);
        makeDevice();
        // Until the first setInvert the sign factor is 0 and turns each force into 0.
        device->setInvert(false);
        EXPECT_EQ(device->setWantedDevice(text(wheelGuid(n)), false), DeviceSelectResult::Bound);
        takeLog();
        takeRecords();
        return id;
    }

    std::vector<LogLine> takeLog()
    {
        std::vector<LogLine> lines;
        // Repeats until a batch comes back empty, so a log longer than one batch is still taken
        // whole.
        for (;;) {
            const auto drained = Logger::instance().drain(10000);
            if (drained.entries.isEmpty())
                break;
            for (const auto& entry : drained.entries)
                lines.push_back(LogLine{entry.level, entry.message.toStdString()});
        }
        return lines;
    }

    static int count(const std::vector<LogLine>& lines, int level, std::string_view text)
    {
        int n = 0;
        for (const auto& line : lines) {
            // Level and whole text must match; a line with extra words is not counted.
            if (line.level == level && line.text == text)
                ++n;
        }
        return n;
    }

    std::vector<FfbWriteRecord> takeRecords()
    {
        std::vector<FfbWriteRecord> records;
        device->writeRecordRing().popBatch(1000, [&](FfbWriteRecord& r) { records.push_back(r); });
        return records;
    }

    // The magnitude of the last effect update the wheel saw.
    int32_t lastWrittenMagnitude(WheelId id)
    {
        const auto writes = wheels().effectWrites(id);
        return writes.empty() ? INT32_MIN : writes.back().magnitude;
    }

    std::unique_ptr<WinFFBDevice> device;
    std::vector<FfbDeviceList> lists;
};

} // namespace fp::test
