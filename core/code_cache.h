// Code object -> canonical file name, keyed on the code's bytecode object.
#ifndef QUORREL_CODE_CACHE_H
#define QUORREL_CODE_CACHE_H

#include "interp/compat.h"

void code_cache_init();
// The file name registered for the code (borrowed), or nullptr.
const char* code_cache_lookup(PyCodeObject* code);

#endif
