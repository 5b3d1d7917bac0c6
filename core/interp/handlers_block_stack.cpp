// Handlers up to 3.10: a try statement pushes a block on the frame's block stack, and the
// block's handler offset leads to the code of its except clauses. Frames are plain structures:
// namespaces and fast locals are read from their fields.
#include "interp/handlers.h"

#if !QUORREL_OPAQUE_FRAMES

#include <opcode.h>

namespace {

bool handler_catches(PyFrameObject* frame, const PyTryBlock* block, PyObject* exc_type) {
    const BlockStackForm& form = kClauseFamily.blocks;
    CodeCursor cursor;
    if (!form.read_code(frame->f_code, &cursor)) return false;
    long handler = (long)block->b_handler * form.handler_unit;
    if (handler < 0 || handler >= cursor.end - cursor.start) return false;
    cursor.pos = cursor.start + handler;
    return handler_clauses_catch(frame, frame->f_code, exc_type, &cursor);
}

// The first instruction of a with statement's cleanup, which its block leads to.
#if defined(WITH_EXCEPT_START)
const int kWithCleanup = WITH_EXCEPT_START;  // 3.9, 3.10
#elif defined(WITH_CLEANUP_START)
const int kWithCleanup = WITH_CLEANUP_START;  // 3.8
#else
const int kWithCleanup = WITH_CLEANUP;  // 2.7
#endif

// For the block of a with statement, its bound __exit__ (borrowed): the statement pushes it
// just below the block's stack level. Otherwise nullptr.
PyObject* with_exit(PyFrameObject* frame, const PyTryBlock* block) {
    // 2.7 keeps SETUP_WITH as the block type, 3.x SETUP_FINALLY.
    if ((block->b_type != SETUP_FINALLY && block->b_type != SETUP_WITH) || block->b_level < 1)
        return nullptr;
    CodeCursor cursor;
    if (!kClauseFamily.blocks.read_code(frame->f_code, &cursor)) return nullptr;
    long handler = (long)block->b_handler * kClauseFamily.blocks.handler_unit;
    if (handler < 0 || handler >= cursor.end - cursor.start) return nullptr;
    cursor.pos = cursor.start + handler;
    if (kClauseFamily.peek_opcode(&cursor) != kWithCleanup) return nullptr;
    return frame->f_valuestack[block->b_level - 1];
}

}  // namespace

bool frame_handler_catches(PyFrameObject* frame, PyObject* exc_type) {
    int except_block = kClauseFamily.blocks.except_block;
    for (int i = frame->f_iblock - 1; i >= 0; --i) {
        const PyTryBlock* block = &frame->f_blockstack[i];
        PyObject* exit = with_exit(frame, block);
        if (exit) {
            if (with_exit_catches(exit, exc_type)) return true;
        } else if (block->b_type == except_block && handler_catches(frame, block, exc_type)) {
            return true;
        }
    }
    return false;
}

bool code_instructions(PyCodeObject* code, CodeCursor* cursor, PyObject** owner) {
    *owner = nullptr;
    return kClauseFamily.blocks.read_code(code, cursor);
}

bool frame_inside_block(PyFrameObject* frame) { return frame->f_iblock > 0; }

PyObject* frame_name_value(PyFrameObject* frame, PyObject* name, bool with_locals) {
    PyObject* value = with_locals ? namespace_lookup(frame->f_locals, name) : nullptr;
    if (!value) value = namespace_lookup(frame->f_globals, name);
    if (!value) value = namespace_lookup(frame->f_builtins, name);
    return value;
}

PyObject* frame_fast_value(PyFrameObject* frame, PyCodeObject* code, int index) {
    if (!PyTuple_CheckExact(code->co_varnames) || index < 0 ||
        index >= PyTuple_GET_SIZE(code->co_varnames))
        return nullptr;
    PyObject* value = frame->f_localsplus[index];
    Py_XINCREF(value);
    return value;
}

// The code's instructions as a bytes object holds them (every 3.x code object).
bool read_bytes_code(PyCodeObject* code, CodeCursor* cursor) {
    PyObject* co_code = code->co_code;
    if (!PyBytes_Check(co_code)) return false;
    cursor->start = reinterpret_cast<const unsigned char*>(PyBytes_AS_STRING(co_code));
    cursor->end = cursor->start + PyBytes_GET_SIZE(co_code);
    cursor->pos = cursor->start;
    return true;
}

#endif
