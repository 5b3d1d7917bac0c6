#include "code_cache.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "interp/files_interp.h"
#include "tracer_state.h"

uint32_t file_names_generation = 0;

namespace {

const int32_t kSweepEvery = 5000;
const int kSweepBatch = 100;
const int kScanDepthLimit = 10;

bool cache_ready = false;
int32_t use_counter = 0;

PyObject* entry_key_object(const HashEntry* entry) {
    PyObject* obj;
    memcpy(&obj, hash_entry_key(entry), sizeof obj);
    return obj;
}

HashEntry* find_entry(PyObject* key_object) {
    return hash_table_find(&tracer.code_file_cache, &key_object);
}

// Drops the entry's reference on its key object and frees its name; the entry stays.
void code_cache_release(HashEntry* entry) {
    free(entry->value);
    entry->value = nullptr;
    Py_DECREF(entry_key_object(entry));
}

// Collects up to kSweepBatch keys that only the cache still holds, walking from *bucket; deletes
// after the walk, as the table allows no deletion of other entries mid-walk. *bucket becomes the
// bucket of the last key collected: the buckets before it hold nothing stale any more, so the
// next batch goes on from there instead of walking the whole table again.
int sweep_batch(int32_t* bucket) {
    PyObject* stale[kSweepBatch];
    int count = 0;
    HashCursor cursor;
    for (HashEntry* e = hash_table_first_from(&tracer.code_file_cache, &cursor, *bucket);
         e && count < kSweepBatch; e = hash_table_next(&cursor)) {
        PyObject* key = entry_key_object(e);
        if (Py_REFCNT(key) == 1) {
            stale[count++] = key;
            *bucket = hash_entry_bucket_index(e);
        }
    }
    // Keys later in the batch are still held by their entries, so freeing one key cannot hand its
    // address to another that is yet to be looked up.
    for (int i = 0; i < count; ++i) {
        HashEntry* entry = find_entry(stale[i]);
        if (!entry) continue;
        code_cache_release(entry);
        hash_entry_delete(entry);
        file_names_changed();
    }
    return count;
}

char* copy_name(const char* name) { return name ? strdup(name) : nullptr; }

bool has_compiled_ending(const char* text, size_t length) {
    return length >= 4 &&
           (strcmp(text + length - 4, ".pyc") == 0 || strcmp(text + length - 4, ".pyo") == 0);
}

// One dictionary scan of a module: the names to store and match, and the least depth at which
// each class has been scanned, so that classes referring to one another are not scanned again
// and again (with several such references the depth limit alone would allow a number of visits
// exponential in it).
struct ModuleScan {
    const char* store_name;
    const char* match_name;
    int replace;
    HashTable classes_seen;
};

int visit_function(ModuleScan* scan, PyObject* func, int depth) {
    if (depth >= kScanDepthLimit) return 0;
    if (Py_TYPE(func) != &PyFunction_Type) return -1;
    PyObject* code = PyFunction_GET_CODE(func);
    if (!code || Py_TYPE(code) != &PyCode_Type) return 0;
    PyCodeObject* co = reinterpret_cast<PyCodeObject*>(code);
    if (!same_code_file(co, scan->match_name)) return 0;
    return code_cache_add(co, scan->store_name, scan->replace);
}

int scan_dict(ModuleScan* scan, PyObject* dict, int depth);

int scan_class(ModuleScan* scan, PyObject* cls, int depth) {
    PyObject* dict = python_class_dict(cls);
    if (!dict || !PyDict_Check(dict)) return 0;
    int is_new = 0;
    HashEntry* seen = hash_table_find_or_add(&scan->classes_seen, &cls, &is_new);
    if (seen) {
        intptr_t seen_depth = reinterpret_cast<intptr_t>(seen->value);
        if (!is_new && seen_depth <= depth) return 0;
        seen->value = reinterpret_cast<void*>(static_cast<intptr_t>(depth));
    }
    return scan_dict(scan, dict, depth);
}

int scan_dict(ModuleScan* scan, PyObject* dict, int depth) {
    if (depth >= kScanDepthLimit) return 0;
    int result = 0;
    Py_INCREF(dict);
    Py_ssize_t pos = 0;
    PyObject* key;
    PyObject* value;
    while (result == 0 && PyDict_Next(dict, &pos, &key, &value)) {
        // Held while visited: a key object freed by a sweep could run code of its own.
        Py_INCREF(value);
        if (Py_TYPE(value) == &PyFunction_Type) {
            result = visit_function(scan, value, depth + 1);
        } else if (Py_TYPE(value) == &PyMethod_Type) {
            result = visit_function(scan, PyMethod_GET_FUNCTION(value), depth + 1);
        } else if (is_python_class(value)) {
            result = scan_class(scan, value, depth + 1);
        }
        Py_DECREF(value);
    }
    Py_DECREF(dict);
    return result;
}

}  // namespace

