#pragma once

// The entry into the GTK shell, free of GTK headers so that the program's main can call it.
#include "base/result.h"
#include "shell/app.h"

namespace vimo::shell::gtk {

// Builds the application on GTK and runs its event loop until it exits. An error is a failure to
// build (no display, no single-instance socket); otherwise the exit status. A second launch of
// a single-instance app hands over to the running one and answers 0 at once.
Result<int> run_application(AppOptions options);

}  // namespace vimo::shell::gtk
