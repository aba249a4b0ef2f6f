// modconv: translates an ANSYS PREP7 input deck into a KELDRAN command file.
// A thin main over the shell's run driver; the translation core's reading,
// analysis and writing phases are plugged in through TranslatorPhases.
#include "translate/shell/run.h"

int main(int argc, char** argv) {
  shell::TranslatorPhases phases;
  phases.kind = 12;
  phases.columns = 71;
  phases.rows = 14;
  phases.font_mode = 2;
  // The deck reader, the model analysis and the command-file writer take
  // their places here: phases.read_model, phases.analyze, phases.write_file.
  return shell::shell_main(argc, argv, phases);
}
