// The breakpoints' Python-facing functions: set, change, list and clear them, and break_here.
// Setting or enabling a breakpoint re-arms tracing when it is wanted.
#include "api.h"
#include "break_check.h"
#include "breakpoints.h"
#include "dispatch.h"
#include "interp/files_interp.h"
#include "interp/refs.h"
#include "tracer_state.h"

// Returns the new record's id as a Python int, and nullptr with an error set when parsing,
// initialisation or the store fails.
PyObject* tracer_set_break(PyObject*, PyObject* args) {
    FileNameArg file_arg("tracer_set_break");
    int line, enabled, temporary, ignore;
    PyObject* cond;
    if (!PyArg_ParseTuple(args, "O&iiiOi:tracer_set_break", file_name_arg, &file_arg, &line,
                          &enabled, &temporary, &cond, &ignore))
        return nullptr;
    if (!require_init()) return nullptr;
    const char* file = file_arg.text;
    const char* cond_text = nullptr;
    // None means no condition. Any other object must convert to UTF-8 text; if conversion fails
    // without raising, a TypeError is set so the call never returns nullptr with no exception
    // pending.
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
    // When tracing has been requested, it is started over the whole stack so frames already
    // running can reach the new breakpoint. A failure to start is cleared, so the breakpoint still
    // counts as set and its id is returned.
    if (tracer.trace_requested && start_tracing(0, kFullStackLimit) < 0) PyErr_Clear();
    rearm_tracing();
    return QUORREL_INT_FROM_LONG(id);
}

// Clears every record for the file at that line; the matching is left to break_store_clear_at.
PyObject* tracer_clear_breaks(PyObject*, PyObject* args) {
    FileNameArg file_arg("tracer_clear_breaks");
    int line;
    if (!PyArg_ParseTuple(args, "O&i:tracer_clear_breaks", file_name_arg, &file_arg, &line))
        return nullptr;
    if (!require_init()) return nullptr;
    const char* file = file_arg.text;
    break_store_clear_at(file, line);
    rearm_tracing();
    Py_RETURN_NONE;
}

PyObject* tracer_enable_breaks(PyObject*, PyObject* args) {
    FileNameArg file_arg("tracer_enable_breaks");
    int line, enabled;
    if (!PyArg_ParseTuple(args, "O&ii:tracer_enable_breaks", file_name_arg, &file_arg, &line,
                          &enabled))
        return nullptr;
    if (!require_init()) return nullptr;
    const char* file = file_arg.text;
    // Tracing is started only when at least one record was enabled. Disabling, or a file and line
    // with no records, starts nothing.
    bool matched = break_store_enable_at(file, line, enabled);
    if (enabled && matched && tracer.trace_requested && start_tracing(0, kFullStackLimit) < 0)
        PyErr_Clear();
    rearm_tracing();
    Py_RETURN_NONE;
}

PyObject* tracer_ignore_breaks(PyObject*, PyObject* args) {
    FileNameArg file_arg("tracer_ignore_breaks");
    int line, count;
    if (!PyArg_ParseTuple(args, "O&ii:tracer_ignore_breaks", file_name_arg, &file_arg, &line,
                          &count))
        return nullptr;
    if (!require_init()) return nullptr;
    const char* file = file_arg.text;
    // count is passed through unchecked; break_store_ignore_at decides what a negative value does.
    break_store_ignore_at(file, line, count);
    rearm_tracing();
    Py_RETURN_NONE;
}

PyObject* tracer_set_breaks_cond(PyObject*, PyObject* args) {
    FileNameArg file_arg("tracer_set_breaks_cond");
    int line;
    const char* cond;
    if (!PyArg_ParseTuple(args, "O&is:tracer_set_breaks_cond", file_name_arg, &file_arg, &line,
                          &cond))
        return nullptr;
    if (!require_init()) return nullptr;
    const char* file = file_arg.text;
    break_store_set_cond_at(file, line, cond);
    rearm_tracing();
    Py_RETURN_NONE;
}

// Appends a listing tuple; false (error set) on failure.
static bool append_listing(PyObject* list, const Breakpoint* bp, BreakTupleForm form) {
    // An item that fails to build gives false. The list takes its own reference, so the Ref drops
    // the local one either way.
    Ref item(breakpoint_tuple(bp, form));
    return item && PyList_Append(list, item.get()) == 0;
}

// Drops the partial list and discards whatever error was set, so every listing failure reaches
// Python as a memory error.
static PyObject* listing_failed(PyObject* list) {
    Py_DECREF(list);
    PyErr_Clear();
    return out_of_memory();
}

PyObject* tracer_get_breaks(PyObject*, PyObject* args) {
    FileNameArg file_arg("tracer_get_breaks");
    int line;
    if (!PyArg_ParseTuple(args, "O&i:tracer_get_breaks", file_name_arg, &file_arg, &line))
        return nullptr;
    if (!require_init()) return nullptr;
    const char* file = file_arg.text;
    BreakWalk walk;  // each item made may run code that clears records
    PyObject* list = PyList_New(0);
    if (!list) return out_of_memory();
    // The chain holds the line's records for every file, so break_at_place picks this file's
    // records. Removed records may still sit in the chain during the walk and are skipped.
    for (Breakpoint* bp = break_chain(line); bp; bp = bp->next_in_line) {
        if (!bp->removed && break_at_place(bp, file) &&
            !append_listing(list, bp, kLineListingTuple))
            return listing_failed(list);
    }
    return list;
}

PyObject* tracer_get_file_breaks(PyObject*, PyObject* args) {
    FileNameArg file_arg("tracer_get_file_breaks");
    if (!PyArg_ParseTuple(args, "O&:tracer_get_file_breaks", file_name_arg, &file_arg))
        return nullptr;
    if (!require_init()) return nullptr;
    const char* file = file_arg.text;
    // Each item made may run code that changes the table: its records are taken first.
    BreakWalk walk;
    BreakSnapshot taken;
    if (!snapshot_file_breaks(file, &taken)) return nullptr;
    PyObject* list = PyList_New(0);
    if (!list) return out_of_memory();
    for (size_t i = 0; i < taken.count; i++) {
        Breakpoint* bp = taken.items[i];
        // Building an earlier item may have cleared this record since the snapshot was taken.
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
    // Only frame objects are accepted. Passing 0 only asks for an answer: hit counts and ignore
    // counts are left alone and temporary breakpoints do not fire.
    if (!PyArg_ParseTuple(args, "O!:break_here", &PyFrame_Type, &frame)) return nullptr;
    if (!require_init()) return nullptr;
    if (check_breaks((PyFrameObject*)frame, 0)) Py_RETURN_TRUE;
    Py_RETURN_FALSE;
}
