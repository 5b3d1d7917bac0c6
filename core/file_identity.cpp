#include "file_identity.h"

#include <cstdlib>
#include <cstring>

#include "code_cache.h"
#include "interp/files_interp.h"
#include "interp/frames.h"
#include "platform/paths.h"
#include "tracer_state.h"

namespace {

const char kStringCodeName[] = "<string>";
// The name a frozen standard-library module's code carries (3.11+), whose __file__ names the
// source it was frozen from.
const char kFrozenCodePrefix[] = "<frozen ";

bool tables_ready = false;
bool path_caches_ready = false;

// Length of a raw name once its final "c" or "o" is dropped (".pyc" and ".pyo" read as ".py").
size_t raw_name_length(const char* text) {
    size_t length = strlen(text);
    if (length > 0 && (text[length - 1] == 'c' || text[length - 1] == 'o')) --length;
    return length;
}

bool has_compiled_ending(const char* text) {
    size_t length = strlen(text);
    return length > 4 &&
           (strcmp(text + length - 4, ".pyc") == 0 || strcmp(text + length - 4, ".pyo") == 0);
}

// The last path component, up to a ".py", ".pyc" or ".pyo" ending: (start, length).
const char* module_base_name(const char* path, size_t* length) {
    const char* start = path;
    for (const char* p = path; *p; ++p) {
        if (*p == '/' || *p == '\\') start = p + 1;
    }
    *length = strlen(start);
    if (*length > 4 && has_compiled_ending(start)) {
        *length -= 4;
    } else if (*length > 3 && strcmp(start + *length - 3, ".py") == 0) {
        *length -= 3;
    }
    return start;
}

// Whether a frame whose globals say __file__ and whose code was compiled as code_name runs code
// of that module file. Code compiled as "<string>" and run with a __file__ is how a debugger or
// a launcher runs a script: the module file it is; so is a frozen module's code. A compiled module
// records the name it was compiled under, which goes stale when the .pyc is moved: the same file
// name in another place still is the module's. Any other name (a doctest example, "<stdin>", code
// of another file run in the module's namespace) is the code's own.
bool code_of_module_file(const char* file_attr, const char* code_name) {
    if (strcmp(code_name, kStringCodeName) == 0) return true;
    if (strncmp(code_name, kFrozenCodePrefix, sizeof kFrozenCodePrefix - 1) == 0) return true;
    size_t file_length = raw_name_length(file_attr);
    if (file_length == raw_name_length(code_name) &&
        strncmp(file_attr, code_name, file_length) == 0)
        return true;
    if (code_name[0] == '<' || !has_compiled_ending(file_attr)) return false;
    size_t a_length, b_length;
    const char* a = module_base_name(file_attr, &a_length);
    const char* b = module_base_name(code_name, &b_length);
    return a_length == b_length && strncmp(a, b, a_length) == 0;
}

// The objects that own the texts raw_name_source hands out, where texts had to be made (file
// names that are not UTF-8); released when it ends.
struct NameTexts {
    PyObject* file_attr = nullptr;
    PyObject* code_name = nullptr;
    NameTexts() = default;
    NameTexts(const NameTexts&) = delete;
    NameTexts& operator=(const NameTexts&) = delete;
    ~NameTexts() {
        Py_XDECREF(file_attr);
        Py_XDECREF(code_name);
    }
};

// Text the raw name is made from: globals' __file__ when it is a str and the code is the module
// file's (code_of_module_file), else file_name when it is a str, else "<string>". Valid while
// the objects and texts live.
const char* raw_name_source(PyObject* globals, PyObject* file_name, NameTexts* texts) {
    const char* code_name = exact_file_name_text(file_name, &texts->code_name);
    if (globals && PyDict_Check(globals) && tracer.file_attr_name) {
        const char* text =
            exact_file_name_text(PyDict_GetItem(globals, tracer.file_attr_name), &texts->file_attr);
        if (text && (!code_name || code_of_module_file(text, code_name))) return text;
    }
    return code_name ? code_name : kStringCodeName;
}

// The raw name in the raw-name buffer (valid until the next call), or nullptr when it does not
// fit the buffer.
const char* raw_file_name(PyObject* globals, PyObject* file_name) {
    NameTexts texts;
    const char* source = raw_name_source(globals, file_name, &texts);
    size_t length = strlen(source);
    if (length >= sizeof tracer.raw_name_buffer) return nullptr;
    length = raw_name_length(source);
    // The same name again (a line run again) keeps the answers the break check remembers for it.
    if (strncmp(tracer.raw_name_buffer, source, length) == 0 &&
        tracer.raw_name_buffer[length] == '\0')
        return tracer.raw_name_buffer;
    memcpy(tracer.raw_name_buffer, source, length);
    tracer.raw_name_buffer[length] = '\0';
    file_names_changed();
    return tracer.raw_name_buffer;
}

// Caches value under key in a path cache; a failed entry or copy just leaves the cache as it was.
void cache_path(HashTable* cache, const char* key, const char* value) {
    int is_new = 0;
    HashEntry* entry = hash_table_find_or_add(cache, key, &is_new);
    if (!entry || !is_new) return;
    file_names_changed();
    entry->value = strdup(value);
    if (!entry->value) hash_entry_delete(entry);
}

// The long path of a name: new text the caller frees, or nullptr.
char* long_path_of(const char* path) {
    HashEntry* cached = hash_table_find(&tracer.long_path_cache, path);
    if (cached) return strdup(static_cast<const char*>(cached->value));
    char* absolute = absolute_path(path);
    if (!absolute) return nullptr;
    char* result = static_cast<char*>(malloc(kPathBufferSize));
    if (!result || path_walk(absolute, result, kLongNames) != 0) {
        free(result);
        free(absolute);
        return nullptr;
    }
    cache_path(&tracer.long_path_cache, path, result);
    free(absolute);
    return result;
}

// Remembers that a name has no identity form (no such file yet): a breakpoint on a file that
// is not there would otherwise cost a failed file-system walk on every line event at its line.
// Forgotten whenever a new file becomes known, as the file may have appeared since.
void cache_no_identity(const char* path) {
    int is_new = 0;
    hash_table_find_or_add(&tracer.short_path_cache, path, &is_new);  // value stays nullptr
    file_names_changed();
}

void forget_missing_identities() {
    HashCursor cursor;
    for (HashEntry* e = hash_table_first(&tracer.short_path_cache, &cursor); e;
         e = hash_table_next(&cursor)) {
        if (!e->value) hash_entry_delete(e);  // deleting the entry just handed out is allowed
    }
    file_names_changed();
}

// The identity form of a name: the cached copy or buffer (kPathBufferSize bytes), or nullptr.
const char* short_path_of(const char* path, char* buffer) {
    HashEntry* cached = hash_table_find(&tracer.short_path_cache, path);
    if (cached) return static_cast<const char*>(cached->value);
    char* absolute = absolute_path(path);
    if (!absolute) return nullptr;
    if (path_identity_form(absolute, buffer) != 0) {
        cache_no_identity(path);
        free(absolute);
        return nullptr;
    }
    cache_path(&tracer.short_path_cache, path, buffer);
    free(absolute);
    return buffer;
}

// Length of an identity form for comparison: a ".pyc" ending reads as ".py", ".pyo" does not.
size_t identity_length(const char* form) {
    size_t length = strlen(form);
    if (length > 4 && path_names_equal(form + length - 4, ".pyc")) --length;
    return length;
}

// same_file of a and b, given a's identity form (nullptr when it could not be had).
bool same_file_given(const char* a, const char* a_form, const char* b) {
    if (path_names_equal(a, b)) return true;
    if (!a_form) return false;
    char buffer[kPathBufferSize];
    const char* b_form = short_path_of(b, buffer);
    if (!b_form) return false;
    size_t length = identity_length(a_form);
    return length == identity_length(b_form) && path_names_equal_n(a_form, b_form, length);
}

void free_values_and_reinit(HashTable* table) {
    HashCursor cursor;
    for (HashEntry* e = hash_table_first(table, &cursor); e; e = hash_table_next(&cursor)) {
        free(e->value);
        e->value = nullptr;
    }
    hash_table_delete(table);
    hash_table_init(table, 0);
}

}  // namespace

