// The one process-wide record of the debugger core: settings, callbacks, run state, cached
// objects and tables. Every part of the core reads and writes it under these names.
#ifndef QUORREL_TRACER_STATE_H
#define QUORREL_TRACER_STATE_H

#include <ctime>

#include "hash_table.h"
#include "interp/compat.h"

struct Breakpoint;

enum ExceptionMode { kExcNeverStop = 0, kExcAlwaysStop = 1, kExcUnhandledStop = 2 };

const int kIdleCheckEvents = 100;
const int kFullStackLimit = 0xffffff;
const int kFileNameBufferSize = 1024;

struct TracerState {
    // Settings, from init's first six arguments.
    int idle_period;
    bool optimize_frames;
    bool optimize_without_breaks;
    bool use_import_hook;
    int exception_mode;
    bool stop_once;  // modes 1 and 2 stop once per exception object (not one of init's settings)
    bool resolve_break_files;

    // Callbacks (owned).
    PyObject* idle_cb;
    PyObject* line_cb;
    PyObject* return_cb;
    PyObject* exception_cb;
    PyObject* call_cb;  // nullptr: no call stops
    PyObject* quit_cb;
    PyObject* import_cb;
    PyObject* default_import;

    // Frames (owned). stop_frame is the stepping target: read and set it through the helpers
    // below.
    PyObject* bottom_frame;
    PyObject* stop_frame;
    PyObject* return_frame;
    PyObject* current_frame;

    bool autoquit;
    bool trace_requested;
    bool tracing_active;
    long trace_thread;
    bool exiting_on_exception;

    // Cached objects.
    PyObject* module_object;  // borrowed until the first init
    PyObject* trace_function;
    PyObject* sys_module;
    PyObject* sys_settrace;
    PyObject* line_args;
    PyObject* exception_args;
    PyObject* import_args;
    PyObject* file_attr_name;
    PyObject* saved_exitfunc;  // nullptr = empty
    unsigned long (*thread_ident_function)();

    // Idle timing.
    int idle_counter;
    time_t next_idle_time;

    // Tables.
    HashTable break_table;
    HashTable short_path_cache;
    HashTable long_path_cache;
    HashTable exc_ignore_table;
    HashTable known_files;
    HashTable file_name_map;
    HashTable code_file_cache;
    int next_break_id;
    Breakpoint* changed_breaks;

    PyObject* import_hook_object;  // nullptr = empty
    bool in_import_cb;

    char raw_name_buffer[kFileNameBufferSize];
    char registration_buffer[kFileNameBufferSize];

    // Set by a successful init; the module refuses other calls before it.
    bool initialised;

    // Every thread traced (set_trace_threads): the stepping fields above then hold the state of
    // stepping_tstate's thread, and each other thread keeps its own in a record (threads.cpp).
    bool trace_threads;
    bool suspend_others;
    PyThreadState* stepping_tstate;  // nullptr: no thread's state is loaded
    PyThreadState* stop_owner;       // the thread paused in a stop callback, or nullptr
    int stop_depth;
    // The threading module's frames above a thread's own code (owned; nullptr until known).
    PyObject* thread_boot_code;
    PyObject* thread_boot_inner_code;
};

extern TracerState tracer;

long current_thread_ident();

// Replaces an owned field with a new reference to value (nullptr allowed on both sides).
inline void replace_ref(PyObject** field, PyObject* value) {
    PyObject* old = *field;
    Py_XINCREF(value);
    *field = value;
    Py_XDECREF(old);
}

// The stepping target, tracer.stop_frame, has three meanings:
//   nullptr  run freely: only breakpoints and exceptions stop (continue)
//   None     stop at the next event, in any frame (step into, stop)
//   a frame  stop in that frame, not in the calls it makes, or once it is gone from the stack
//            above the bottom frame (step over, step out)
inline bool stepping_runs_freely() { return !tracer.stop_frame; }
inline bool stepping_stops_anywhere() { return tracer.stop_frame == Py_None; }
inline void step_run_freely() { replace_ref(&tracer.stop_frame, nullptr); }
inline void step_stop_anywhere() { replace_ref(&tracer.stop_frame, Py_None); }
inline void step_stop_in(PyObject* frame) { replace_ref(&tracer.stop_frame, frame); }

// Raises unless init has succeeded; true when the call may go on.
bool require_init();

// Raises MemoryError "Out of memory" and returns nullptr.
PyObject* out_of_memory();

#endif
