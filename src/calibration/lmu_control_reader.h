#pragma once

// Reads the game's controller file ("direct input.json" in its player folder) into a snapshot for
// the calibration. The game rewrites the file while it runs, so a file that cannot be read whole
// (missing, oversized, cut in the middle) falls back on the document read before from the same
// path. The main window runs the read on the game-file queue and stores each snapshot it gets
// back as the current one; the reader holds no lock, so current and setCurrent are GUI-thread
// calls, while the callable of readOperation runs on any thread.

#include "calibration/lmu_control_snapshot.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace vantorel::calibration {

class LmuControlReader
{
public:
    static constexpr qint64 kMaxFileBytes = 4194304;

    using PathProvider = std::function<std::optional<QString>()>;
    using Read = std::function<std::shared_ptr<const LmuControlSnapshot>()>;

    LmuControlReader();

    // A read against the current snapshot as it is now, asking paths for the file when it runs.
    Read readOperation(PathProvider paths) const;

    const std::shared_ptr<const LmuControlSnapshot>& current() const { return current_; }
    void setCurrent(std::shared_ptr<const LmuControlSnapshot> snapshot);

private:
    std::shared_ptr<const LmuControlSnapshot> current_;
};

// The document in bytes, or nothing when they are not JSON with the objects "Devices" and "Input".
std::optional<LmuControlDocument> parseLmuControlDocument(const QByteArray& bytes);

} // namespace vantorel::calibration
