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
    int optimize_frames;
    int optimize_without_breaks;
    int use_import_hook;
    int exception_mode;
    int resolve_break_files;

    // Callbacks (owned).
    PyObject* idle_cb;
    PyObject* line_cb;
    PyObject* return_cb;
    PyObject* exception_cb;
    PyObject* call_cb;  // nullptr: no call stops
    PyObject* quit_cb;
    PyObject* import_cb;
    PyObject* default_import;

    // Frames (owned). stop_frame nullptr means "empty": run freely.
    PyObject* bottom_frame;
    PyObject* stop_frame;
    PyObject* return_frame;
    PyObject* current_frame;

    int autoquit;
    int trace_requested;
    int tracing_active;
    long trace_thread;
    int exiting_on_exception;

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
    int in_import_cb;

    char raw_name_buffer[kFileNameBufferSize];
    char registration_buffer[kFileNameBufferSize];

    // Set by a successful init; the module refuses other calls before it.
    int initialised;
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

// Raises unless init has succeeded; true when the call may go on.
bool require_init();

// Raises MemoryError "Out of memory" and returns nullptr.
PyObject* out_of_memory();

#endif
