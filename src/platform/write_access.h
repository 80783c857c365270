#pragma once

// Whether this user may write a file or folder, as Windows' read-only attribute and access list
// would tell. Root passes every access() test, so a mode without any write bit also counts as
// read-only: a file the user marked read-only stays read-only for every account.

#include <QString>

namespace platform {

// 0 with readOnly set, or the errno of reading the object's status.
int readOnlyForWriting(const QString& path, bool& readOnly);

} // namespace platform
