// Code object -> canonical file name, keyed on the code's bytecode object. The cache holds one
// reference on each key object, never on the code, so code objects are freed as usual; an entry
// whose key object only the cache still holds is stale and goes at the next sweep.
#ifndef QUORREL_CODE_CACHE_H
#define QUORREL_CODE_CACHE_H

#include <cstdint>

#include "interp/compat.h"

// Changes whenever a name frame_file may return, or a cached fact about a name, may have
// changed: the break check keeps per-breakpoint match results while it stays the same. Kept
// here, the lowest layer that changes it.
extern uint32_t file_names_generation;
inline void file_names_changed() { ++file_names_generation; }

// Sets the cache up once per process (it survives reset and destroy) and restarts the use count.
void code_cache_init();
// The file name registered for the code (borrowed), or nullptr when the code is not known or was
// registered without a name. Counts one use.
const char* code_cache_lookup(PyCodeObject* code);
// Registers the code and every code object among its constants under name (copied; may be
// nullptr). An entry already present keeps its name, and its nested code is not visited, unless
// replace is set. 0, or -1 on failure.
int code_cache_add(PyCodeObject* code, const char* name, int replace);
// Registers the code of every function reachable from dict (functions, methods, classes and their
// dictionaries, to a bounded depth) whose co_filename is match_name, under store_name.
// 0, or the first failing addition's result.
int code_cache_add_module_functions(const char* store_name, PyObject* dict, const char* match_name,
                                    int replace);
// Counts one use; every 5000th use removes the stale entries.
void code_cache_sweep();
// 1 when the code's co_filename names match_name, a ".pyc"/".pyo" ending read as ".py".
int same_code_file(PyCodeObject* code, const char* name);

#endif
