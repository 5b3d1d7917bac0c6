// Except-clause reader for 2.7 bytecode: SETUP_EXCEPT blocks on the frame's block stack;
// instructions of one or three bytes; a typed clause is DUP_TOP, the class expression,
// COMPARE_OP exception-match and POP_JUMP_IF_FALSE to the next clause (absolute offset).
#include "interp/handlers.h"

#if PY_MAJOR_VERSION == 2

#include <opcode.h>

namespace {

// -1 at the end of the code (or in a truncated instruction).
int next_instruction(CodeCursor* cursor, int* arg) {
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

int peek_opcode(const CodeCursor* cursor) {
    const unsigned char* p = cursor->pos;
    while (p < cursor->end && *p == EXTENDED_ARG) p += 3;
    return p < cursor->end ? *p : -1;
}

// co_code may be any object with a read buffer on 2.x.
bool read_code(PyCodeObject* code, CodeCursor* cursor) {
    PyObject* co_code = code->co_code;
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
    cursor->start = reinterpret_cast<const unsigned char*>(bytes);
    cursor->end = cursor->start + size;
    cursor->pos = cursor->start;
    return true;
}

}  // namespace

const ClauseFamily kClauseFamily = {
    next_instruction,
    peek_opcode,
    DUP_TOP,
    {0, false, -1, -1},
    {ClauseJump::kCompareThenAbsolute, COMPARE_OP, PyCmp_EXC_MATCH, POP_JUMP_IF_FALSE, 1},
    {SETUP_EXCEPT, 1, read_code},
};

#endif
