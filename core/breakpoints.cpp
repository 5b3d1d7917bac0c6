// The breakpoint store: records chained by line number in break_table, and the functions that
// set, change, list and clear them.
#include "breakpoints.h"

#include <cstdlib>
#include <cstring>

#include "api.h"
#include "break_check.h"
#include "file_identity.h"
#include "run_control.h"

int break_checks_running = 0;
static Breakpoint* deferred_free = nullptr;

PyObject* out_of_memory() {
    PyErr_SetString(PyExc_MemoryError, "Out of memory");
    return nullptr;
}

void free_breakpoint(Breakpoint* bp) {
    free(bp->file);
    free(bp->resolved_file);
    free(bp->cond);
    Py_XDECREF(bp->cond_code);
    Py_XDECREF(bp->memo_code);
    free(bp);
}

void discard_breakpoint(Breakpoint* bp) {
    if (bp->removed) return;  // already waiting for the running checks to end
    forget_changed_break(bp);
    if (break_checks_running > 0) {
        bp->removed = 1;
        bp->next_changed = deferred_free;
        deferred_free = bp;
    } else {
        free_breakpoint(bp);
    }
}

void free_deferred_breakpoints() {
    while (deferred_free) {
        Breakpoint* bp = deferred_free;
        deferred_free = bp->next_changed;
        free_breakpoint(bp);
    }
}

void break_store_clear_all() {
    HashCursor cursor;
    for (HashEntry* e = hash_table_first(&tracer.break_table, &cursor); e;
         e = hash_table_next(&cursor)) {
        Breakpoint* bp = static_cast<Breakpoint*>(e->value);
        while (bp) {
            Breakpoint* next = bp->next_in_line;
            discard_breakpoint(bp);
            bp = next;
        }
    }
    hash_table_delete(&tracer.break_table);
    hash_table_init(&tracer.break_table, 4);
}

void unlink_breakpoint(Breakpoint* bp) {
    HashEntry* entry = hash_table_find(&tracer.break_table, &bp->lineno);
    if (!entry) return;
    Breakpoint** link = reinterpret_cast<Breakpoint**>(&entry->value);
    while (*link && *link != bp) link = &(*link)->next_in_line;
    if (!*link) return;
    *link = bp->next_in_line;
    if (!entry->value) hash_entry_delete(entry);
}

// Records at (file, line), compared byte for byte with the name the caller set them with.
static inline bool at_place(const Breakpoint* bp, const char* file) {
    return strcmp(bp->file, file) == 0;
}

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
    int id = tracer.next_break_id++;

    Breakpoint* bp = static_cast<Breakpoint*>(calloc(1, sizeof(Breakpoint)));
    if (!bp) return out_of_memory();
    bp->id = id;
    bp->lineno = line;
    bp->enabled = (uint8_t)enabled;
    bp->temporary = (uint8_t)temporary;
    bp->ignore_count = ignore;
    bp->file = strdup(file);
    bp->cond = cond_text ? strdup(cond_text) : nullptr;
    if (!bp->file || (cond_text && !bp->cond)) {
        free_breakpoint(bp);
        return out_of_memory();
    }
    int is_new;
    HashEntry* entry = hash_table_find_or_add(&tracer.break_table, &bp->lineno, &is_new);
    if (!entry) {
        free_breakpoint(bp);
        return out_of_memory();
    }
    bp->next_in_line = static_cast<Breakpoint*>(entry->value);
    entry->value = bp;
    if (!resolve_break_file(bp)) {
        unlink_breakpoint(bp);
        free_breakpoint(bp);
        return nullptr;
    }
    if (tracer.trace_requested) start_tracing(0, FULL_STACK_LIMIT);
    return QUORREL_INT_FROM_LONG(id);
}

PyObject* tracer_clear_breaks(PyObject*, PyObject* args) {
    const char* file;
    int line;
    if (!PyArg_ParseTuple(args, "si:tracer_clear_breaks", &file, &line)) return nullptr;
    if (!require_init()) return nullptr;
    int32_t lineno = line;
    HashEntry* entry = hash_table_find(&tracer.break_table, &lineno);
    if (!entry) Py_RETURN_NONE;
    Breakpoint** link = reinterpret_cast<Breakpoint**>(&entry->value);
    while (*link) {
        Breakpoint* bp = *link;
        if (at_place(bp, file)) {
            *link = bp->next_in_line;
            discard_breakpoint(bp);
        } else {
            link = &bp->next_in_line;
        }
    }
    if (!entry->value) hash_entry_delete(entry);
    Py_RETURN_NONE;
}

