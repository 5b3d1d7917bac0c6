#include "breakpoints.h"

#include <cstdlib>

#include "api.h"

void free_breakpoint(Breakpoint* bp) {
    free(bp->file);
    free(bp->resolved_file);
    free(bp->cond);
    free(bp);
}

void break_store_clear_all() {
    HashCursor cursor;
    for (HashEntry* e = hash_table_first(&tracer.break_table, &cursor); e;
         e = hash_table_next(&cursor)) {
        Breakpoint* bp = static_cast<Breakpoint*>(e->value);
        while (bp) {
            Breakpoint* next = bp->next_in_line;
            free_breakpoint(bp);
            bp = next;
        }
    }
    hash_table_delete(&tracer.break_table);
    hash_table_init(&tracer.break_table, 4);
}

PyObject* tracer_set_break(PyObject*, PyObject*) { return not_implemented("set_break"); }
PyObject* tracer_clear_breaks(PyObject*, PyObject*) { return not_implemented("clear_breaks"); }
PyObject* tracer_enable_breaks(PyObject*, PyObject*) { return not_implemented("enable_breaks"); }
PyObject* tracer_ignore_breaks(PyObject*, PyObject*) { return not_implemented("ignore_breaks"); }
PyObject* tracer_set_breaks_cond(PyObject*, PyObject*) { return not_implemented("set_breaks_cond"); }
PyObject* tracer_get_breaks(PyObject*, PyObject*) { return not_implemented("get_breaks"); }
PyObject* tracer_get_file_breaks(PyObject*, PyObject*) { return not_implemented("get_file_breaks"); }
PyObject* tracer_clear_all_breaks(PyObject*, PyObject*) { return not_implemented("clear_all_breaks"); }
