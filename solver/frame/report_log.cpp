// The report's solution time log and resource lines. Kept apart from the page
// machinery because the resource lines read the temporary file's size.
#include "solver/frame/fatal.h"
#include "solver/frame/report.h"
#include "solver/frame/swapfile.h"

namespace frame {

void report_time_log(double total, double loading, double assembly, double solution, double stresses) {
    TimeLogSeconds t = report_round_times(total, loading, assembly, solution, stresses);
    report_need_lines(20);
    report_printf(
        "\n\n\n%17s=================================\n%17sS O L U T I O N   T I M E   L O G\n"
        "%17s=================================\n\n\n\n",
        "", "", "");
    report_printf("%4s%-47s = %6.0f sec\n", "", "Loading data base", t.loading);
    report_printf("%4s%-47s = %6.0f sec\n", "", "Assemblage of matrices", t.assembly);
    report_printf("%4s%-47s = %6.0f sec\n", "", "Solution of equations", t.solution);
    report_printf("%4s%-47s = %6.0f sec\n", "", "Calculation of stresses", t.stresses);
    report_printf("\n%4s%-47s = %6.0f sec\n\n", "", "T O T A L  S O L U T I O N  T I M E", t.total);
    report_resource_use();
}

void report_resource_use() {
    // The position after this seek is read as the file's size, so it must come before tmp_tell.
    tmp_seek(0, 2);
    long used = static_cast<long>(tmp_tell() / 1024);
    report_printf("\n\n%4s%-47s = %6ld KB\n", "", "Disk space used", used);
    MemoryStatus* m = mem_status(nullptr);
    if (m->figure[5] != kMemoryUnknown)
        report_printf("%4s%-47s = %6ld KB\n", "", "Virtual memory used", static_cast<long>(m->figure[5] / 1024));
    // Figures of 40960 bytes or less are left out, so the smallest value printed is 40 KB.
    if (m->figure[8] != kMemoryUnknown && m->figure[8] > 40960)
        report_printf("%4s%-47s = %6ld KB\n", "", "Swap file used", static_cast<long>(m->figure[8] / 1024));
}

}  // namespace frame
