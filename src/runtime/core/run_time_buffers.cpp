/*
 * Anchors the buffer set's constructor and destructor in one translation unit.
 */
#include "runtime/core/run_time_buffers.h"

namespace fp {

RunTimeBuffers::RunTimeBuffers() = default;
RunTimeBuffers::~RunTimeBuffers() = default;

} // namespace fp
