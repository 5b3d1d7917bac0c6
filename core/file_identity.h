// One canonical file name per frame, and the one test of whether two names are the same file.
#ifndef QUORREL_FILE_IDENTITY_H
#define QUORREL_FILE_IDENTITY_H

#include "interp/compat.h"

// Canonical file name of the frame's code (borrowed; valid until the tables or the shared name
// buffer change), or nullptr.
const char* frame_file(PyFrameObject* frame);
// Registers the file named by globals' __file__ (or by file_name) for code compiled from a
// string. globals may be nullptr.
void register_module_files(PyObject* globals, PyObject* file_name, PyObject* code);
bool same_file(const char* a, const char* b);
// The known file name (borrowed from known_files) that name denotes, or nullptr.
const char* known_file_match(const char* name);
// Notes a file name seen in running code, resolving pending breakpoints that name it.
void register_file(const char* name);
// Fills bp->resolved_file; false with MemoryError set when memory ran out.
struct Breakpoint;
bool resolve_break_file(Breakpoint* bp);
void file_tables_init();
// Frees the texts held by known_files and file_name_map and empties both.
void file_tables_clear();

#endif
