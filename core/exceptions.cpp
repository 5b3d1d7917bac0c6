// The exception mode and the locations at which exceptions are no longer reported.
#include "exceptions.h"

#include <cstdlib>
#include <cstring>

#include "file_identity.h"
#include "tracer_state.h"

// One ignored raising location; records sharing a line number are chained from one
// exc_ignore_table entry keyed by that number.
struct ExcIgnore {
    char* filename;
    int32_t lineno;
    ExcIgnore* next;
};

static void free_exc_ignore(ExcIgnore* record) {
    free(record->filename);
    free(record);
}

ExcIgnore* find_exc_ignore(const char* file, int lineno) {
    int32_t key = lineno;
    HashEntry* entry = hash_table_find(&tracer.exc_ignore_table, &key);
    if (!entry) return nullptr;
    // Files are compared with same_file rather than by text, so two spellings of one file find the
    // same record.
    for (ExcIgnore* r = static_cast<ExcIgnore*>(entry->value); r; r = r->next) {
        if (same_file(file, r->filename)) return r;
    }
    return nullptr;
}

ExcIgnore* add_exc_ignore(const char* file, int lineno) {
    // An existing record is returned as is, so a location is never chained twice.
    ExcIgnore* found = find_exc_ignore(file, lineno);
    if (found) return found;
    ExcIgnore* record = static_cast<ExcIgnore*>(calloc(1, sizeof(ExcIgnore)));
    if (!record) return nullptr;
    record->lineno = lineno;
    record->filename = strdup(file);
    if (!record->filename) {
        free(record);
        return nullptr;
    }
    int is_new;
    HashEntry* entry = hash_table_find_or_add(&tracer.exc_ignore_table, &record->lineno, &is_new);
    if (!entry) {
        free_exc_ignore(record);
        return nullptr;
    }
    // The new record goes to the head of its line's chain.
    record->next = static_cast<ExcIgnore*>(entry->value);
    entry->value = record;
    return record;
}

void exc_ignores_clear() {
    HashCursor cursor;
    for (HashEntry* e = hash_table_first(&tracer.exc_ignore_table, &cursor); e;
         e = hash_table_next(&cursor)) {
        ExcIgnore* record = static_cast<ExcIgnore*>(e->value);
        while (record) {
            ExcIgnore* next = record->next;
            free_exc_ignore(record);
            record = next;
        }
    }
    // hash_table_delete frees only entries, so the chained records are freed first.
    hash_table_delete(&tracer.exc_ignore_table);
    // A deleted table answers nothing, so it is set up again with 4-byte line keys.
    hash_table_init(&tracer.exc_ignore_table, 4);
}
