#pragma once

// Whether the application is handling its Quit event at this moment, for close handlers below
// the application object (a real quit versus the user closing a window). The application object
// lives above this layer, so it registers its own answer here; without one the answer is false.
// GUI thread only.

namespace vantorel::utils {

using QuittingProbe = bool (*)();

// nullptr removes the probe.
void setApplicationQuittingProbe(QuittingProbe probe);
bool isApplicationQuitting();

} // namespace vantorel::utils
