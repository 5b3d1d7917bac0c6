// Except-clause reader for 2.7 bytecode: SETUP_EXCEPT blocks on the frame's block stack;
// instructions of one or three bytes; a typed clause is DUP_TOP, the class expression,
// COMPARE_OP exception-match and POP_JUMP_IF_FALSE to the next clause (absolute offset).
#include "interp/handlers.h"

#if PY_MAJOR_VERSION == 2

#include <opcode.h>

namespace {

struct Cursor {
    const unsigned char* pos;
    const unsigned char* start;
    const unsigned char* end;
};

// -1 at the end of the code (or in a truncated instruction).
int next_instruction(Cursor* cursor, int* arg) {
    long extended = 0;
    for (;;) {
        if (cursor->pos >= cursor->end) return -1;
        int opcode = *cursor->pos;
        if (opcode < HAVE_ARGUMENT) {
            cursor->pos += 1;
            *arg = 0;
            return opcode;
        }
        if (cursor->end - cursor->pos < 3) {
            cursor->pos = cursor->end;
            return -1;
        }
        long value = cursor->pos[1] | (cursor->pos[2] << 8);
        cursor->pos += 3;
        if (opcode == EXTENDED_ARG) {
            extended = value << 16;
            continue;
        }
        *arg = (int)(extended + value);
        return opcode;
    }
}

int peek_opcode(const Cursor* cursor) {
    const unsigned char* p = cursor->pos;
    while (p < cursor->end && *p == EXTENDED_ARG) p += 3;
    return p < cursor->end ? *p : -1;
}

PyObject* tuple_item(PyObject* tuple, int index) {
    if (!PyTuple_Check(tuple) || index < 0 || index >= PyTuple_GET_SIZE(tuple)) return nullptr;
    return PyTuple_GET_ITEM(tuple, index);
}

PyObject* first_found(PyObject* a, PyObject* b, PyObject* c, PyObject* name) {
    PyObject* value = namespace_lookup(a, name);
    if (!value) value = namespace_lookup(b, name);
    if (!value && c) value = namespace_lookup(c, name);
    return value;
}

// The object a load instruction would push, or nullptr (new reference).
PyObject* load_value(PyFrameObject* frame, int opcode, int arg) {
    PyCodeObject* code = frame->f_code;
    switch (opcode) {
        case LOAD_CONST: {
            PyObject* value = tuple_item(code->co_consts, arg);
            Py_XINCREF(value);
            return value;
        }
        case LOAD_NAME: {
            PyObject* name = tuple_item(code->co_names, arg);
            if (!name) return nullptr;
            return first_found(frame->f_locals, frame->f_globals, frame->f_builtins, name);
        }
        case LOAD_GLOBAL: {
            PyObject* name = tuple_item(code->co_names, arg);
            if (!name) return nullptr;
            return first_found(frame->f_globals, frame->f_builtins, nullptr, name);
        }
        case LOAD_FAST: {
            if (!PyTuple_CheckExact(code->co_varnames) || arg < 0 ||
                arg >= PyTuple_GET_SIZE(code->co_varnames))
                return nullptr;
            PyObject* value = frame->f_localsplus[arg];
            Py_XINCREF(value);
            return value;
        }
    }
    return nullptr;
}

// Reads one typed clause, the cursor just past its DUP_TOP. On a clause that does not match
// the cursor is left on the next clause; on one that cannot be read, at the end.
bool except_clause_matches(PyFrameObject* frame, PyObject* exc_type, Cursor* cursor) {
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
                clause_load(&state, state.matched ? nullptr : load_value(frame, opcode, arg));
                break;
            case LOAD_ATTR:
                clause_load_attr(&state, tuple_item(frame->f_code->co_names, arg));
                break;
            case BUILD_TUPLE:
                break;
            case COMPARE_OP: {
                // The jump pops the comparison result itself: its target is the next clause.
                int target;
                long from = cursor->pos - cursor->start;
                if (arg == PyCmp_EXC_MATCH && next_instruction(cursor, &target) == POP_JUMP_IF_FALSE &&
                    target > from && target < cursor->end - cursor->start) {
                    cursor->pos = cursor->start + target;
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
        clause_settle(&state, peek_opcode(cursor) == LOAD_ATTR, exc_type);
    }
}

bool handler_catches(PyFrameObject* frame, const PyTryBlock* block, PyObject* exc_type) {
    PyObject* co_code = frame->f_code->co_code;
    const char* bytes;
    Py_ssize_t size;
    if (PyString_CheckExact(co_code)) {
        bytes = PyString_AS_STRING(co_code);
        size = PyString_GET_SIZE(co_code);
    } else {
        const void* buffer;
        if (PyObject_AsReadBuffer(co_code, &buffer, &size) < 0) {
            PyErr_Clear();
            return false;
        }
        bytes = static_cast<const char*>(buffer);
    }
    if (block->b_handler < 0 || block->b_handler >= size) return false;
    Cursor cursor;
    cursor.start = reinterpret_cast<const unsigned char*>(bytes);
    cursor.end = cursor.start + size;
    cursor.pos = cursor.start + block->b_handler;
    while (cursor.pos < cursor.end) {
        int arg;
        switch (next_instruction(&cursor, &arg)) {
            case POP_TOP:  // a bare except clause
                return true;
            case DUP_TOP:
                if (except_clause_matches(frame, exc_type, &cursor)) return true;
                break;
            case NOP:
                break;
            default:
                return false;
        }
    }
    return false;
}

}  // namespace

bool frame_handler_catches(PyFrameObject* frame, PyObject* exc_type) {
    for (int i = frame->f_iblock - 1; i >= 0; --i) {
        const PyTryBlock* block = &frame->f_blockstack[i];
        if (block->b_type == SETUP_EXCEPT && handler_catches(frame, block, exc_type)) return true;
    }
    return false;
}

bool frame_inside_block(PyFrameObject* frame) { return frame->f_iblock > 0; }

#endif
