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

}  // namespace

const ClauseFamily kClauseFamily = {
    word_next_instruction,
    word_peek_opcode,
    DUP_TOP,
    {0, false, -1, -1},
    {ClauseJump::kAbsolute, JUMP_IF_NOT_EXC_MATCH, -1, -1, kOffsetUnit},
    {SETUP_FINALLY, kOffsetUnit, read_bytes_code},
};

#endif
