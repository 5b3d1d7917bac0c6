// Breakpoint records, chained by line number across all files in break_table.
#ifndef QUORREL_BREAKPOINTS_H
#define QUORREL_BREAKPOINTS_H

#include <cstdint>

#include "tracer_state.h"

struct Breakpoint {
    int32_t id;
    char* file;           // as the caller named it
    char* resolved_file;  // what frames are matched against, or nullptr
    int32_t lineno;
    uint8_t enabled;
    uint8_t temporary;
    char* cond;           // nullptr: unconditional
    int32_t ignore_count;
    int32_t hit_count;
    int32_t deleted;
    int32_t on_change_list;
    Breakpoint* next_in_line;
    Breakpoint* next_changed;  // also links records waiting to be freed
    // Taken out of the store while a break check was running: skipped by that check and freed
    // when the last running check ends.
    int32_t removed;
    PyObject* cond_code;  // cond compiled on first use, or nullptr
    // The last frame file name matched against this record, and the answer, valid while
    // file_names_generation stays at memo_generation. memo_code (owned, so its address cannot
    // be reused) is the code that name came from when the code cache gave it: the same code
    // then has the same name, and the answer needs no name lookup at all.
    const char* memo_name;
    PyObject* memo_code;
    uint32_t memo_generation;
    uint8_t memo_match;
};

// Head of the chain of records at a line number, or nullptr. On the hot path.
inline Breakpoint* break_chain(int32_t lineno) {
    HashEntry* entry = hash_table_find(&tracer.break_table, &lineno);
    return entry ? static_cast<Breakpoint*>(entry->value) : nullptr;
}

void free_breakpoint(Breakpoint* bp);
// Frees a record taken out of the store, or defers it while a break check is walking a chain.
void discard_breakpoint(Breakpoint* bp);
// Frees every record and empties break_table.
void break_store_clear_all();
// Takes a record out of its line's chain without freeing it.
void unlink_breakpoint(Breakpoint* bp);

// Break checks in progress (conditions run Python code, which may re-enter the store).
extern int break_checks_running;
void free_deferred_breakpoints();

// Raises MemoryError "Out of memory" and returns nullptr.
PyObject* out_of_memory();

#endif
