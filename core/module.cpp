// Module load entry and the method table: the 37 Python-visible functions in registration order,
// each with its doc string.
#include "api.h"
#include "import_hook.h"
#include "interp/module_def.h"
#include "tracer_state.h"

// The doc strings stay one line each, as written.
// clang-format off
static PyMethodDef quorrel_methods[] = {
    {"init", tracer_init, METH_VARARGS,
     "Initialize the tracer:  This must be called before using other\nfunctions in this module!  Pass in: idle period, 0/1 optimize frames,\n0/1 optimize when w/o breakpoints, 0/1 to use import hook, \nexception mode (0=never stop, 1=always stop, 2=stop on unhandled only),\nidle callback, line callback, return callback, and exception callback.\nCurrently there is also a default_import parameter which should get\n__builtins__['__import__'] until we can access this correctly on the C side"},
    {"reset", tracer_reset, METH_VARARGS,
     "Reset the debug tracer to blank initial state"},
    {"destroy", tracer_destroy, METH_VARARGS,
     "Clear all info from the tracer"},
    {"set_exception_mode", tracer_set_exception_mode, METH_VARARGS,
     "Set exception mode to use : One of kExcNeverStop=0 to never stop\non exceptions, kExcAlwaysStop=1 to always stop on exceptions,\nor kExcUnhandledStop=2 to only stop on unhandled exceptions.\n"},
    {"get_exception_mode", tracer_get_exception_mode, METH_VARARGS,
     "Get exception mode in use : One of kExcNeverStop=0 to never stop\non exceptions, kExcAlwaysStop=1 to always stop on exceptions,\nor kExcUnhandledStop=2 to only stop on unhandled exceptions.\n"},
    {"ignore_exception_loc", tracer_ignore_exception_loc, METH_VARARGS,
     "Ignore future exceptions at given file, lineno (filename must be as given\nin the reported exception)"},
    {"clear_exception_ignores", tracer_clear_exception_ignores, METH_VARARGS,
     "Clear exception ignores list to blank"},
    {"is_botframe", tracer_is_botframe, METH_VARARGS,
     "Compares given frame with bottom frame, returns 1 if same"},
    {"set_break", tracer_set_break, METH_VARARGS,
     "Set a breakpoint at given file/line.  Pass in file, line, enabled flag,\ntemporary flag, conditional as string (or None), and ignore count.  If\na breakpoint exists, its values will be updated accordingly.  The new breakpoint\nid is returned as int."},
    {"clear_breaks", tracer_clear_breaks, METH_VARARGS,
     "Clear all breakpoints at given file/line"},
    {"enable_breaks", tracer_enable_breaks, METH_VARARGS,
     "Enable/disable all breakpoints at given file and line number"},
    {"ignore_breaks", tracer_ignore_breaks, METH_VARARGS,
     "Ignore all breakpoints at given file and line number for a given number\nof hits"},
    {"set_breaks_cond", tracer_set_breaks_cond, METH_VARARGS,
     "Set conditional for all breakpoints at given file and line number; empty string to set no conditional"},
    {"get_breaks", tracer_get_breaks, METH_VARARGS,
     "Get all breakpoints at given file and line number: Returns sequence of\n(id, enabled, temporary, cond, ignore_count, hit_count) tuples"},
    {"get_file_breaks", tracer_get_file_breaks, METH_VARARGS,
     "Get all breakpoints in given file: Returns sequence of (lineno, id\nenabled, temporary, cond, ignore_count, hit_count) tuples"},
    {"clear_all_breaks", tracer_clear_all_breaks, METH_VARARGS,
     "Clear all defined breakpoints"},
    {"break_here", tracer_break_here, METH_VARARGS,
     "Check whether we need to break on given execution line.  This will return\nTRUE when program should stop.  This does not update hit or ignore counts\n"},
    {"step_into", tracer_step_into, METH_VARARGS,
     "Set up to step into next function or to next instruction"},
    {"step_over", tracer_step_over, METH_VARARGS,
     "Set up to step over the next instruction"},
    {"step_out", tracer_step_out, METH_VARARGS,
     "Set up to step out of the current stack frame"},
    {"continue_run", tracer_continue_run, METH_VARARGS,
     "Set up to continue running freely until next breakpoint"},
    {"stop", tracer_stop, METH_VARARGS,
     "Set up to stop at next reached run location"},
    {"start_trace", tracer_start_trace, METH_VARARGS,
     " Set trace function to start tracing and set the trace in all frames\nin the range from min_trace_frame to max_trace_frame.  If the tracer\nis not installed in any existing frame, the installed trace function \nis instead called the first time when a function call is made (which \nmay not be any any well-defined location except if this is called just \nbefore invoking a call that should be debugged).  In order to understand \nthis, read the Python debugger docs in section 'How it works'.  "},
    {"stop_trace", tracer_stop_trace, METH_VARARGS,
     "Remove trace function and stop debugging."},
    {"get_tracing", tracer_get_tracing, METH_VARARGS,
     "Returns whether tracing is active in any thread"},
    {"trace_dispatch", tracer_trace_dispatch, METH_VARARGS,
     "The main trace function : called during debugging on every single\nPython instruction so it's very performance critical.  We use\nless-safe fast macro equivalents for Python value access (requires\ncaution in sending correct parameters!), and various other tricks to\nsqueeze every possible CPU cycle out of this code.\n"},
    {"set_import_cb", tracer_set_import_cb, METH_VARARGS,
     "Set the callback called when a module is imported (may be None)"},
    {"set_autoquit", tracer_set_autoquit, METH_VARARGS,
     "Set the autoquit flag.  Set autoquit to 0 to prevent automatic\ndropping of the debug connection when the bottom frame is reached (as\nshould be done in embedded scripting, where the bottom frame is\njust the end of a single script invocation)."},
    {"import_hook", (PyCFunction)(void (*)())tracer_import_hook_with_keywords,
     METH_VARARGS | METH_KEYWORDS,
     "Override for default __import__: used to detect new modules and\nupdate the breakpoint file list"},
    {"exiting_on_exception", tracer_exiting_on_exception, METH_VARARGS,
     "Returns true when the debugger core has seen an unhandled exception at the\nbottom frame, and thus any further stepping, etc, will cause the program\nto exit.  This is used to make sure we close the client connection cleanly\nin all cases."},
    {"exitfunc", tracer_exitfunc, METH_VARARGS,
     "Clean up on exit.  This is installed as the sys.exitfunc, and it\nwill call the original exitfunc that may have been set before debugging\nwas started."},
    {"set_idle_period", tracer_set_idle_period, METH_VARARGS,
     "Set the idle period (in seconds):  The idle call back is called this often"},
    {"get_frame_file", tracer_get_frame_file, METH_VARARGS,
     "Returns the filename associated with the given frame"},
    {"GetUserName", tracer_GetUserName, METH_VARARGS,
     "Return username for process \n"},
    {"WaitForInput", tracer_WaitForInput, METH_VARARGS,
     "Wait until input is available on either the given file object or the socket file descriptor.  Returns -1 if it was unable to wait for any reason (e.g. if arg 1 is not a PyFileObject or an internal error occurs), 0 if input on the debug connection is available, or the number of bytes that can safely be read  for the file object."},
    {"CopyIntoBuffer", tracer_CopyIntoBuffer, METH_VARARGS,
     "Put data into a writable buffer at given offset,  If data is longer than the remaining buffer space, it is truncated.  Returns # of bytes copied."},
    {"PyFrame_LocalsToFast", tracer_PyFrame_LocalsToFast, METH_VARARGS,
     "Wrapper around PyFrame_LocalsToFast internal api call."},
    // Functions added after the original 37.
    {"set_trace_engine", tracer_set_trace_engine, METH_VARARGS,
     "Choose the trace engine while tracing is off: 'settrace' (the default, every interpreter)\nor 'monitoring' (sys.monitoring's debugger tool, Python 3.12 and later).  Returns the\nname of the previous engine."},
    {"get_trace_engine", tracer_get_trace_engine, METH_VARARGS,
     "Returns the name of the trace engine in use: 'settrace' or 'monitoring'."},
    {nullptr, nullptr, 0, nullptr}};
// clang-format on

// Called by the module entry once the module object exists.
static void module_loaded(PyObject* module) {
    // Init reads trace_dispatch, import_hook and exitfunc through this field, and on its first run
    // takes its own reference to the module.
    tracer.module_object = module;  // kept alive by sys.modules
    // thread_ident casts PyThread_get_thread_ident's result to unsigned long, so 2.x's long and
    // 3.x's unsigned long reach the core through one pointer type.
    tracer.thread_ident_function = find_thread_ident_function();
}

// The table holds the 37 functions in registration order, then the two trace-engine functions, and
// ends at the all-null entry that the method-table convention needs. Every entry except
// import_hook uses METH_VARARGS, so each receives an argument tuple even when it takes none.
// import_hook takes keywords: its function has a third parameter for them, so it is cast to
// PyCFunction through void (*)(), and METH_KEYWORDS tells the interpreter to call it with that
// third argument.
QUORREL_MODULE_ENTRY(quorrel_methods, module_loaded)
