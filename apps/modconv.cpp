// modconv: translates an ANSYS PREP7 input deck into a KELDRAN command file.
// A thin main over the shell's run driver; the translation core's reading,
// analysis and writing phases are plugged in through TranslatorPhases.
#include "platform/platform.h"
#include "translate/deck/deck.h"
#include "translate/geo/analysis.h"
#include "translate/geo/writer.h"
#include "translate/shell/run.h"

int main(int argc, char** argv) {
    platform::take_process_signals();
    shell::TranslatorPhases phases;
    phases.kind = 12;
    phases.columns = 71;
    phases.rows = 14;
    phases.font_mode = 2;
    phases.read_model = deck::read_model_phase;
    phases.analyze = geo::analyze_phase;
    phases.write_file = geo::write_phase;
    return shell::shell_main(argc, argv, phases);
}
