#pragma once

// A least form is a step that a later change of the program completes. Until then it does
// nothing and says so here, at Debug level, so the log shows which parts did not run.
// Any thread.

#include <string_view>

void logNotAvailable(std::string_view operation);
