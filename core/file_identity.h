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
// The name a breakpoint's file resolves to (new malloc'd text), or nullptr; *out_of_memory is set
// when the failure was for lack of memory.
char* resolve_break_file(const char* file, bool* out_of_memory);
void file_tables_init();
// Frees the texts held by known_files and file_name_map and empties both.
void file_tables_clear();

#endif