const char* frame_file(PyFrameObject* frame) {
    PyCodeObject* code = frame_code(frame);
    const char* cached = code_cache_lookup(code);
    if (cached) return cached;
    return frame_file_uncached(frame, code);
}

const char* frame_file_uncached(PyFrameObject* frame, PyCodeObject* code) {
    const char* raw = raw_file_name(frame_globals(frame), code->co_filename);
    if (!raw) return nullptr;
    // Lines of code the cache does not know usually come in runs from one file: while neither
    // the raw name nor any table changed, the last answer stands.
    static const char* last_answer = nullptr;
    static uint32_t last_generation = 0;
    if (last_answer && last_generation == file_names_generation) return last_answer;
    HashEntry* entry = hash_table_find(&tracer.file_name_map, raw);
    last_answer = entry && entry->value ? static_cast<const char*>(entry->value) : raw;
    last_generation = file_names_generation;
    return last_answer;
}

int register_module_files(PyObject* globals, PyObject* file_name, PyObject* code) {
    const char* raw_in_buffer = raw_file_name(globals, file_name);
    if (!raw_in_buffer) return -1;
    if (strcmp(raw_in_buffer, kStringCodeName) == 0) return 0;
    // Own copy: the shared buffer must not change under the scan below.
    char raw[sizeof tracer.raw_name_buffer];
    strcpy(raw, raw_in_buffer);

    char* long_path = long_path_of(raw);
    int is_new = 0;
    HashEntry* entry = hash_table_find_or_add(&tracer.file_name_map, raw, &is_new);
    file_names_changed();
    if (!entry) {
        free(long_path);
        return -1;
    }
    if (!is_new) free(entry->value);
    entry->value = long_path;

    if (code) {
        if (!PyCode_Check(code)) return -1;
        return code_cache_add(reinterpret_cast<PyCodeObject*>(code), long_path, 1);
    }
    return code_cache_add_module_functions(long_path, globals, raw, 0);
}

