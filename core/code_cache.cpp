#include "code_cache.h"

#include "tracer_state.h"

void code_cache_init() { hash_table_init(&tracer.code_file_cache, sizeof(void*)); }

const char* code_cache_lookup(PyCodeObject*) { return nullptr; }
