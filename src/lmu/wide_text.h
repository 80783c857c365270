#pragma once

// The game's object and image names are wide strings, as the system's own calls take them; the
// platform layer speaks UTF-8.

#include <string>
#include <string_view>

namespace lmu {

std::string utf8FromWide(std::wstring_view text);
std::wstring wideFromUtf8(std::string_view text);

// The file name of an image path: what follows the last '\' or '/'.
std::wstring_view imageFileName(std::wstring_view path);

// Image names compare as the system compares them: ignoring letter case.
bool sameImageName(std::wstring_view a, std::wstring_view b);

} // namespace lmu