bool same_file(const char* a, const char* b) {
    if (!a || !b) return false;
    if (path_names_equal(a, b)) return true;
    char buffer[kPathBufferSize];
    return same_file_given(a, short_path_of(a, buffer), b);
}

const char* known_file_match(const char* name) {
    if (!name) return nullptr;
    HashEntry* known = hash_table_find(&tracer.known_files, name);
    if (known) return static_cast<const char*>(known->value);

    // The name's identity form is worked out once for the whole walk.
    char buffer[kPathBufferSize];
    const char* form = short_path_of(name, buffer);
    HashEntry* match = nullptr;
    HashCursor cursor;
    for (HashEntry* e = hash_table_first(&tracer.known_files, &cursor); e;
         e = hash_table_next(&cursor)) {
        if (same_file_given(name, form, static_cast<const char*>(e->value))) {
            match = e;
            break;
        }
    }
    if (!match) return nullptr;

    char* copy = strdup(static_cast<const char*>(match->value));
    int is_new = 0;
    HashEntry* added = copy ? hash_table_find_or_add(&tracer.known_files, name, &is_new) : nullptr;
    if (!added) {
        free(copy);
        return nullptr;
    }
    added->value = copy;
    file_names_changed();
    return copy;
}

bool register_file(const char* name) {
    if (!name) return false;
    size_t length = strlen(name);
    char* copy = tracer.registration_buffer;
    if (length >= sizeof tracer.registration_buffer) return false;
    memcpy(copy, name, length + 1);
    if (length > 0 && copy[length - 1] == 'c') copy[length - 1] = '\0';

    int is_new = 0;
    HashEntry* entry = hash_table_find_or_add(&tracer.known_files, copy, &is_new);
    if (!entry || !is_new) return false;
    entry->value = strdup(copy);
    if (!entry->value) {
        hash_entry_delete(entry);
        return false;
    }
    file_names_changed();
    forget_missing_identities();
    return true;
}

void file_tables_init() {
    if (tables_ready) {
        file_tables_clear();
    } else {
        hash_table_init(&tracer.known_files, 0);
        hash_table_init(&tracer.file_name_map, 0);
        tables_ready = true;
    }
    if (!path_caches_ready) {
        hash_table_init(&tracer.short_path_cache, 0);
        hash_table_init(&tracer.long_path_cache, 0);
        path_caches_ready = true;
    }
    tracer.raw_name_buffer[0] = '\0';
    file_names_changed();
}

void file_tables_clear() {
    if (!tables_ready) {
        file_tables_init();
        return;
    }
    free_values_and_reinit(&tracer.known_files);
    free_values_and_reinit(&tracer.file_name_map);
    file_names_changed();
}

PyObject* frame_file_object(PyFrameObject* frame) {
    const char* name = frame_file(frame);
    if (name) return file_name_object(name);
    // Too long for the name buffer: the raw name itself, uncut.
    NameTexts texts;
    const char* source =
        raw_name_source(frame_globals(frame), frame_code(frame)->co_filename, &texts);
    return file_name_object_and_size(source, static_cast<Py_ssize_t>(raw_name_length(source)));
}
