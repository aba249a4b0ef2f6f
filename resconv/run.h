// The result translator's run driver: the problem name (command word,
// "X.BAT" or the open dialog), the base name, the probe for a result file,
// the deletion of an old command file, the conversions in order (each input
// on its own: one that fails is said and costs only its own outputs) and the
// closing status line. conv_run returns the exit code: 0 only when every
// conversion completed and its outputs replaced the old files.
#pragma once

#include <string>
#include <string_view>

#include "resconv/shell.h"

namespace resconv {

// The command words the worker's run starts from.
void conv_set_words(const CommandWords& words);
// The whole run on the worker thread; returns the exit code.
int conv_run();

// The base name of a problem name: blanks are skipped, a character below
// code 32 or of code 128 and above ends the name, and only the final
// extension (a '.' after the last '/') is dropped.
std::string conv_base_name(std::string_view problem);

}  // namespace resconv