PyObject* tracer_enable_breaks(PyObject*, PyObject* args) {
    const char* file;
    int line, enabled;
    if (!PyArg_ParseTuple(args, "sii:tracer_enable_breaks", &file, &line, &enabled))
        return nullptr;
    if (!require_init()) return nullptr;
    bool matched = false;
    for (Breakpoint* bp = break_chain(line); bp; bp = bp->next_in_line) {
        if (!at_place(bp, file)) continue;
        bp->enabled = enabled ? 1 : 0;
        matched = true;
    }
    if (enabled && matched && tracer.trace_requested) start_tracing(0, FULL_STACK_LIMIT);
    Py_RETURN_NONE;
}

PyObject* tracer_ignore_breaks(PyObject*, PyObject* args) {
    const char* file;
    int line, count;
    if (!PyArg_ParseTuple(args, "sii:tracer_ignore_breaks", &file, &line, &count)) return nullptr;
    if (!require_init()) return nullptr;
    for (Breakpoint* bp = break_chain(line); bp; bp = bp->next_in_line) {
        if (at_place(bp, file)) bp->ignore_count = count;
    }
    Py_RETURN_NONE;
}

PyObject* tracer_set_breaks_cond(PyObject*, PyObject* args) {
    const char* file;
    int line;
    const char* cond;
    if (!PyArg_ParseTuple(args, "sis:tracer_set_breaks_cond", &file, &line, &cond))
        return nullptr;
    if (!require_init()) return nullptr;
    for (Breakpoint* bp = break_chain(line); bp; bp = bp->next_in_line) {
        if (!at_place(bp, file)) continue;
        free(bp->cond);
        Py_CLEAR(bp->cond_code);
        bp->cond = cond[0] ? strdup(cond) : nullptr;  // a failed copy leaves no condition
    }
    Py_RETURN_NONE;
}

static PyObject* cond_object(const Breakpoint* bp) {
    if (!bp->cond) Py_RETURN_NONE;
    return QUORREL_STR_FROM_STRING(bp->cond);
}

// Appends a listing tuple; false (MemoryError set) on failure.
static bool append_listing(PyObject* list, const Breakpoint* bp, bool with_line) {
    PyObject* cond = cond_object(bp);
    if (!cond) return false;
    PyObject* item = with_line ? Py_BuildValue("(iiiiNii)", bp->lineno, bp->id, bp->enabled ? 1 : 0,
                                               bp->temporary ? 1 : 0, cond, bp->ignore_count,
                                               bp->hit_count)
                               : Py_BuildValue("(iiiNii)", bp->id, bp->enabled ? 1 : 0,
                                               bp->temporary ? 1 : 0, cond, bp->ignore_count,
                                               bp->hit_count);
    if (!item) return false;
    int failed = PyList_Append(list, item);
    Py_DECREF(item);
    return failed == 0;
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
    PyObject* list = PyList_New(0);
    if (!list) return out_of_memory();
    for (Breakpoint* bp = break_chain(line); bp; bp = bp->next_in_line) {
        if (at_place(bp, file) && !append_listing(list, bp, false)) return listing_failed(list);
    }
    return list;
}

PyObject* tracer_get_file_breaks(PyObject*, PyObject* args) {
    const char* file;
    if (!PyArg_ParseTuple(args, "s:tracer_get_file_breaks", &file)) return nullptr;
    if (!require_init()) return nullptr;
    PyObject* list = PyList_New(0);
    if (!list) return out_of_memory();
    HashCursor cursor;
    for (HashEntry* e = hash_table_first(&tracer.break_table, &cursor); e;
         e = hash_table_next(&cursor)) {
        for (Breakpoint* bp = static_cast<Breakpoint*>(e->value); bp; bp = bp->next_in_line) {
            if (at_place(bp, file) && !append_listing(list, bp, true)) return listing_failed(list);
        }
    }
    return list;
}

PyObject* tracer_clear_all_breaks(PyObject*, PyObject*) {
    if (!require_init()) return nullptr;
    break_store_clear_all();
    Py_RETURN_NONE;
}
