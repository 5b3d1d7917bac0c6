// The module's Python-visible functions, one C function each, registered in module.cpp.
#ifndef QUORREL_API_H
#define QUORREL_API_H

#include "interp/compat.h"

#define QUORREL_API(name) PyObject* name(PyObject* self, PyObject* args)

// Life cycle (lifecycle.cpp)
QUORREL_API(tracer_init);
QUORREL_API(tracer_reset);
QUORREL_API(tracer_destroy);
// Exception policy (api_exceptions.cpp)
QUORREL_API(tracer_set_exception_mode);
QUORREL_API(tracer_get_exception_mode);
QUORREL_API(tracer_set_stop_once);
QUORREL_API(tracer_get_stop_once);
QUORREL_API(tracer_ignore_exception_loc);
QUORREL_API(tracer_clear_exception_ignores);
// Run control (api_run_control.cpp)
QUORREL_API(tracer_is_botframe);
QUORREL_API(tracer_step_into);
QUORREL_API(tracer_step_over);
QUORREL_API(tracer_step_out);
QUORREL_API(tracer_continue_run);
QUORREL_API(tracer_stop);
QUORREL_API(tracer_start_trace);
QUORREL_API(tracer_stop_trace);
QUORREL_API(tracer_get_tracing);
QUORREL_API(tracer_set_idle_period);
QUORREL_API(tracer_set_trace_engine);
QUORREL_API(tracer_get_trace_engine);
// Stops (api_stops.cpp)
QUORREL_API(tracer_set_call_cb);
QUORREL_API(tracer_get_return_value);
QUORREL_API(tracer_get_hit_breaks);
// Threads (api_run_control.cpp)
QUORREL_API(tracer_set_trace_threads);
QUORREL_API(tracer_set_suspend_others);
// Breakpoints (api_breaks.cpp)
QUORREL_API(tracer_set_break);
QUORREL_API(tracer_clear_breaks);
QUORREL_API(tracer_enable_breaks);
QUORREL_API(tracer_ignore_breaks);
QUORREL_API(tracer_set_breaks_cond);
QUORREL_API(tracer_get_breaks);
QUORREL_API(tracer_get_file_breaks);
QUORREL_API(tracer_clear_all_breaks);
QUORREL_API(tracer_break_here);
// Dispatch called from Python (api_run_control.cpp)
QUORREL_API(tracer_trace_dispatch);
// Imports (import_hook.cpp)
QUORREL_API(tracer_set_import_cb);
// import_hook also takes keywords, as __import__ does: tracer_import_hook_with_keywords in
// import_hook.h.
// Exit (exit.cpp)
QUORREL_API(tracer_set_autoquit);
QUORREL_API(tracer_exiting_on_exception);
QUORREL_API(tracer_exitfunc);
// Files (api_files.cpp)
QUORREL_API(tracer_get_frame_file);
// Services (services.cpp)
QUORREL_API(tracer_GetUserName);
QUORREL_API(tracer_WaitForInput);
QUORREL_API(tracer_CopyIntoBuffer);
QUORREL_API(tracer_PyFrame_LocalsToFast);

#endif
