/*
 * Keeps one state object per thread; the returned reference is valid only until that thread exits.
 */
#include "diagnostics/crash/thread_crash_state.h"

namespace crash {

ThreadCrashState& threadCrashState()
{
    thread_local ThreadCrashState state;
    return state;
}

} // namespace crash
