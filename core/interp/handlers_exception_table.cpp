// From 3.11 on there is no block stack: the code's exception table maps each instruction to the
// one handler that receives an exception raised there. A handler that does not catch (except
// clauses that do not match, finally, with, and the cleanups the compiler adds around handlers)
// re-raises from inside its own code, so the next candidate is the handler covering that
// handler's first instruction, and so on until no entry covers it. Frames are opaque: their
// namespaces come through the frame accessors.
#include "interp/handlers.h"

#if PY_VERSION_HEX >= 0x030B0000

#include <opcode.h>

#include "interp/frames.h"

namespace {

// One number of the table: six bits a byte, most significant first, bit 6 set while more
// follow; bit 7 marks the first byte of an entry and is not part of the value.
bool parse_varint(const unsigned char** pos, const unsigned char* end, int* value) {
    if (*pos >= end) return false;
    unsigned char byte = *(*pos)++;
    long result = byte & 63;
    while (byte & 64) {
        if (*pos >= end || result > (1L << 24)) return false;
        byte = *(*pos)++;
        result = (result << 6) | (byte & 63);
    }
    *value = (int)result;
    return true;
}

const unsigned char* skip_to_next_entry(const unsigned char* pos, const unsigned char* end) {
    while (pos < end && (*pos & 128) == 0) pos++;
    return pos;
}

// The opcode of the instruction at index (code units), or -1.
int opcode_at(PyObject* bytecode, int index) {
    Py_ssize_t offset = (Py_ssize_t)index * 2;
    if (index < 0 || offset + 1 >= PyBytes_GET_SIZE(bytecode)) return -1;
    return (unsigned char)PyBytes_AS_STRING(bytecode)[offset];
}

// COPY 3; POP_EXCEPT; RERAISE 1: puts back the exception that was being handled before and
// re-raises. It marks code running inside an except or finally body.
bool is_exception_state_cleanup(PyObject* bytecode, int index) {
    return opcode_at(bytecode, index) == COPY && opcode_at(bytecode, index + 1) == POP_EXCEPT;
}

// The leading fields of the interpreter's frame record, the same size from 3.11 through 3.13:
// eight pointers, then the stack top and two small fields, then locals and the value stack.
struct InterpreterFrameHead {
    void* fields[8];
    int stacktop;
    char small[4];
    PyObject* localsplus[1];
};

// The value stack item index (from the bottom; borrowed), or nullptr.
PyObject* stack_item(PyFrameObject* frame, PyCodeObject* code, int index) {
    if (index < 0 || index >= code->co_stacksize) return nullptr;
    auto* record = static_cast<InterpreterFrameHead*>(QUORREL_FRAME_HEAD(frame)->f_frame);
    return record ? record->localsplus[code->co_nlocalsplus + index] : nullptr;
}

// Whether the handler of entry, which begins with PUSH_EXC_INFO, catches exc_type: one of its
// except clauses, or the __exit__ of a with statement, found on the stack just below the
// handler's depth.
bool handler_catches(PyFrameObject* frame, PyCodeObject* code, PyObject* bytecode,
                     const ExceptionTableEntry& entry, PyObject* exc_type) {
    CodeCursor cursor;
    cursor.start = reinterpret_cast<const unsigned char*>(PyBytes_AS_STRING(bytecode));
    cursor.end = cursor.start + PyBytes_GET_SIZE(bytecode);
    if (entry.target < 0 || 2L * entry.target >= cursor.end - cursor.start) return false;
    cursor.pos = cursor.start + 2L * entry.target;
    int arg;
    if (kClauseFamily.next_instruction(&cursor, &arg) != PUSH_EXC_INFO) return false;
    if (kClauseFamily.peek_opcode(&cursor) == WITH_EXCEPT_START)
        return with_exit_catches(stack_item(frame, code, entry.depth - 1), exc_type);
    return handler_clauses_catch(frame, code, exc_type, &cursor);
}

enum class HandlerWalk { kCatches, kBlock, kNothing };

// Follows the handlers of frame from its current instruction. With exc_type, stops at the first
// except clause that catches it; without, at the first handler that stands for a block.
HandlerWalk walk_handlers(PyFrameObject* frame, PyObject* exc_type) {
    int lasti = PyFrame_GetLasti(frame);
    if (lasti < 0) return HandlerWalk::kNothing;
    PyCodeObject* code = PyFrame_GetCode(frame);
    PyObject* table = code->co_exceptiontable;
    HandlerWalk result = HandlerWalk::kNothing;
    PyObject* bytecode = nullptr;
    if (table && PyBytes_Check(table) && PyBytes_GET_SIZE(table) > 0) {
        int index = lasti / 2;
        // Every entry takes several bytes: a chain longer than the table has no end.
        for (Py_ssize_t step = 0; step < PyBytes_GET_SIZE(table); ++step) {
            ExceptionTableEntry entry;
            if (!exception_table_find(table, index, &entry)) break;
            if (!bytecode) {
                bytecode = PyCode_GetCode(code);
                if (!bytecode || !PyBytes_Check(bytecode)) {
                    PyErr_Clear();
                    break;
                }
            }
            bool statement_handler = opcode_at(bytecode, entry.target) == PUSH_EXC_INFO;
            if (!exc_type) {
                if (statement_handler || is_exception_state_cleanup(bytecode, entry.target)) {
                    result = HandlerWalk::kBlock;
                    break;
                }
            } else if (statement_handler &&
                       handler_catches(frame, code, bytecode, entry, exc_type)) {
                result = HandlerWalk::kCatches;
                break;
            }
            index = entry.target;
        }
    }
    Py_XDECREF(bytecode);
    Py_DECREF(code);
    return result;
}

}  // namespace

