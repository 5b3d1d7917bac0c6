// Except-clause reader for 3.11 bytecode. A try statement's handler (from the exception table)
// begins with PUSH_EXC_INFO; a bare clause is POP_TOP, a typed one is the class expression,
// CHECK_EXC_MATCH and POP_JUMP_FORWARD_IF_FALSE to the next clause (code units after the jump).
// Instructions carry inline cache entries, which the reader steps over. LOAD_GLOBAL keeps its
// name index above a flag bit.
#include "interp/handlers.h"

#if PY_VERSION_HEX >= 0x030B0000 && PY_VERSION_HEX < 0x030C0000

#include <opcode.h>

PyObject* frame_fast_value(PyFrameObject* frame, PyCodeObject* code, int index) {
    // Fast locals are reachable only through the f_locals snapshot on 3.11.
    PyObject* name = tuple_item(code->co_localsplusnames, index);
    return name ? owned_namespace_lookup(PyFrame_GetLocals(frame), name) : nullptr;
}

const ClauseFamily kClauseFamily = {
    cached_word_next_instruction,
    word_peek_opcode,
    -1,
    {1, false, -1, -1},
    {ClauseJump::kForward, CHECK_EXC_MATCH, -1, POP_JUMP_FORWARD_IF_FALSE, 2},
};

#endif
