/*
 * Converts names between wide and UTF-8 text through QString, and extracts and compares the file
 * names of image paths.
 */
#include "lmu/wide_text.h"

#include <QString>

namespace lmu {

std::string utf8FromWide(std::wstring_view text)
{
    return QString::fromWCharArray(text.data(), static_cast<qsizetype>(text.size())).toStdString();
}

std::wstring wideFromUtf8(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toStdWString();
}

std::wstring_view imageFileName(std::wstring_view path)
{
    const std::size_t slash = path.find_last_of(L"\\/");
    // The result is a view into the caller's characters; a path without a separator comes back
    // whole, and one ending in a separator gives an empty name.
    return slash == std::wstring_view::npos ? path : path.substr(slash + 1);
}

bool sameImageName(std::wstring_view a, std::wstring_view b)
{
    const QString left = QString::fromWCharArray(a.data(), static_cast<qsizetype>(a.size()));
    const QString right = QString::fromWCharArray(b.data(), static_cast<qsizetype>(b.size()));
    return left.size() == right.size() && left.compare(right, Qt::CaseInsensitive) == 0;
}

} // namespace lmu
