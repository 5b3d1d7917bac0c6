#include "exceptions.h"

#include "api.h"
#include "tracer_state.h"

ExcIgnore* find_exc_ignore(const char*, int) { return nullptr; }

void exc_ignores_clear() {
    hash_table_delete(&tracer.exc_ignore_table);
    hash_table_init(&tracer.exc_ignore_table, 4);
}

PyObject* tracer_set_exception_mode(PyObject*, PyObject*) { return not_implemented("set_exception_mode"); }
PyObject* tracer_get_exception_mode(PyObject*, PyObject*) { return not_implemented("get_exception_mode"); }
PyObject* tracer_ignore_exception_loc(PyObject*, PyObject*) { return not_implemented("ignore_exception_loc"); }
PyObject* tracer_clear_exception_ignores(PyObject*, PyObject*) { return not_implemented("clear_exception_ignores"); }
