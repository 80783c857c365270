#pragma once

// The read-only database of known wheels: nominal steering range and force polarity by GUID or
// by normalised product name.
//
// Least form: it only keeps the path of the database file; it opens nothing and answers no
// lookup yet. The wheel hints work completes it in place.

#include <string>

namespace vantorel::calibration {

class DeviceHintDatabase
{
public:
    // Keeps utf8Path when it names a regular file (links followed); otherwise the database has
    // no file.
    static DeviceHintDatabase create(const std::string& utf8Path);

    // Empty when there is no database file.
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

} // namespace vantorel::calibration
