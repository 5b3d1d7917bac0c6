// One canonical file name per frame, the one test of whether two names are the same file, and the
// files known to be loaded, against which breakpoint files are resolved.
#ifndef QUORREL_FILE_IDENTITY_H
#define QUORREL_FILE_IDENTITY_H

#include <cstdint>

#include "interp/compat.h"

struct Breakpoint;

// Changes whenever a name frame_file may return, or a cached fact about a name, may have
// changed: the break check keeps per-breakpoint match results while it stays the same.
extern uint32_t file_names_generation;
inline void file_names_changed() { ++file_names_generation; }

// Canonical file name of the frame's code (borrowed; valid until the tables or the shared name
// buffer change), or nullptr when its name does not fit the name buffer.
const char* frame_file(PyFrameObject* frame);
// frame_file for a frame whose code (its frame_code) the code cache does not know.
const char* frame_file_uncached(PyFrameObject* frame, PyCodeObject* code);
// Registers the file named by globals' __file__ (else by file_name) with its long path, and the
// code (else the functions found in globals) under that path. globals, file_name and code may be
// nullptr. 0, or -1 when nothing could be registered.
int register_module_files(PyObject* globals, PyObject* file_name, PyObject* code);
// False when either name is nullptr.
bool same_file(const char* a, const char* b);
// The known file name that name matches (borrowed from known_files), or nullptr.
const char* known_file_match(const char* name);
// Adds a loaded file to the known files and resolves the pending breakpoints heading their
// lines' chains against it.
void register_file(const char* name);
// When breakpoint files are resolved, fills the breakpoint's resolved_file with the known file
// its file matches (left empty while there is none; always empty without resolution). False with
// MemoryError "Out of memory" raised when the name cannot be copied.
bool resolve_break_file(Breakpoint* bp);
// Sets up known_files and file_name_map (emptying them when they were in use) and, once per
// process, the two path caches, which survive reset and destroy. Empties the raw-name buffer.
void file_tables_init();
// Frees the texts held by known_files and file_name_map and empties both.
void file_tables_clear();

#endif
