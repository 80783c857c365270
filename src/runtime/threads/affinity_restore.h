#pragma once

// A worker thread's pinning and the affinity it had before, put back by restore() or, when the
// thread body ends by an exception, by the destructor.

#include "platform/thread_affinity.h"

namespace fp {

struct AffinityRestore
{
    AffinityRestore() = default;
    AffinityRestore(const AffinityRestore&) = delete;
    AffinityRestore& operator=(const AffinityRestore&) = delete;
    ~AffinityRestore() { restore(); }

    // Puts back the previous affinity when it was changed. Once.
    void restore();

    platform::GroupAffinity selected;
    platform::ThreadAffinity previous;
    bool changed = false;
};

} // namespace fp
