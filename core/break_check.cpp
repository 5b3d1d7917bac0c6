#include "break_check.h"

#include "api.h"
#include "breakpoints.h"
#include "interp/frames.h"

bool check_breaks(PyFrameObject* frame, int update_counts) {
    Breakpoint* chain = break_chain(frame_lineno(frame));
    if (!chain) return false;
    (void)update_counts;
    return false;
}

PyObject* make_break_report() { return Py_BuildValue("(()())"); }

void changed_breaks_clear() { tracer.changed_breaks = nullptr; }

PyObject* tracer_break_here(PyObject*, PyObject*) { return not_implemented("break_here"); }
