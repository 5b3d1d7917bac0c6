// The life-cycle functions init, reset and destroy.
#include <cstdio>

#include "api.h"
#include "breakpoints.h"
#include "code_cache.h"
#include "dispatch.h"
#include "exceptions.h"
#include "file_identity.h"
#include "interp/frames.h"
#include "threads.h"
#include "tracer_state.h"

// The module reference init takes; held once however often init runs.
static PyObject* owned_module = nullptr;
// The tables hold entries from an earlier init that must be freed before they are set up again.
static bool tables_live = false;

static void clear_ref(PyObject** field) { Py_CLEAR(*field); }

// Replaces an owned field with a fresh object; false (MemoryError set) when it could not be made.
static bool store_new(PyObject** field, PyObject* fresh) {
    if (!fresh) return false;
    PyObject* old = *field;
    *field = fresh;
    Py_XDECREF(old);
    return true;
}

static void clear_tables() {
    break_store_clear_all();
    changed_breaks_clear();
    exc_ignores_clear();
    file_tables_clear();
}

static int install_import_hook() {
    if (!tracer.use_import_hook || tracer.import_hook_object) return 0;
    PyObject* hook = PyObject_GetAttrString(tracer.module_object, "import_hook");
    if (!hook) return -1;
    int same = PyObject_RichCompareBool(hook, tracer.default_import, Py_EQ);
    if (same != 0) {
        Py_DECREF(hook);
        if (same > 0)
            PyErr_SetString(PyExc_AssertionError,
                            "The default import hook cannot be equal to our import hook");
        return -1;
    }
    tracer.import_hook_object = hook;
    PyObject* builtins = PyEval_GetBuiltins();  // borrowed: those of the frame running init
    if (!builtins || PyDict_SetItemString(builtins, "__import__", hook) < 0) return -1;
    return 0;
}

static const char* const callback_names[] = {"idle_cb", "line_cb", "return_cb", "exception_cb",
                                             "quit_cb"};

// Before the arguments are looked at: tracing is off and the objects init itself uses are
// fresh.
static bool begin_init() {
    tracer.trace_requested = false;
    tracer.tracing_active = false;
    tracer.trace_thread = 0;
    threads_set_mode(0);  // tracing is off: cannot fail

    if (!owned_module) {
        owned_module = tracer.module_object;
        Py_INCREF(owned_module);
    }
    return store_new(&tracer.trace_function,
                     PyObject_GetAttrString(tracer.module_object, "trace_dispatch")) &&
           store_new(&tracer.sys_module, PyImport_ImportModule("sys")) &&
           store_new(&tracer.sys_settrace, PyObject_GetAttrString(tracer.sys_module, "settrace"));
}

// init's arguments: six settings, then the callbacks (borrowed from the argument tuple).
struct InitArgs {
    int settings[6];
    PyObject* callbacks[7];
};

// Parses and checks init's arguments; false with TypeError set when one is wrong.
static bool parse_init_args(PyObject* args, InitArgs* parsed) {
    int* settings = parsed->settings;
    PyObject** callbacks = parsed->callbacks;
    if (!PyArg_ParseTuple(args, "iiiiiiOOOOOOO:tracer_init", &settings[0], &settings[1],
                          &settings[2], &settings[3], &settings[4], &settings[5], &callbacks[0],
                          &callbacks[1], &callbacks[2], &callbacks[3], &callbacks[4], &callbacks[5],
                          &callbacks[6]))
        return false;
    for (int i = 0; i < 5; i++) {
        if (!PyCallable_Check(callbacks[i])) {
            PyErr_Format(PyExc_TypeError, "%s must be callable", callback_names[i]);
            return false;
        }
    }
    if (callbacks[5] != Py_None && !PyCallable_Check(callbacks[5])) {
        PyErr_SetString(PyExc_TypeError, "import_cb must be None or callable");
        return false;
    }
    if (!PyCallable_Check(callbacks[6])) {
        PyErr_SetString(PyExc_TypeError, "default_import must be callable");
        return false;
    }
    return true;
}

