// One canonical file name per frame, the one test of whether two names are the same file, and the
// files known to be loaded, against which breakpoint files are resolved.
#ifndef QUORREL_FILE_IDENTITY_H
#define QUORREL_FILE_IDENTITY_H

#include "code_cache.h"
#include "interp/compat.h"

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
// Adds a loaded file to the known files. True when the file is new to the core: the caller
// then resolves the pending breakpoints (resolve_pending_breaks) against it.
bool register_file(const char* name);
// Sets up known_files and file_name_map (emptying them when they were in use) and, once per
// process, the two path caches, which survive reset and destroy. Empties the raw-name buffer.
void file_tables_init();
// Frees the texts held by known_files and file_name_map and empties both.
void file_tables_clear();
// frame_file as a new str; a name too long for the name buffer comes back whole (the raw name).
PyObject* frame_file_object(PyFrameObject* frame);

#endif
