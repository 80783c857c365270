/*
 * Puts the affinity back, clearing the flag first so that a repeated call, such as the
 * destructor's, does nothing.
 */
#include "runtime/threads/affinity_restore.h"

namespace fp {

void AffinityRestore::restore()
{
    if (!changed)
        return;
    changed = false;
    platform::setCurrentThreadAffinity(previous);
}

} // namespace fp
