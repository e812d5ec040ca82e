#pragma once

#include <string>
#include <vector>

namespace pn::platform {

// The pages are drawn in software (see GtkShell). Left alone, GTK and WebKit
// would still each start OpenGL in this process just to ask about it, which
// loads Mesa and its LLVM (some 20 MB) for nothing; and the web process would
// compile the pages' scripts, whose compilers cost more memory than the mostly
// idle pages gain. Sets the environment that says so, before the toolkit
// starts; a variable the user has set is left as it is.
void prepare_software_drawing();

// Web processes started from now on compile scripts again. Called once the
// app's own web process runs: the pages stay interpreted, while the
// security-check window, whose process starts later, runs its proof of work at
// full speed (some 30 times faster than interpreted).
void let_later_web_processes_compile_scripts();

// The variables prepare_software_drawing() set. Programs this one starts
// (the browser, for one) must not inherit them.
const std::vector<std::string>& software_drawing_variables();

}  // namespace pn::platform
