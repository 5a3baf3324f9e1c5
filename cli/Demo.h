// `quillmark demo`: every method on the built-in samples, on a desktop and a console host.
#pragma once

#include <string>

#include "cli/Options.h"

namespace quillmark::cli {

// Runs each host kind in a child process of its own (the plug-in starts once per process),
// prints the table, and returns the worst exit status of the children.
int RunDemo(const GlobalOptions& options, const std::string& folder);

}  // namespace quillmark::cli
