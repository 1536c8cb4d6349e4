#pragma once

#include "RenderOptions.h"

#include <ostream>

// Renders options.input into options.output. Messages go to the streams;
// the result is the process exit code (0 on success). OUT is written to a
// temporary file beside it and only renamed into place when complete.
int runRender (const RenderOptions& options, std::ostream& out, std::ostream& err, bool showProgress);