// Takes the checked settings and callbacks; the run state starts over.
static void store_settings(const InitArgs& parsed) {
    const int* settings = parsed.settings;
    tracer.idle_period = settings[0];
    tracer.optimize_frames = settings[1] != 0;
    tracer.optimize_without_breaks = settings[2] != 0;
    tracer.use_import_hook = settings[3] != 0;
    tracer.exception_mode = settings[4];
    tracer.stop_once = false;
    tracer.resolve_break_files = settings[5] != 0;
    PyObject** fields[7] = {&tracer.idle_cb,       &tracer.line_cb, &tracer.return_cb,
                            &tracer.exception_cb,  &tracer.quit_cb, &tracer.import_cb,
                            &tracer.default_import};
    for (int i = 0; i < 7; i++) replace_ref(fields[i], parsed.callbacks[i]);
    replace_ref(&tracer.call_cb, nullptr);  // call stops are asked for after init

    replace_ref(&tracer.bottom_frame, Py_None);
    step_stop_anywhere();
    replace_ref(&tracer.return_frame, Py_None);
    replace_ref(&tracer.current_frame, Py_None);
    tracer.autoquit = true;
}

// Fresh argument tuples and empty tables (an earlier init's entries freed); false with
// MemoryError set when an object could not be made.
static bool set_up_tables() {
    if (!store_new(&tracer.line_args, PyTuple_New(2)) ||
        !store_new(&tracer.exception_args, PyTuple_New(3)) ||
        !store_new(&tracer.file_attr_name, QUORREL_STR_INTERN("__file__")))
        return false;
    tracer.raw_name_buffer[0] = 0;

    tracer.idle_counter = 0;
    tracer.next_idle_time = 0;

    if (tables_live) clear_tables();
    hash_table_init(&tracer.break_table, 4);
    tracer.next_break_id = 1;
    tracer.changed_breaks = nullptr;
    hash_table_init(&tracer.exc_ignore_table, 4);
    tracer.exiting_on_exception = false;
    file_tables_init();  // the path caches are set up once and outlive reset and destroy
    tables_live = true;
    return true;
}

// The import hook (when asked for) and the core's exitfunc; false with an error set.
static bool install_hooks() {
    clear_ref(&tracer.import_hook_object);
    if (!store_new(&tracer.import_args, PyTuple_New(1))) return false;
    tracer.in_import_cb = false;
    if (install_import_hook() < 0) return false;

    // A second init finds the core's own exitfunc installed; the program's stays saved.
    PyObject* exitfunc = PyObject_GetAttrString(tracer.module_object, "exitfunc");
    if (!exitfunc) return false;
    PyObject* current = sys_get("exitfunc");  // borrowed
    if (current != exitfunc) replace_ref(&tracer.saved_exitfunc, current);
    int failed = sys_set("exitfunc", exitfunc);
    Py_DECREF(exitfunc);
    return !failed && ensure_exitfunc_bridge() >= 0;
}

PyObject* tracer_init(PyObject* self, PyObject* args) {
    (void)self;
    fflush(stdout);
    fflush(stderr);
    // A failed init does not take back an earlier successful one: the fields it would replace
    // are only replaced once the arguments are known to be good, and the exit path keeps
    // working.
    InitArgs parsed;
    if (!begin_init() || !parse_init_args(args, &parsed)) return nullptr;
    store_settings(parsed);
    if (!set_up_tables() || !install_hooks()) return nullptr;
    code_cache_init();
    tracer.initialised = true;
    Py_RETURN_NONE;
}

static void reset_state() {
    stop_tracing();
    threads_forget_stepping();
    thread_reload();
    replace_ref(&tracer.bottom_frame, Py_None);
    step_stop_anywhere();
    replace_ref(&tracer.return_frame, Py_None);
    replace_ref(&tracer.current_frame, Py_None);
    tracer.autoquit = true;
    break_store_clear_all();
    tracer.next_break_id = 1;
    changed_breaks_clear();
    exc_ignores_clear();
    file_tables_clear();
    tracer.exiting_on_exception = false;
    tracer.trace_requested = false;
}

PyObject* tracer_reset(PyObject*, PyObject*) {
    if (!require_init()) return nullptr;
    reset_state();
    Py_RETURN_NONE;
}

PyObject* tracer_destroy(PyObject*, PyObject*) {
    if (!require_init()) return nullptr;
    reset_state();
    if (sys_set("exitfunc", tracer.saved_exitfunc) < 0) PyErr_Clear();
    clear_ref(&tracer.saved_exitfunc);
    clear_ref(&tracer.call_cb);
    Py_RETURN_NONE;
}
