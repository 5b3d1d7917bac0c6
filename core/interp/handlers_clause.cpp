// What every bytecode family shares when reading an except clause: the element-by-element
// evaluation of its class expression, namespace lookups and the wordcode decoder.
#include "interp/handlers.h"

void clause_begin(ClauseState* state) {
    state->matched = false;
    state->current = nullptr;
    state->base = nullptr;
}

void clause_end(ClauseState* state) {
    Py_CLEAR(state->current);
    Py_CLEAR(state->base);
}

void clause_load(ClauseState* state, PyObject* value) {
    if (state->matched) {
        Py_XDECREF(value);
        return;
    }
    Py_XSETREF(state->current, value);
}

void clause_load_attr(ClauseState* state, PyObject* name) {
    if (!state->matched && state->base && name) {
        PyObject* value = PyObject_GetAttr(state->base, name);
        if (!value) PyErr_Clear();
        Py_XSETREF(state->current, value);
    }
    Py_CLEAR(state->base);
}

void clause_settle(ClauseState* state, bool next_is_attr, PyObject* exc_type) {
    if (next_is_attr) {
        // A dotted name is followed one attribute at a time; a missing object stays missing.
        Py_XSETREF(state->base, state->current);
        state->current = nullptr;
        return;
    }
    if (state->current) {
        state->matched = PyErr_GivenExceptionMatches(exc_type, state->current) != 0;
        Py_CLEAR(state->current);
    }
}

PyObject* namespace_lookup(PyObject* mapping, PyObject* name) {
    if (!mapping) return nullptr;
    if (PyDict_Check(mapping)) {
        PyObject* value = PyDict_GetItem(mapping, name);  // borrowed; hides lookup errors
        Py_XINCREF(value);
        return value;
    }
    // Any mapping may stand for the locals (exec, class bodies with __prepare__), as for the
    // interpreter's own LOAD_NAME.
    PyObject* value = PyObject_GetItem(mapping, name);
    if (!value) PyErr_Clear();
    return value;
}

int word_next_instruction(WordCursor* cursor, int extended_arg, int cache_opcode, int* arg) {
    unsigned int value = 0;
    for (;;) {
        if (cursor->end - cursor->pos < 2) {
            cursor->pos = cursor->end;
            return -1;
        }
        int opcode = cursor->pos[0];
        value = (value << 8) | cursor->pos[1];
        cursor->pos += 2;
        if (opcode == extended_arg) continue;
        while (cache_opcode >= 0 && cursor->end - cursor->pos >= 2 && cursor->pos[0] == cache_opcode)
            cursor->pos += 2;
        *arg = (int)value;
        return opcode;
    }
}

int word_peek_opcode(const WordCursor* cursor, int extended_arg) {
    for (const unsigned char* p = cursor->pos; cursor->end - p >= 2; p += 2) {
        if (p[0] != extended_arg) return p[0];
    }
    return -1;
}
