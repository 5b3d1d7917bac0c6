// Except-clause reader for 3.11 bytecode. A try statement's handler (from the exception table)
// begins with PUSH_EXC_INFO; a bare clause is POP_TOP, a typed one is the class expression,
// CHECK_EXC_MATCH and POP_JUMP_FORWARD_IF_FALSE to the next clause (code units after the jump).
// Instructions carry inline cache entries, which the reader steps over.
#include "interp/handlers.h"

#if PY_VERSION_HEX >= 0x030B0000 && PY_VERSION_HEX < 0x030C0000

#include <opcode.h>

namespace {

PyObject* tuple_item(PyObject* tuple, int index) {
    if (!tuple || !PyTuple_Check(tuple) || index < 0 || index >= PyTuple_GET_SIZE(tuple))
        return nullptr;
    return PyTuple_GET_ITEM(tuple, index);
}

// Looks name up in a namespace that a frame accessor returns as a new reference.
PyObject* lookup_owned(PyObject* mapping, PyObject* name) {
    if (!mapping) {
        PyErr_Clear();
        return nullptr;
    }
    PyObject* value = namespace_lookup(mapping, name);
    Py_DECREF(mapping);
    return value;
}

PyObject* lookup_global(PyFrameObject* frame, PyObject* name) {
    PyObject* value = lookup_owned(PyFrame_GetGlobals(frame), name);
    if (!value) value = lookup_owned(PyFrame_GetBuiltins(frame), name);
    return value;
}

// The object a load instruction would push, or nullptr (new reference).
PyObject* load_value(PyFrameObject* frame, PyCodeObject* code, int opcode, int arg) {
    switch (opcode) {
        case LOAD_CONST: {
            PyObject* value = tuple_item(code->co_consts, arg);
            Py_XINCREF(value);
            return value;
        }
        case LOAD_NAME: {
            PyObject* name = tuple_item(code->co_names, arg);
            if (!name) return nullptr;
            PyObject* value = lookup_owned(PyFrame_GetLocals(frame), name);
            return value ? value : lookup_global(frame, name);
        }
        case LOAD_GLOBAL: {
            PyObject* name = tuple_item(code->co_names, arg >> 1);
            return name ? lookup_global(frame, name) : nullptr;
        }
        case LOAD_FAST: {
            // Fast locals are reachable only through the f_locals snapshot on 3.11.
            PyObject* name = tuple_item(code->co_localsplusnames, arg);
            return name ? lookup_owned(PyFrame_GetLocals(frame), name) : nullptr;
        }
    }
    return nullptr;
}

int next_instruction(WordCursor* cursor, int* arg) {
    return word_next_instruction(cursor, EXTENDED_ARG, CACHE, arg);
}

// Reads one typed clause, the cursor on its first instruction. On a clause that does not match
// the cursor is left on the next clause; on one that cannot be read, at the end.
bool except_clause_matches(PyFrameObject* frame, PyCodeObject* code, PyObject* exc_type,
                           WordCursor* cursor) {
    ClauseState state;
    clause_begin(&state);
    for (;;) {
        int arg;
        int opcode = next_instruction(cursor, &arg);
        switch (opcode) {
            case LOAD_CONST:
            case LOAD_NAME:
            case LOAD_GLOBAL:
            case LOAD_FAST:
                clause_load(&state, state.matched ? nullptr : load_value(frame, code, opcode, arg));
                break;
            case LOAD_ATTR:
                clause_load_attr(&state, tuple_item(code->co_names, arg));
                break;
            case BUILD_TUPLE:
                break;
            case CHECK_EXC_MATCH: {
                int distance;
                if (next_instruction(cursor, &distance) == POP_JUMP_FORWARD_IF_FALSE &&
                    distance >= 0 && cursor->end - cursor->pos > 2L * distance) {
                    cursor->pos += 2L * distance;
                    bool matched = state.matched;
                    clause_end(&state);
                    return matched;
                }
                cursor->pos = cursor->end;
                clause_end(&state);
                return false;
            }
            default:
                cursor->pos = cursor->end;
                clause_end(&state);
                return false;
        }
        clause_settle(&state, word_peek_opcode(cursor, EXTENDED_ARG) == LOAD_ATTR, exc_type);
    }
}

bool starts_typed_clause(int opcode) {
    return opcode == LOAD_CONST || opcode == LOAD_NAME || opcode == LOAD_GLOBAL ||
           opcode == LOAD_FAST;
}

}  // namespace

bool handler_catches(PyFrameObject* frame, PyCodeObject* code, PyObject* bytecode, int target,
                     PyObject* exc_type) {
    WordCursor cursor;
    cursor.start = reinterpret_cast<const unsigned char*>(PyBytes_AS_STRING(bytecode));
    cursor.end = cursor.start + PyBytes_GET_SIZE(bytecode);
    if (target < 0 || 2L * target >= cursor.end - cursor.start) return false;
    cursor.pos = cursor.start + 2L * target;
    int arg;
    if (next_instruction(&cursor, &arg) != PUSH_EXC_INFO) return false;
    while (cursor.pos < cursor.end) {
        int opcode = word_peek_opcode(&cursor, EXTENDED_ARG);
        if (opcode == POP_TOP) return true;  // a bare except clause
        if (opcode == NOP) {
            next_instruction(&cursor, &arg);
        } else if (starts_typed_clause(opcode)) {
            if (except_clause_matches(frame, code, exc_type, &cursor)) return true;
        } else {
            // RERAISE after the last clause, or a finally or with handler.
            return false;
        }
    }
    return false;
}

#endif
