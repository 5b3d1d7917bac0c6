// Breakpoint records, chained by line number across all files in break_table: the store, the
// change list handed to stop callbacks, and the resolution of breakpoint files against the
// files known to be loaded.
#ifndef QUORREL_BREAKPOINTS_H
#define QUORREL_BREAKPOINTS_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "file_identity.h"
#include "tracer_state.h"

struct Breakpoint {
    int32_t id;
    char* file;           // as the caller named it
    char* resolved_file;  // what frames are matched against, or nullptr
    int32_t lineno;
    uint8_t enabled;
    uint8_t temporary;
    char* cond;  // nullptr: unconditional
    int32_t ignore_count;
    int32_t hit_count;
    int32_t deleted;
    int32_t on_change_list;  // 2: in a report being made
    Breakpoint* next_in_line;
    Breakpoint* next_changed;
    // Taken out of the store while a walk was running (BreakWalk): skipped by every walk and
    // freed, through next_deferred, when the last walk ends.
    int32_t removed;
    Breakpoint* next_deferred;
    PyObject* cond_code;  // cond compiled on first use, or nullptr
    // With cond_code: the names it may look up in its locals (a tuple), or None when it may
    // see the whole mapping; nullptr until worked out.
    PyObject* cond_names;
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
// Frees a record taken out of the store, or defers it while a walk is running.
void discard_breakpoint(Breakpoint* bp);
// Frees every record and empties break_table.
void break_store_clear_all();
// Takes a record out of its line's chain without freeing it.
void unlink_breakpoint(Breakpoint* bp);

// Walks in progress over records, on any thread.
extern int break_walks_running;
void free_deferred_breakpoints();

// Held by every walk over records that calls into the interpreter. Any allocation may run a
// finalizer or a weakref callback (and a callback may let another thread run), and that code
// may clear breakpoints: while a walk lives no record is freed, so every record it can still
// reach stays readable; records taken out meanwhile are marked removed for the walk to skip.
class BreakWalk {
  public:
    BreakWalk() { break_walks_running++; }
    ~BreakWalk() {
        if (--break_walks_running == 0) free_deferred_breakpoints();
    }
    BreakWalk(const BreakWalk&) = delete;
    BreakWalk& operator=(const BreakWalk&) = delete;
};

// Records taken at one moment, before a walk calls the interpreter: a table or list changed by
// that code cannot be walked on. Read under a BreakWalk, which keeps the records readable.
struct BreakSnapshot {
    Breakpoint** items = nullptr;  // malloc'd
    size_t count = 0;
    BreakSnapshot() = default;
    BreakSnapshot(const BreakSnapshot&) = delete;
    BreakSnapshot& operator=(const BreakSnapshot&) = delete;
    ~BreakSnapshot() { free(items); }
};
// The records set with that file name; false with MemoryError set when out of memory.
bool snapshot_file_breaks(const char* file, BreakSnapshot* out);

// Records at (file, line) are those set with that file name, compared byte for byte.
inline bool break_at_place(const Breakpoint* bp, const char* file) {
    return strcmp(bp->file, file) == 0;
}

// A new record (next id) at the head of its line's chain, its file resolved when it can be;
// nullptr with an error set on failure. cond may be nullptr.
Breakpoint* break_store_add(const char* file, int line, int enabled, int temporary,
                            const char* cond, int ignore_count);
// What a breakpoint tuple holds: the whole record for a stop's change report, the record after
// its file for a file's listing, the record after its line for a line's listing.
enum BreakTupleForm { kBreakReportTuple, kFileListingTuple, kLineListingTuple };
// (file, line, id, enabled, temporary, cond, ignore_count, hit_count) or its tail as the form
// says; nullptr with an error set.
PyObject* breakpoint_tuple(const Breakpoint* bp, BreakTupleForm form);

// Takes every record at (file, line) out of the store.
void break_store_clear_at(const char* file, int line);
// Sets the enabled flag of the records at (file, line); true when there was one.
bool break_store_enable_at(const char* file, int line, int enabled);
void break_store_ignore_at(const char* file, int line, int count);
// Sets the condition of the records at (file, line); an empty text removes it.
void break_store_set_cond_at(const char* file, int line, const char* cond);

// The change list: records whose counts changed or that fired (temporaries) since the last
// report.
void note_changed_break(Breakpoint* bp);
// Takes a record off the change list (it is about to leave the store).
void forget_changed_break(Breakpoint* bp);
// The records on the change list, marked as being reported; false with MemoryError set. A record
// noted again before changed_breaks_reported loses its mark and waits for the next report.
bool snapshot_changed_breaks(BreakSnapshot* out);
// Takes the records still marked off the change list, freeing the fired temporaries that only
// it held; with reported false only the marks go.
void changed_breaks_reported(bool reported);
// Empties the change list, freeing the fired temporary records that only it still holds.
void changed_breaks_clear();

// When breakpoint files are resolved, fills the breakpoint's resolved_file with the known file
// its file matches (left empty while there is none; always empty without resolution). False with
// MemoryError "Out of memory" raised when the name cannot be copied.
bool resolve_break_file(Breakpoint* bp);
// Resolves the pending records heading their lines' chains; called by whoever registered a file
// new to the core. Leaves the error state as it was.
void resolve_pending_breaks();

#endif
