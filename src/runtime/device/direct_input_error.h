#pragma once

#include <string>

#include "platform/direct_input.h"

namespace fp {

// "<text> (0x<code>)" for a DirectInput result code, as the device logs it.
std::string directInputErrorText(platform::HResult code);

} // namespace fp