void code_cache_init() {
    if (!cache_ready) {
        hash_table_init(&tracer.code_file_cache, sizeof(void*));
        cache_ready = true;
    }
    use_counter = 0;
}

void code_cache_sweep() {
    if (++use_counter < kSweepEvery) return;
    use_counter = 0;
    int32_t bucket = 0;
    while (sweep_batch(&bucket) == kSweepBatch) {}
}

const char* code_cache_lookup(PyCodeObject* code) {
    code_cache_sweep();
    if (!code) return nullptr;
    PyObject* key = code_bytecode_if_made(code);
    if (!key) return nullptr;
    HashEntry* entry = find_entry(key);
    return entry ? static_cast<const char*>(entry->value) : nullptr;
}

int code_cache_add(PyCodeObject* code, const char* name, int replace) {
    code_cache_sweep();
    if (!code) return -1;
    PyObject* key = code_bytecode(code);
    if (!key) return -1;
    int is_new = 0;
    HashEntry* entry = hash_table_find_or_add(&tracer.code_file_cache, &key, &is_new);
    file_names_changed();
    if (!entry) {
        Py_DECREF(key);
        return -1;
    }
    if (!is_new && !replace) {
        Py_DECREF(key);
        return 0;
    }
    if (!is_new) code_cache_release(entry);
    // The entry keeps the reference taken above.
    entry->value = copy_name(name);

    PyObject* consts = code->co_consts;
    if (!consts || !PyTuple_Check(consts)) return 0;
    int result = 0;
    Py_INCREF(consts);
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(consts); ++i) {
        PyObject* item = PyTuple_GET_ITEM(consts, i);
        if (Py_TYPE(item) != &PyCode_Type) continue;
        if (code_cache_add(reinterpret_cast<PyCodeObject*>(item), name, replace) != 0) {
            result = -1;
            break;
        }
    }
    Py_DECREF(consts);
    return result;
}

int code_cache_add_module_functions(const char* store_name, PyObject* dict, const char* match_name,
                                    int replace) {
    if (!dict || !PyDict_Check(dict) || !match_name) return 0;
    ModuleScan scan;
    scan.store_name = store_name;
    scan.match_name = match_name;
    scan.replace = replace;
    hash_table_init(&scan.classes_seen, sizeof(PyObject*));
    int result = scan_dict(&scan, dict, 0);
    hash_table_delete(&scan.classes_seen);
    return result;
}

int same_code_file(PyCodeObject* code, const char* name) {
    if (!name) return 0;
    PyObject* holder;
    const char* text = str_file_name_text(code->co_filename, &holder);
    if (!text) return 0;
    size_t la = strlen(name);
    if (has_compiled_ending(name, la)) --la;
    size_t lb = strlen(text);
    if (has_compiled_ending(text, lb)) --lb;
    int same = la == lb && memcmp(name, text, la) == 0;
    Py_XDECREF(holder);
    return same;
}
