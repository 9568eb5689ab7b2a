// The standard process logger: one line on standard error, led by the local
// date and time ("2006/01/02 15:04:05 "), written and flushed as one unit.
// Used for start-up messages and start-up failures; the application log file
// is a different thing (log/logging.h).
#pragma once

#include <string_view>

namespace rd {

// Writes "<local date> <local time> <text>\n" to standard error.
void ProcessLog(std::string_view text);

// ProcessLog(text), runs the hook set with SetFatalExitHook, then ends the
// process with exit status 1.
[[noreturn]] void ProcessFatal(std::string_view text);

// A function ProcessFatal calls after its line and before the process ends:
// the application log sets one that writes out the lines it still holds.
// nullptr removes it. The hook runs once: a ProcessFatal inside it, or on
// another thread meanwhile, ends the process without waiting for it.
void SetFatalExitHook(void (*hook)());

// Writes one line to standard output and flushes it (diagnostic lines that a
// service manager collects line by line).
void PrintLine(std::string_view text);

}  // namespace rd
