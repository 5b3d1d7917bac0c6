// Except-clause reader for 3.8 bytecode: try statements push SETUP_FINALLY blocks whether
// they hold except clauses or a finally clause (with statements too); an except handler is told
// by its first instruction, DUP_TOP for a typed clause or POP_TOP for a bare one. A typed clause
// is DUP_TOP, the class expression, COMPARE_OP exception-match and POP_JUMP_IF_FALSE to the
// next clause (absolute byte offset).
#include "interp/handlers.h"

#if PY_VERSION_HEX >= 0x03080000 && PY_VERSION_HEX < 0x03090000

#include <opcode.h>

const ClauseFamily kClauseFamily = {
    word_next_instruction,
    word_peek_opcode,
    DUP_TOP,
    {0, false, -1, -1},
    {ClauseJump::kCompareThenAbsolute, COMPARE_OP, PyCmp_EXC_MATCH, POP_JUMP_IF_FALSE, 1},
    {SETUP_FINALLY, 1, read_bytes_code},
};

#endif
