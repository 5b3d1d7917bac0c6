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
    Breakpoint* next_changed;
};

// Head of the chain of records at a line number, or nullptr. On the hot path.
inline Breakpoint* break_chain(int32_t lineno) {
    HashEntry* entry = hash_table_find(&tracer.break_table, &lineno);
    return entry ? static_cast<Breakpoint*>(entry->value) : nullptr;
}

void free_breakpoint(Breakpoint* bp);
// Frees every record and empties break_table.
void break_store_clear_all();

#endif
