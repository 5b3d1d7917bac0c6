// Except-clause reader for 3.12 and 3.13 bytecode: as 3.11 (handlers from the exception table,
// PUSH_EXC_INFO first, CHECK_EXC_MATCH), but the jump to the next clause is POP_JUMP_IF_FALSE
// (relative to the end of its cache entries, which 3.13 has), LOAD_ATTR keeps its name index in
// the upper bits, fast locals come through PyFrame_GetVar, LOAD_FAST_CHECK loads one where it
// may be unbound, and 3.13 loads two fast locals with one LOAD_FAST_LOAD_FAST.
#include "interp/handlers.h"

#if PY_VERSION_HEX >= 0x030C0000

#include <opcode.h>

namespace {

#ifdef LOAD_FAST_LOAD_FAST
const int kLoadFastPair = LOAD_FAST_LOAD_FAST;
#else
const int kLoadFastPair = -1;
#endif

}  // namespace

PyObject* frame_fast_value(PyFrameObject* frame, PyCodeObject* code, int index) {
    PyObject* name = tuple_item(code->co_localsplusnames, index);
    if (!name) return nullptr;
    PyObject* value = PyFrame_GetVar(frame, name);  // NameError when unbound
    if (!value) PyErr_Clear();
    return value;
}

const ClauseFamily kClauseFamily = {
    cached_word_next_instruction,
    word_peek_opcode,
    -1,
    {1, true, LOAD_FAST_CHECK, kLoadFastPair},
    {ClauseJump::kForward, CHECK_EXC_MATCH, -1, POP_JUMP_IF_FALSE, 2},
};

#endif
