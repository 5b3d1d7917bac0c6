// The breakpoints' Python-facing functions: set, change, list and clear them, and break_here.
// Setting or enabling a breakpoint re-arms tracing when it is wanted.
#include "api.h"
#include "break_check.h"
#include "breakpoints.h"
#include "dispatch.h"
#include "interp/refs.h"
#include "tracer_state.h"

PyObject* tracer_set_break(PyObject*, PyObject* args) {
    const char* file;
    int line, enabled, temporary, ignore;
    PyObject* cond;
    if (!PyArg_ParseTuple(args, "siiiOi:tracer_set_break", &file, &line, &enabled, &temporary,
                          &cond, &ignore))
        return nullptr;
    if (!require_init()) return nullptr;
    const char* cond_text = nullptr;
    if (cond != Py_None) {
        cond_text = str_as_utf8(cond);
        if (!cond_text) {
            if (!PyErr_Occurred())
                PyErr_SetString(PyExc_TypeError, "set_break: cond must be None or a string");
            return nullptr;
        }
    }
    Breakpoint* bp = break_store_add(file, line, enabled, temporary, cond_text, ignore);
    if (!bp) return nullptr;
    int id = bp->id;
    if (tracer.trace_requested && start_tracing(0, kFullStackLimit) < 0) PyErr_Clear();
    rearm_tracing();
    return QUORREL_INT_FROM_LONG(id);
}

PyObject* tracer_clear_breaks(PyObject*, PyObject* args) {
    const char* file;
    int line;
    if (!PyArg_ParseTuple(args, "si:tracer_clear_breaks", &file, &line)) return nullptr;
    if (!require_init()) return nullptr;
    break_store_clear_at(file, line);
    rearm_tracing();
    Py_RETURN_NONE;
}

PyObject* tracer_enable_breaks(PyObject*, PyObject* args) {
    const char* file;
    int line, enabled;
    if (!PyArg_ParseTuple(args, "sii:tracer_enable_breaks", &file, &line, &enabled)) return nullptr;
    if (!require_init()) return nullptr;
    bool matched = break_store_enable_at(file, line, enabled);
    if (enabled && matched && tracer.trace_requested && start_tracing(0, kFullStackLimit) < 0)
        PyErr_Clear();
    rearm_tracing();
    Py_RETURN_NONE;
}

PyObject* tracer_ignore_breaks(PyObject*, PyObject* args) {
    const char* file;
    int line, count;
    if (!PyArg_ParseTuple(args, "sii:tracer_ignore_breaks", &file, &line, &count)) return nullptr;
    if (!require_init()) return nullptr;
    break_store_ignore_at(file, line, count);
    rearm_tracing();
    Py_RETURN_NONE;
}

PyObject* tracer_set_breaks_cond(PyObject*, PyObject* args) {
    const char* file;
    int line;
    const char* cond;
    if (!PyArg_ParseTuple(args, "sis:tracer_set_breaks_cond", &file, &line, &cond)) return nullptr;
    if (!require_init()) return nullptr;
    break_store_set_cond_at(file, line, cond);
    rearm_tracing();
    Py_RETURN_NONE;
}

// Appends a listing tuple; false (error set) on failure.
static bool append_listing(PyObject* list, const Breakpoint* bp, BreakTupleForm form) {
    Ref item(breakpoint_tuple(bp, form));
    return item && PyList_Append(list, item.get()) == 0;
}

static PyObject* listing_failed(PyObject* list) {
    Py_DECREF(list);
    PyErr_Clear();
    return out_of_memory();
}

PyObject* tracer_get_breaks(PyObject*, PyObject* args) {
    const char* file;
    int line;
    if (!PyArg_ParseTuple(args, "si:tracer_get_breaks", &file, &line)) return nullptr;
    if (!require_init()) return nullptr;
    BreakWalk walk;  // each item made may run code that clears records
    PyObject* list = PyList_New(0);
    if (!list) return out_of_memory();
    for (Breakpoint* bp = break_chain(line); bp; bp = bp->next_in_line) {
        if (!bp->removed && break_at_place(bp, file) &&
            !append_listing(list, bp, kLineListingTuple))
            return listing_failed(list);
    }
    return list;
}

PyObject* tracer_get_file_breaks(PyObject*, PyObject* args) {
    const char* file;
    if (!PyArg_ParseTuple(args, "s:tracer_get_file_breaks", &file)) return nullptr;
    if (!require_init()) return nullptr;
    // Each item made may run code that changes the table: its records are taken first.
    BreakWalk walk;
    BreakSnapshot taken;
    if (!snapshot_file_breaks(file, &taken)) return nullptr;
    PyObject* list = PyList_New(0);
    if (!list) return out_of_memory();
    for (size_t i = 0; i < taken.count; i++) {
        Breakpoint* bp = taken.items[i];
        if (!bp->removed && !append_listing(list, bp, kFileListingTuple))
            return listing_failed(list);
    }
    return list;
}

PyObject* tracer_clear_all_breaks(PyObject*, PyObject*) {
    if (!require_init()) return nullptr;
    break_store_clear_all();
    rearm_tracing();
    Py_RETURN_NONE;
}

PyObject* tracer_break_here(PyObject*, PyObject* args) {
    PyObject* frame;
    if (!PyArg_ParseTuple(args, "O!:break_here", &PyFrame_Type, &frame)) return nullptr;
    if (!require_init()) return nullptr;
    if (check_breaks((PyFrameObject*)frame, 0)) Py_RETURN_TRUE;
    Py_RETURN_FALSE;
}
