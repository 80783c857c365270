#pragma once

// UTF-16 system texts to UTF-8, standing in for WideCharToMultiByte with code page 65001.

#include <string>
#include <string_view>

namespace platform {

// An unpaired surrogate makes the text unconvertible: the result is then empty, like an empty
// input.
std::string utf16ToUtf8(std::u16string_view text);

} // namespace platform
