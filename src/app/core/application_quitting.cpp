/*
 * Keeps one function pointer for the whole process and calls it on each query, so no answer is
 * ever cached.
 */
#include "app/core/application_quitting.h"

namespace vantorel::utils {

namespace {

QuittingProbe& probeSlot()
{
    static QuittingProbe probe = nullptr;
    return probe;
}

} // namespace

void setApplicationQuittingProbe(QuittingProbe probe)
{
    probeSlot() = probe;
}

bool isApplicationQuitting()
{
    const QuittingProbe probe = probeSlot();
    return probe != nullptr && probe();
}

} // namespace vantorel::utils
