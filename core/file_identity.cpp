#include "file_identity.h"

#include "api.h"
#include "interp/frames.h"
#include "tracer_state.h"

const char* frame_file(PyFrameObject* frame) {
    return str_as_utf8(frame_code(frame)->co_filename);
}

void register_module_files(PyObject*, PyObject*, PyObject*) {}

bool same_file(const char* a, const char* b) { return strcmp(a, b) == 0; }

char* resolve_break_file(const char*, bool* out_of_memory) {
    *out_of_memory = false;
    return nullptr;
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
