// Readers of except-clause bytecode, one per bytecode family (handlers_py27, _py38, _py39,
// _py311, _py312); exactly one of them is compiled in. unhandled.cpp walks the frames and asks
// the reader about each one. Nothing here runs bytecode or leaves an exception set.
#ifndef QUORREL_INTERP_HANDLERS_H
#define QUORREL_INTERP_HANDLERS_H

#include "interp/compat.h"

// Implemented by the family's reader.

// Whether an except handler active in frame at its current instruction catches exc_type.
bool frame_handler_catches(PyFrameObject* frame, PyObject* exc_type);
// Whether the frame is inside a block at its current instruction.
bool frame_inside_block(PyFrameObject* frame);

// Shared by every reader (handlers_clause.cpp): what is known while one clause's class
// expression is read, element by element. Every object held is a reference of its own.
struct ClauseState {
    bool matched;
    PyObject* current;  // the object just loaded, or nullptr
    PyObject* base;     // the object whose attribute comes next, or nullptr
};

void clause_begin(ClauseState* state);
// Releases what the state still holds.
void clause_end(ClauseState* state);
// A load instruction produced value (a new reference, or nullptr when not found). Ignored once
// an element has matched.
void clause_load(ClauseState* state, PyObject* value);
// A LOAD_ATTR of name (nullptr when it cannot be read) on the object loaded before it.
void clause_load_attr(ClauseState* state, PyObject* name);
// After each instruction of the expression: a LOAD_ATTR next makes the current object the base
// of the attribute; otherwise the current object is an element, tried against exc_type.
void clause_settle(ClauseState* state, bool next_is_attr, PyObject* exc_type);

// The value of name in a namespace (new reference), or nullptr; never leaves an error.
PyObject* namespace_lookup(PyObject* mapping, PyObject* name);

// Instructions are wordcode from 3.6 on: one opcode byte and one argument byte, EXTENDED_ARG
// prefixes supplying the higher bytes. Shared by the 3.x readers.
struct WordCursor {
    const unsigned char* pos;
    const unsigned char* start;
    const unsigned char* end;
};
// Decodes the instruction at the cursor (with its EXTENDED_ARG prefixes) and moves past it and
// past any inline cache entries (opcode 0 from 3.11 on) that follow. -1 at the end of the code.
int word_next_instruction(WordCursor* cursor, int extended_arg, int cache_opcode, int* arg);
// The opcode of the instruction at the cursor, looking through EXTENDED_ARG prefixes; -1 at the
// end of the code.
int word_peek_opcode(const WordCursor* cursor, int extended_arg);

#if QUORREL_OPAQUE_FRAMES
// From 3.11 on handlers come from the code's exception table (handlers_exception_table.cpp);
// the family's reader supplies handler_catches for one handler.

struct ExceptionTableEntry {
    int start;   // first covered instruction (code units)
    int end;     // one past the last covered instruction
    int target;  // the handler's first instruction
    int depth;
    bool lasti;
};

// The entry covering instruction index, if any.
bool exception_table_find(PyObject* table, int index, ExceptionTableEntry* entry);
// Whether the handler at target (code units), which begins with PUSH_EXC_INFO, has an except
// clause that catches exc_type.
bool handler_catches(PyFrameObject* frame, PyCodeObject* code, PyObject* bytecode, int target,
                     PyObject* exc_type);
#endif

#endif
