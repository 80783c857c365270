#pragma once

// Who this process is and who another local process is: user, executable and login session.
// Stands in for process tokens, image names and the session of a process.

#include <QString>

#include <cstdint>

namespace platform {

uint32_t currentUserId();

// The executable a process runs, links resolved; empty when it cannot be read. A binary that
// was replaced on disk while it runs still reports its original path.
QString executablePathOf(int64_t processId);
QString currentExecutablePath();

// The login session of this process: XDG_SESSION_ID when set (a numeric id as it is, any other
// text hashed to 32 bits so both ends agree), else the kernel's audit session id; 0 when neither
// is known.
uint32_t loginSessionId();

} // namespace platform
