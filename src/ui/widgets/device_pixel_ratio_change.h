#pragma once

#include <QEvent>

namespace vantorel::widgets {

// The event a widget gets when its screen's device pixel ratio changes. Qt 6.4 has no name for
// it and never sends it; later versions do, under this number.
inline constexpr QEvent::Type kDevicePixelRatioChangeEvent = static_cast<QEvent::Type>(222);

} // namespace vantorel::widgets
