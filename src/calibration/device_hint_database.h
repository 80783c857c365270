#pragma once

// The read-only database of known wheels (the file "db/devicedb/ffb_device_hints.db" installed
// with the program): a model's nominal steering range and whether its force usually needs
// inverting, found by product GUID or by normalised product name (normalizeDeviceName).
//
// Each lookup opens the file read-only, runs at most four fixed queries with their one value
// bound as a parameter, and closes it again; nothing is kept between lookups and nothing is
// written. Any failure (no file, not a database, no table) simply gives no hint.

#include "calibration/device_calibration.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vantorel::calibration {

enum class HintMatch : uint8_t
{
    Guid = 0,        // by product GUID
    ExactName = 1,   // normalised names equal
    PartialName = 2, // one normalised name contains the other
};

// One row of the table as read.
struct DeviceHintRow
{
    std::string name_raw;
    std::string name_norm;
    std::optional<std::string> guid;
    std::optional<bool> invert_hint;
    std::optional<double> nominal_range_deg;
    std::string source;
    int32_t version = 0;
    int64_t updated_at = 0;
    HintMatch matchKind = HintMatch::Guid;
};

struct DeviceHint
{
    std::optional<bool> invertHint;
    std::optional<double> nominalRangeDeg;
    std::string source;
    int32_t version = 0;
    HintMatch matchKind = HintMatch::Guid;
};

class DeviceHintDatabase
{
public:
    // Keeps utf8Path when it names a regular file (links followed); otherwise the database has
    // no file. The file is not opened here.
    static DeviceHintDatabase create(const std::string& utf8Path);

    // Empty when there is no database file.
    const std::string& path() const { return path_; }

    // The hint for a wheel's name and product GUID text (either may be empty).
    std::optional<DeviceHint> lookup(std::string_view name, std::string_view productGuid) const;
    // lookup with the identity's product name and product GUID.
    std::optional<DeviceHint> find(const DeviceIdentity& identity) const;

    // Test seam: called each time a lookup opens the file.
    void setOpenObserverForTesting(std::function<void()> observer) { openObserver_ = std::move(observer); }

private:
    std::string path_;
    std::function<void()> openObserver_;
};

} // namespace vantorel::calibration
