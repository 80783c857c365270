#pragma once

namespace platform {

// An opaque handle of a top-level window (the main window's native id); null for none.
using NativeWindow = void*;

} // namespace platform
