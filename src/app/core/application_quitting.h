#pragma once

// Whether the application object is handling a quit right now, for code below start-up that
// cannot know the application class: it reads the application's "quitting" property, false when
// there is none. GUI thread.

namespace vantorel::utils {

bool applicationIsQuitting();

} // namespace vantorel::utils
