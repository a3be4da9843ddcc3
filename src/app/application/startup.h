#pragma once

// The program's start: reads the embedded configurations, keeps the login item in step, builds
// the application context on a thread of its own and runs the shell, which makes the
// Application once it exists. Returns the process's exit status.
#include <functional>
#include <string>
#include <vector>

#include "app/config/embedded.h"
#include "base/result.h"
#include "shell/app.h"

namespace vimo {

// Builds and runs the application on a shell; an error is a failure to build.
using ShellRunner = std::function<Result<int>(shell::AppOptions)>;

int run_app(const config::EmbeddedDocuments& documents, const ShellRunner& run_shell,
            std::vector<std::string> args);

}  // namespace vimo
