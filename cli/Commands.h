// The commands that run one method on files, and `info`.
#pragma once

#include "cli/Options.h"

namespace quillmark::cli {

// Runs the command and returns the exit status; UsageError and PluginFault escape.
int RunCommand(const GlobalOptions& options, const CommandArguments& arguments);

}  // namespace quillmark::cli
