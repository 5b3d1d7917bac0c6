#include "file_identity.h"

#include <cstdlib>
#include <cstring>

#include "api.h"
#include "breakpoints.h"
#include "interp/frames.h"
#include "tracer_state.h"

const char* frame_file(PyFrameObject* frame) {
    return str_as_utf8(frame_code(frame)->co_filename);
}

void register_module_files(PyObject*, PyObject*, PyObject*) {}

bool same_file(const char* a, const char* b) { return strcmp(a, b) == 0; }

const char* known_file_match(const char*) { return nullptr; }

void register_file(const char*) {}

bool resolve_break_file(Breakpoint* bp) {
    // Until known files are tracked, a breakpoint matches by its own name.
    free(bp->resolved_file);
    bp->resolved_file = nullptr;
    return true;
}

void file_tables_init() {
    hash_table_init(&tracer.known_files, 0);
    hash_table_init(&tracer.file_name_map, 0);
}

void file_tables_clear() {
    hash_table_delete(&tracer.known_files);
    hash_table_delete(&tracer.file_name_map);
    file_tables_init();
}

PyObject* tracer_get_frame_file(PyObject*, PyObject*) { return not_implemented("get_frame_file"); }
