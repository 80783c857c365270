/*
 * Turns a DirectInput result code into one line of log text by looking it up in a fixed table. The
 * public function makes the code unsigned, searches the table and appends the code in hex, so a
 * code without an entry can still be identified. The table is the only state, and it is not
 * changed once built.
 */
#include "runtime/device/direct_input_error.h"

#include <fmt/format.h>

#include <unordered_map>

namespace fp {

namespace {

const std::unordered_map<uint32_t, const char*>& errorTexts()
{
    // Built on the first call, under the language's guard for local statics, so concurrent first
    // callers are safe and later calls only read. Keys must be unique: of two entries with the
    // same code only one is kept, without an error, which is why names sharing a code share one
    // text.
    static const std::unordered_map<uint32_t, const char*> texts{
        {0x00000000, "OK"},
        {0x00000001, "S_FALSE (DI_BUFFEROVERFLOW/DI_NOEFFECT/DI_NOTATTACHED/DI_PROPNOEFFECT)"},
        {0x00000003, "Effect updated but not downloaded (not exclusive)"},
        {0x00000004, "Effect stopped, updated, restarted"},
        {0x00000002, "Polled device, call Poll() for data"},
        {0x0000000B, "Action map applied but settings not saved"},
        {0x00000008, "Parameters truncated to device caps"},
        {0x0000000C, "Effect restarted with truncated params"},
        {0x00000013, "Settings are write-protected"},
        {0x800700AA, "Cannot perform while device is acquired"},
        {0x800704DF, "Already initialized"},
        {0x80070077, "Incompatible driver version"},
        {0x80070481, "App requires unsupported beta DirectInput"},
        {0x80040201, "Device memory full"},
        {0x80040154, "Device not registered with DirectInput"},
        {0x80040208, "Cannot update effect while playing"},
        {0x80040204, "Cannot reinit, effects attached"},
        {0x80040206, "Effect missing required info (axes, type params)"},
        {0x8007001E, "Input lost, must reacquire"},
        {0x80070057, "Invalid parameter"},
        {0x8004020B, "Action mapping file read/write failed"},
        {0x80040202, "Buffer too small for requested data"},
        {0x80040110, "Object does not support aggregation"},
        {0x80004002, "Interface not supported"},
        {0x8007000C, "Device not acquired"},
        {0x80040207, "Device not buffered, set DIPROP_BUFFERSIZE"},
        {0x80040203, "Effect not downloaded"},
        {0x80040205, "Need exclusive mode for this operation"},
        {0x80070002, "Object not found"},
        {0x80070015, "Object not initialized"},
        {0x8007047E, "App requires newer DirectInput version"},
        {0x8007000E, "Out of memory"},
        {0x8004020A, "HID report full, cannot send more data"},
        {0x80040209, "Device unplugged"},
        {0x80004001, "Operation not supported"},
        {0x80004005, "Undetermined error (E_FAIL/DIERR_GENERIC)"},
        {0x80070005, "Access denied (DIERR_HANDLEEXISTS/OTHERAPPHASPRIO/READONLY)"},
        {0x80070006, "Invalid handle (cooperative window or device)"},
        {0x8000000A, "Data not yet available"},
        {0x80004003, "Invalid pointer (NULL)"},
    };
    return texts;
}

} // namespace

std::string directInputErrorText(platform::HResult code)
{
    // Failure codes have the top bit set and are negative as signed 32-bit values, while the keys
    // are unsigned: -2147024866 becomes 0x8007001E and finds "Input lost, must reacquire".
    const auto unsignedCode = static_cast<uint32_t>(code);
    const auto& texts = errorTexts();
    const auto it = texts.find(unsignedCode);
    // Padding to eight digits matches how the keys are written: 1 prints as 0x00000001.
    return fmt::format("{} (0x{:08X})", it != texts.end() ? it->second : "Unknown DirectInput error", unsignedCode);
}

} // namespace fp
