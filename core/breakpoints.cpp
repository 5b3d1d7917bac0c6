// The breakpoint store: records chained by line number in break_table, the functions that
// set, change and clear them, the change list, and the resolution of their files.
#include "breakpoints.h"

#include <cstdlib>

#include "interp/files_interp.h"
#include "interp/refs.h"

int break_walks_running = 0;
static Breakpoint* deferred_free = nullptr;

static Breakpoint* no_memory() {
    out_of_memory();
    return nullptr;
}

void free_breakpoint(Breakpoint* bp) {
    free(bp->file);
    free(bp->resolved_file);
    free(bp->cond);
    Py_XDECREF(bp->cond_code);
    Py_XDECREF(bp->cond_names);
    Py_XDECREF(bp->memo_code);
    free(bp);
}

void discard_breakpoint(Breakpoint* bp) {
    if (bp->removed) return;  // already waiting for the running checks to end
    forget_changed_break(bp);
    if (break_walks_running > 0) {
        bp->removed = 1;
        bp->next_deferred = deferred_free;
        deferred_free = bp;
    } else {
        free_breakpoint(bp);
    }
}

void free_deferred_breakpoints() {
    while (deferred_free) {
        Breakpoint* bp = deferred_free;
        deferred_free = bp->next_deferred;
        free_breakpoint(bp);  // releases objects: may run code that defers more
    }
}

bool snapshot_file_breaks(const char* file, BreakSnapshot* out) {
    // Counted first, then filled: nothing runs between the two passes.
    for (int pass = 0; pass < 2; pass++) {
        size_t n = 0;
        HashCursor cursor;
        for (HashEntry* e = hash_table_first(&tracer.break_table, &cursor); e;
             e = hash_table_next(&cursor)) {
            for (Breakpoint* bp = static_cast<Breakpoint*>(e->value); bp; bp = bp->next_in_line) {
                if (!break_at_place(bp, file)) continue;
                if (pass == 1) out->items[n] = bp;
                n++;
            }
        }
        if (pass == 1 || n == 0) break;
        out->items = static_cast<Breakpoint**>(malloc(n * sizeof(Breakpoint*)));
        if (!out->items) {
            out_of_memory();
            return false;
        }
        out->count = n;
    }
    return true;
}

void break_store_clear_all() {
    HashCursor cursor;
    for (HashEntry* e = hash_table_first(&tracer.break_table, &cursor); e;
         e = hash_table_next(&cursor)) {
        Breakpoint* bp = static_cast<Breakpoint*>(e->value);
        while (bp) {
            Breakpoint* next = bp->next_in_line;
            discard_breakpoint(bp);
            bp = next;
        }
    }
    hash_table_delete(&tracer.break_table);
    hash_table_init(&tracer.break_table, 4);
}

void unlink_breakpoint(Breakpoint* bp) {
    HashEntry* entry = hash_table_find(&tracer.break_table, &bp->lineno);
    if (!entry) return;
    Breakpoint** link = reinterpret_cast<Breakpoint**>(&entry->value);
    while (*link && *link != bp) link = &(*link)->next_in_line;
    if (!*link) return;
    *link = bp->next_in_line;
    if (!entry->value) hash_entry_delete(entry);
}

Breakpoint* break_store_add(const char* file, int line, int enabled, int temporary,
                            const char* cond, int ignore_count) {
    int id = tracer.next_break_id++;
    Breakpoint* bp = static_cast<Breakpoint*>(calloc(1, sizeof(Breakpoint)));
    if (!bp) return no_memory();
    bp->id = id;
    bp->lineno = line;
    bp->enabled = (uint8_t)enabled;
    bp->temporary = (uint8_t)temporary;
    bp->ignore_count = ignore_count;
    bp->file = strdup(file);
    bp->cond = cond ? strdup(cond) : nullptr;
    if (!bp->file || (cond && !bp->cond)) {
        free_breakpoint(bp);
        return no_memory();
    }
    int is_new;
    HashEntry* entry = hash_table_find_or_add(&tracer.break_table, &bp->lineno, &is_new);
    if (!entry) {
        free_breakpoint(bp);
        return no_memory();
    }
    bp->next_in_line = static_cast<Breakpoint*>(entry->value);
    entry->value = bp;
    if (!resolve_break_file(bp)) {
        unlink_breakpoint(bp);
        free_breakpoint(bp);
        return nullptr;
    }
    return bp;
}

PyObject* breakpoint_tuple(const Breakpoint* bp, BreakTupleForm form) {
    PyObject* cond = bp->cond ? QUORREL_STR_FROM_STRING(bp->cond) : (Py_INCREF(Py_None), Py_None);
    if (!cond) return nullptr;
    int enabled = bp->enabled ? 1 : 0;
    int temporary = bp->temporary ? 1 : 0;
    switch (form) {
    case kBreakReportTuple: {
        PyObject* file = file_name_object(bp->file);
        if (!file) {
            Py_DECREF(cond);
            return nullptr;
        }
        return Py_BuildValue("(NiiiiNii)", file, bp->lineno, bp->id, enabled, temporary, cond,
                             bp->ignore_count, bp->hit_count);
    }
    case kFileListingTuple:
        return Py_BuildValue("(iiiiNii)", bp->lineno, bp->id, enabled, temporary, cond,
                             bp->ignore_count, bp->hit_count);
    case kLineListingTuple:
        break;
    }
    return Py_BuildValue("(iiiNii)", bp->id, enabled, temporary, cond, bp->ignore_count,
                         bp->hit_count);
}

