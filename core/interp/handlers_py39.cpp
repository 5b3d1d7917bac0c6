// Except-clause reader for 3.9 and 3.10 bytecode: as 3.8 (SETUP_FINALLY blocks, except handlers
// told by DUP_TOP or POP_TOP first), but a typed clause ends in JUMP_IF_NOT_EXC_MATCH to the
// next clause. 3.10 counts jump targets and block handlers in code units, 3.9 in bytes.
#include "interp/handlers.h"

#if PY_VERSION_HEX >= 0x03090000 && PY_VERSION_HEX < 0x030B0000

#include <opcode.h>

namespace {

#if PY_VERSION_HEX >= 0x030A0000
const int kOffsetUnit = 2;
#else
const int kOffsetUnit = 1;
#endif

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

int next_instruction(WordCursor* cursor, int* arg) {
    return word_next_instruction(cursor, EXTENDED_ARG, -1, arg);
}

// Reads one typed clause, the cursor just past its DUP_TOP. On a clause that does not match
// the cursor is left on the next clause; on one that cannot be read, at the end.
bool except_clause_matches(PyFrameObject* frame, PyObject* exc_type, WordCursor* cursor) {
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
            case JUMP_IF_NOT_EXC_MATCH: {
                long target = (long)arg * kOffsetUnit;
                if (target >= cursor->pos - cursor->start && target < cursor->end - cursor->start) {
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
        clause_settle(&state, word_peek_opcode(cursor, EXTENDED_ARG) == LOAD_ATTR, exc_type);
    }
}

bool handler_catches(PyFrameObject* frame, const PyTryBlock* block, PyObject* exc_type) {
    PyObject* co_code = frame->f_code->co_code;
    if (!PyBytes_Check(co_code)) return false;
    Py_ssize_t size = PyBytes_GET_SIZE(co_code);
    long handler = (long)block->b_handler * kOffsetUnit;
    if (handler < 0 || handler >= size) return false;
    WordCursor cursor;
    cursor.start = reinterpret_cast<const unsigned char*>(PyBytes_AS_STRING(co_code));
    cursor.end = cursor.start + size;
    cursor.pos = cursor.start + handler;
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
            default:  // RERAISE after the last clause, or a finally or with handler
                return false;
        }
    }
    return false;
}

}  // namespace

bool frame_handler_catches(PyFrameObject* frame, PyObject* exc_type) {
    for (int i = frame->f_iblock - 1; i >= 0; --i) {
        const PyTryBlock* block = &frame->f_blockstack[i];
        if (block->b_type == SETUP_FINALLY && handler_catches(frame, block, exc_type)) return true;
    }
    return false;
}

bool frame_inside_block(PyFrameObject* frame) { return frame->f_iblock > 0; }

#endif
