// Progress of the solvers' phases: a stack of fraction ranges shown as a
// percentage bar, phase captions, status lines and the elapsed-time line.
// Everything here runs on the worker thread unless noted.
#pragma once

#include <cstdarg>

namespace frame {

// Progress ranges.
void progress_reset();
void progress_set_range(double a, double b);
void progress_push();
void progress_pop();
void progress_set_fraction(double f);
double progress_get_fraction();

// Window content.
void progress_init();
void progress_set_title();
void progress_show_version();
void progress_create_time_line();
void progress_create_scenario_line(const int* number, const int* kind);
void progress_set_scenario(int number, int kind);
void progress_update_time();
void progress_set_caption(const char* format, ...) __attribute__((format(printf, 1, 2)));
int progress_set_caption_v(const char* format, va_list args);
void progress_done(const char* text);
// Status lines; the counts come from the caller (the loaded model).
void progress_show_model_size(int active_load_cases, int elements, int corner_nodes);
void progress_show_dof(int elements, int corner_nodes, int dof);
void progress_show_load_case(int load_case_number);

}  // namespace frame