void break_store_clear_at(const char* file, int line) {
    int32_t lineno = line;
    HashEntry* entry = hash_table_find(&tracer.break_table, &lineno);
    if (!entry) return;
    Breakpoint** link = reinterpret_cast<Breakpoint**>(&entry->value);
    while (*link) {
        Breakpoint* bp = *link;
        if (break_at_place(bp, file)) {
            *link = bp->next_in_line;
            discard_breakpoint(bp);
        } else {
            link = &bp->next_in_line;
        }
    }
    if (!entry->value) hash_entry_delete(entry);
}

bool break_store_enable_at(const char* file, int line, int enabled) {
    bool matched = false;
    for (Breakpoint* bp = break_chain(line); bp; bp = bp->next_in_line) {
        if (!break_at_place(bp, file)) continue;
        bp->enabled = enabled ? 1 : 0;
        matched = true;
    }
    return matched;
}

void break_store_ignore_at(const char* file, int line, int count) {
    for (Breakpoint* bp = break_chain(line); bp; bp = bp->next_in_line) {
        if (break_at_place(bp, file)) bp->ignore_count = count;
    }
}

void break_store_set_cond_at(const char* file, int line, const char* cond) {
    for (Breakpoint* bp = break_chain(line); bp; bp = bp->next_in_line) {
        if (!break_at_place(bp, file)) continue;
        free(bp->cond);
        Py_CLEAR(bp->cond_code);
        Py_CLEAR(bp->cond_names);
        bp->cond = cond[0] ? strdup(cond) : nullptr;  // a failed copy leaves no condition
    }
}

void note_changed_break(Breakpoint* bp) {
    if (bp->on_change_list) {
        bp->on_change_list = 1;  // changed again while being reported: reported again
        return;
    }
    bp->on_change_list = 1;
    bp->next_changed = tracer.changed_breaks;
    tracer.changed_breaks = bp;
}

void forget_changed_break(Breakpoint* bp) {
    if (!bp->on_change_list) return;
    for (Breakpoint** link = &tracer.changed_breaks; *link; link = &(*link)->next_changed) {
        if (*link == bp) {
            *link = bp->next_changed;
            break;
        }
    }
    bp->next_changed = nullptr;
    bp->on_change_list = 0;
}

bool snapshot_changed_breaks(BreakSnapshot* out) {
    size_t n = 0;
    for (Breakpoint* bp = tracer.changed_breaks; bp; bp = bp->next_changed) n++;
    if (n == 0) return true;
    out->items = static_cast<Breakpoint**>(malloc(n * sizeof(Breakpoint*)));
    if (!out->items) {
        out_of_memory();
        return false;
    }
    out->count = n;
    n = 0;
    for (Breakpoint* bp = tracer.changed_breaks; bp; bp = bp->next_changed) {
        bp->on_change_list = 2;
        out->items[n++] = bp;
    }
    return true;
}

void changed_breaks_reported(bool reported) {
    Breakpoint** link = &tracer.changed_breaks;
    while (Breakpoint* bp = *link) {
        if (bp->on_change_list != 2) {
            link = &bp->next_changed;
        } else if (!reported) {
            bp->on_change_list = 1;
            link = &bp->next_changed;
        } else {
            *link = bp->next_changed;
            bp->next_changed = nullptr;
            bp->on_change_list = 0;
            if (bp->deleted) discard_breakpoint(bp);
        }
    }
}

void changed_breaks_clear() {
    Breakpoint* bp = tracer.changed_breaks;
    tracer.changed_breaks = nullptr;
    while (bp) {
        Breakpoint* next = bp->next_changed;
        bp->next_changed = nullptr;
        bp->on_change_list = 0;
        // Fired temporaries are held only by the list; one that fired in a check still running
        // (a condition let a stop happen elsewhere) is still in that check's chain.
        if (bp->deleted) discard_breakpoint(bp);
        bp = next;
    }
}

bool resolve_break_file(Breakpoint* bp) {
    // Without resolution a record stays unresolved, so the break check compares its own name
    // with same_file. Filled with that name, it would have to match a known file byte for byte,
    // and without resolution only the main script ever becomes one.
    if (!tracer.resolve_break_files || bp->resolved_file) return true;
    const char* known = known_file_match(bp->file);
    if (!known) return true;  // pending until a matching file is registered
    char* copy = strdup(known);
    if (!copy) {
        out_of_memory();
        return false;
    }
    bp->resolved_file = copy;
    return true;
}

// A breakpoint set before its file was loaded gets its resolved name once the file is known.
// Only chain heads: the break check compares the records further down by same_file.
void resolve_pending_breaks() {
    // A failure to copy leaves the record pending; it must not disturb the caller's error state.
    SavedError saved;
    HashCursor cursor;
    for (HashEntry* e = hash_table_first(&tracer.break_table, &cursor); e;
         e = hash_table_next(&cursor)) {
        Breakpoint* head = static_cast<Breakpoint*>(e->value);
        if (head && !head->resolved_file && !resolve_break_file(head)) PyErr_Clear();
    }
}