bool exception_table_find(PyObject* table, int index, ExceptionTableEntry* entry) {
    const unsigned char* pos = reinterpret_cast<const unsigned char*>(PyBytes_AS_STRING(table));
    const unsigned char* end = pos + PyBytes_GET_SIZE(table);
    while (pos < end) {
        int start, length, target, depth_lasti;
        if (!parse_varint(&pos, end, &start)) return false;
        if (start > index) return false;  // entries are sorted by start
        if (!parse_varint(&pos, end, &length)) return false;
        if (start + length > index) {
            if (!parse_varint(&pos, end, &target) || !parse_varint(&pos, end, &depth_lasti))
                return false;
            entry->start = start;
            entry->end = start + length;
            entry->target = target;
            entry->depth = depth_lasti >> 1;
            entry->lasti = (depth_lasti & 1) != 0;
            return true;
        }
        pos = skip_to_next_entry(pos, end);
    }
    return false;
}

PyObject* frame_name_value(PyFrameObject* frame, PyObject* name, bool with_locals) {
    PyObject* value = nullptr;
    if (with_locals) value = owned_namespace_lookup(PyFrame_GetLocals(frame), name);
    if (!value) value = owned_namespace_lookup(PyFrame_GetGlobals(frame), name);
    if (!value) value = owned_namespace_lookup(PyFrame_GetBuiltins(frame), name);
    return value;
}

bool code_instructions(PyCodeObject* code, CodeCursor* cursor, PyObject** owner) {
    PyObject* bytes = PyCode_GetCode(code);
    if (!bytes || !PyBytes_Check(bytes)) {
        Py_XDECREF(bytes);
        PyErr_Clear();
        *owner = nullptr;
        return false;
    }
    *owner = bytes;
    cursor->start = reinterpret_cast<const unsigned char*>(PyBytes_AS_STRING(bytes));
    cursor->end = cursor->start + PyBytes_GET_SIZE(bytes);
    cursor->pos = cursor->start;
    return true;
}

int cached_word_next_instruction(CodeCursor* cursor, int* arg) {
    return word_decode(cursor, CACHE, arg);
}

bool frame_handler_catches(PyFrameObject* frame, PyObject* exc_type) {
    return walk_handlers(frame, exc_type) == HandlerWalk::kCatches;
}

// The handlers that 3.10 kept as blocks: those of try and with statements, and the restore of
// the previous exception around an except or finally body (3.10's EXCEPT_HANDLER block). Not
// the ones the compiler adds for its own bookkeeping (a generator's StopIteration conversion,
// an inlined comprehension's saved names), which had no block before.
bool frame_inside_block(PyFrameObject* frame) {
    return walk_handlers(frame, nullptr) == HandlerWalk::kBlock;
}

#endif
