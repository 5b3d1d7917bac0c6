// The break decision on a line and the change report handed to every stop callback.
#ifndef QUORREL_BREAK_CHECK_H
#define QUORREL_BREAK_CHECK_H

#include <cstdint>

#include "interp/compat.h"
#include "tracer_state.h"

struct Breakpoint;

// True when a breakpoint stops the frame at its current line. update_counts: count hits and
// ignores and let temporary breakpoints fire (a real stop), or only answer (break_here).
bool check_breaks_at_line(PyFrameObject* frame, int update_counts);
// The decision for the chain of records at the frame's line number lineno.
bool check_chain(PyFrameObject* frame, int32_t lineno, Breakpoint* chain, int update_counts);
// Whether a record of the chain could stop the frame's code at that line: an enabled record
// naming the frame's file. Counts nothing.
bool chain_may_stop(PyFrameObject* frame, Breakpoint* chain);
inline bool check_breaks(PyFrameObject* frame, int update_counts) {
    return tracer.break_table.entry_count != 0 &&  // no breakpoint anywhere: nothing to look up
           check_breaks_at_line(frame, update_counts);
}
// New (fired temporary ids, changed records) report; empties changed_breaks. Never nullptr
// unless memory ran out.
PyObject* make_break_report();
// New list of the ids, in id order, of the records that made the last counting check stop (its
// condition true or raising, its ignore count used up); the stop it caused takes them. nullptr
// with MemoryError set when memory ran out.
PyObject* take_hit_breaks();

#endif
