// Readers of except-clause bytecode. Where the handlers come from depends on the frame layout:
// the block stack up to 3.10 (handlers_block_stack.cpp), the code's exception table from 3.11
// (handlers_exception_table.cpp). One clause reader serves every bytecode family
// (handlers_clause.cpp); the family's file (handlers_py27, _py38, _py39, _py311, _py312, exactly
// one compiled in) describes how its clauses are written. unhandled.cpp walks the frames and asks
// about each one. Nothing here runs bytecode or leaves an exception set.
#ifndef QUORREL_INTERP_HANDLERS_H
#define QUORREL_INTERP_HANDLERS_H

#include "interp/compat.h"

// Implemented by handlers_block_stack.cpp up to 3.10, handlers_exception_table.cpp from 3.11.

// Whether an except handler active in frame at its current instruction catches exc_type.
bool frame_handler_catches(PyFrameObject* frame, PyObject* exc_type);
// Whether the frame is inside a block at its current instruction.
bool frame_inside_block(PyFrameObject* frame);
// The value of name in the frame's locals (only with_locals), globals or builtins, the first
// found (new reference), or nullptr.
PyObject* frame_name_value(PyFrameObject* frame, PyObject* name, bool with_locals);
// The value of fast local index (new reference), or nullptr when unbound or out of range. From
// 3.11 on the family's file supplies it: how fast locals can be reached changed in 3.12.
PyObject* frame_fast_value(PyFrameObject* frame, PyCodeObject* code, int index);

// A position in a code object's instructions.
struct CodeCursor {
    const unsigned char* pos;
    const unsigned char* start;
    const unsigned char* end;
};

// How a typed clause's class expression ends and leads to the next clause.
enum class ClauseJump {
    kCompareThenAbsolute,  // COMPARE_OP exception-match, then a jump to an absolute offset
    kAbsolute,             // the match instruction jumps itself, to an absolute offset
    kForward,              // the match instruction, then a jump counted from the end of the jump
};

// Element loads of a class expression (LOAD_CONST, LOAD_NAME, LOAD_GLOBAL, LOAD_FAST and
// LOAD_ATTR, and these where the family has them).
struct ElementForm {
    int global_arg_shift;  // LOAD_GLOBAL keeps a flag below the name index from 3.11
    bool attr_method_bit;  // LOAD_ATTR's low bit asks for a method from 3.12; no clause does
    int load_fast_check;   // LOAD_FAST_CHECK (a fast local, as LOAD_FAST), or -1
    int load_fast_pair;    // LOAD_FAST_LOAD_FAST (two fast locals of four bits each), or -1
};

// The end of a class expression.
struct ClauseEnd {
    ClauseJump jump;
    int match_opcode;  // the instruction that tests the exception
    int match_arg;     // the argument it must have, or -1
    int jump_opcode;   // the jump that follows it, or -1 when it jumps itself
    int jump_unit;     // bytes per unit of the jump's argument
};

#if !QUORREL_OPAQUE_FRAMES
struct BlockStackForm {
    int except_block;  // block type of a try statement with except clauses
    int handler_unit;  // bytes per unit of b_handler
    // Points the cursor at the start of the code's instructions; false when they cannot be read.
    bool (*read_code)(PyCodeObject* code, CodeCursor* cursor);
};

// read_code for code that holds its instructions in a bytes object, as every 3.x code object
// does (handlers_block_stack.cpp).
bool read_bytes_code(PyCodeObject* code, CodeCursor* cursor);
#endif

// What sets one bytecode family's handlers apart from the others'.
struct ClauseFamily {
    // Decodes the instruction at the cursor with its prefixes and moves past it; -1 at the end.
    int (*next_instruction)(CodeCursor* cursor, int* arg);
    // The opcode at the cursor, looking through prefixes; -1 at the end.
    int (*peek_opcode)(const CodeCursor* cursor);
    // The instruction before a typed clause's class expression (DUP_TOP), or -1 when the
    // expression comes first (3.11 on).
    int clause_prefix;
    ElementForm elements;
    ClauseEnd end;
#if !QUORREL_OPAQUE_FRAMES
    BlockStackForm blocks;
#endif
};

// Defined by the family's file.
extern const ClauseFamily kClauseFamily;

// Shared by every family (handlers_clause.cpp).

// Whether one of the except clauses from the cursor on catches exc_type. The cursor is on the
// first clause of a handler, as kClauseFamily reads them.
bool handler_clauses_catch(PyFrameObject* frame, PyCodeObject* code, PyObject* exc_type,
                           CodeCursor* cursor);
// Item index of a tuple (borrowed), or nullptr when there is none.
PyObject* tuple_item(PyObject* tuple, int index);
// The value of name in a namespace (new reference), or nullptr; never leaves an error.
PyObject* namespace_lookup(PyObject* mapping, PyObject* name);
// The same in a namespace that a frame accessor returned (a new reference, which is released;
// nullptr with an error set when the accessor failed).
PyObject* owned_namespace_lookup(PyObject* mapping, PyObject* name);

// Whether a with statement whose bound __exit__ is exit (borrowed; nullptr when unknown) will
// suppress exc_type (handlers_with.cpp).
bool with_exit_catches(PyObject* exit, PyObject* exc_type);
// Points the cursor at the code's instructions as the family reads them; owner receives a
// reference to release afterwards (or nullptr). False when they cannot be read.
bool code_instructions(PyCodeObject* code, CodeCursor* cursor, PyObject** owner);

// Instructions are wordcode from 3.6 on: one opcode byte and one argument byte, EXTENDED_ARG
// prefixes supplying the higher bytes. From 3.11 inline cache entries (cache_opcode) follow some
// instructions; word_decode moves past them too.
int word_decode(CodeCursor* cursor, int cache_opcode, int* arg);
// Wordcode without cache entries (3.8-3.10).
int word_next_instruction(CodeCursor* cursor, int* arg);
// Any wordcode: cache entries only ever follow an instruction.
int word_peek_opcode(const CodeCursor* cursor);

#if QUORREL_OPAQUE_FRAMES
// From 3.11 on handlers come from the code's exception table (handlers_exception_table.cpp).

struct ExceptionTableEntry {
    int start;   // first covered instruction (code units)
    int end;     // one past the last covered instruction
    int target;  // the handler's first instruction
    int depth;
    bool lasti;
};

// The entry covering instruction index, if any.
bool exception_table_find(PyObject* table, int index, ExceptionTableEntry* entry);
// Wordcode with its cache entries.
int cached_word_next_instruction(CodeCursor* cursor, int* arg);
#endif

#endif
