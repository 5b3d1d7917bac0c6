// The break decision at a line, breakpoint conditions, and the change report handed to every
// stop callback.
#include "break_check.h"

#include <cstdlib>
#include <cstring>

#include "breakpoints.h"
#include "code_cache.h"
#include "file_identity.h"
#include "interp/frames.h"
#include "interp/refs.h"

// Whether the record names the frame's file. The answer for the last name seen is kept, so a
// line that runs again in the same file does no name lookups.
static bool matches_frame_file(Breakpoint* bp, PyFrameObject* frame) {
    PyCodeObject* code = frame_code(frame);
    bool memo_current = bp->memo_generation == file_names_generation;
    if (memo_current && (PyObject*)code == bp->memo_code) return bp->memo_match;
    // Fetched per record: a condition may change tables.
    const char* cached = code_cache_lookup(code);
    const char* name = cached ? cached : frame_file_uncached(frame, code);
    if (!name) return false;
    if (memo_current && name == bp->memo_name && file_names_generation == bp->memo_generation) {
        replace_ref(&bp->memo_code, cached ? (PyObject*)code : nullptr);
        return bp->memo_match;
    }
    bool match;
    if (bp->resolved_file) {
        const char* known = known_file_match(name);
        match = known && strcmp(known, bp->resolved_file) == 0;
    } else {
        // Registering first: a file new to the core may be one that a cached lookup found
        // missing earlier, and registering it forgets such lookups.
        if (register_file(name)) resolve_pending_breaks();
        match = same_file(name, bp->file);
    }
    bp->memo_name = name;
    bp->memo_generation = file_names_generation;
    bp->memo_match = match;
    // Only a name from the code cache belongs to the code alone (a raw name also depends on
    // the frame's globals); the name may also have been dropped by registration just now.
    bool code_named = cached && code_cache_lookup(code) == name;
    replace_ref(&bp->memo_code, code_named ? (PyObject*)code : nullptr);
    return match;
}

// Names through which code reaches its whole locals mapping rather than single names in it.
static const char* const kWholeMappingNames[] = {
    "locals", "vars", "dir", "eval", "exec", "execfile", "input", "f_locals",
};

// Adds every name code and the code nested in it may look up (a superset: also the names
// nested code keeps to itself). False with an error set on failure.
static bool collect_names(PyObject* code, PyObject* names) {
    static const char* const kFields[] = {"co_names", "co_varnames", "co_cellvars", "co_freevars"};
    for (const char* field : kFields) {
        Ref tuple(PyObject_GetAttrString(code, field));
        if (!tuple || !PyTuple_Check(tuple.get())) return false;
        for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(tuple.get()); i++) {
            if (PySet_Add(names, PyTuple_GET_ITEM(tuple.get(), i)) < 0) return false;
        }
    }
    Ref consts(PyObject_GetAttrString(code, "co_consts"));
    if (!consts || !PyTuple_Check(consts.get())) return false;
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(consts.get()); i++) {
        PyObject* item = PyTuple_GET_ITEM(consts.get(), i);
        if (PyCode_Check(item) && !collect_names(item, names)) return false;
    }
    return true;
}

// The names a condition may look up in its locals (a new tuple), or None when it may see or
// change the whole mapping: a call such as locals() or eval, a frame's f_locals, or an
// assignment expression (which writes through to the variable where the mapping allows it).
static PyObject* condition_names(PyObject* code, const char* text) {
    if (strstr(text, ":=")) Py_RETURN_NONE;
    Ref names(PySet_New(nullptr));
    if (!names || !collect_names(code, names.get())) {
        PyErr_Clear();  // the whole mapping then, as for code we cannot read
        Py_RETURN_NONE;
    }
    for (const char* whole : kWholeMappingNames) {
        Ref name(QUORREL_STR_FROM_STRING(whole));
        int found = name ? PySet_Contains(names.get(), name.get()) : -1;
        if (found != 0) {
            PyErr_Clear();
            Py_RETURN_NONE;
        }
    }
    PyObject* tuple = PySequence_Tuple(names.get());
    if (!tuple) {
        PyErr_Clear();
        Py_RETURN_NONE;
    }
    return tuple;
}

// 1 true, 0 false, -1 the condition raised. Leaves the pending exception state as it was.
static int evaluate_condition(Breakpoint* bp, PyFrameObject* frame) {
    SavedError saved;
    RecursionHeadroom room(kDebuggerHeadroom);
    if (!bp->cond_code) bp->cond_code = Py_CompileString(bp->cond, "<string>", Py_eval_input);
    if (!bp->cond_code) return -1;
    // Held: the condition may change or clear its own breakpoint, and so may any code that
    // runs while names are worked out.
    Ref code = Ref::hold(bp->cond_code);
    Ref names = Ref::hold(bp->cond_names);
    if (!names) {
        names = Ref(condition_names(code.get(), bp->cond));
        if (bp->cond_code == code.get() && !bp->cond_names)
            bp->cond_names = Ref::hold(names.get()).release();
    }
    Ref locals(frame_locals_for_names(frame, names.get() == Py_None ? nullptr : names.get()));
    if (!locals) return -1;
    Ref result(eval_code(code.get(), frame_globals(frame), locals.get()));
    if (!result) return -1;
    int truth = PyObject_IsTrue(result.get());
    return truth < 0 ? 1 : truth;  // a result without a truth value counts as true
}

namespace {

// The ids of the records that made one check stop. A check collects its own (a condition may
// run another check), and hands them over only when it says stop.
struct HitIds {
    static const int kInline = 8;
    int32_t inline_ids[kInline];
    int32_t* ids = inline_ids;
    int count = 0;
    int capacity = kInline;
    bool complete = true;  // false: memory ran out on the way

    HitIds() = default;
    HitIds(const HitIds&) = delete;
    HitIds& operator=(const HitIds&) = delete;
    ~HitIds() {
        if (ids != inline_ids) free(ids);
    }
    void add(int32_t id) {
        if (count == capacity) {
            int32_t* grown = static_cast<int32_t*>(malloc(sizeof(int32_t) * capacity * 2));
            if (!grown) {
                complete = false;
                return;
            }
            memcpy(grown, ids, sizeof(int32_t) * count);
            if (ids != inline_ids) free(ids);
            ids = grown;
            capacity *= 2;
        }
        ids[count++] = id;
    }
};

// What the last stopping check handed over, for take_hit_breaks.
int32_t* last_hits = nullptr;
int last_hit_count = 0;
int last_hit_capacity = 0;
bool last_hits_complete = true;

void publish_hits(const HitIds& hits) {
    last_hit_count = 0;
    last_hits_complete = hits.complete;
    if (hits.count > last_hit_capacity) {
        int32_t* grown = static_cast<int32_t*>(realloc(last_hits, sizeof(int32_t) * hits.count));
        if (!grown) {
            last_hits_complete = false;
            return;
        }
        last_hits = grown;
        last_hit_capacity = hits.count;
    }
    // Records are chained newest first; a chain is short, so an insertion sort does.
    for (int i = 0; i < hits.count; i++) {
        int j = last_hit_count++;
        for (; j > 0 && last_hits[j - 1] > hits.ids[i]; j--) last_hits[j] = last_hits[j - 1];
        last_hits[j] = hits.ids[i];
    }
}

}  // namespace

PyObject* take_hit_breaks() {
    // The ids are taken out first: making the list may run code, and so another check.
    int32_t* ids = last_hits;
    int count = last_hit_count;
    bool complete = last_hits_complete;
    last_hits = nullptr;
    last_hit_count = last_hit_capacity = 0;
    last_hits_complete = true;
    PyObject* list = complete ? PyList_New(count) : out_of_memory();
    for (int i = 0; list && i < count; i++) {
        PyObject* id = QUORREL_INT_FROM_LONG(ids[i]);
        if (id) {
            PyList_SET_ITEM(list, i, id);
        } else {
            Py_CLEAR(list);
        }
    }
    free(ids);
    return list;
}

bool chain_may_stop(PyFrameObject* frame, Breakpoint* bp) {
    bool may = false;
    BreakWalk walk;  // a file lookup may resolve pending records
    for (; bp && !may; bp = bp->next_in_line) {
        may = !bp->removed && !bp->deleted && bp->enabled && matches_frame_file(bp, frame);
    }
    return may;
}

bool check_chain(PyFrameObject* frame, int32_t lineno, Breakpoint* bp, int update_counts) {
    bool stop = false;
    bool fired = false;
    BreakWalk walk;  // conditions and file lookups run code
    HitIds hits;
    for (; bp; bp = bp->next_in_line) {
        if (bp->removed || bp->deleted) continue;
        if (!matches_frame_file(bp, frame) || !bp->enabled) continue;
        if (update_counts) bp->hit_count++;
        if (bp->cond) {
            int truth = evaluate_condition(bp, frame);
            if (bp->removed) continue;  // cleared by its own condition or another thread
            if (truth < 0) {
                stop = true;
                if (update_counts) hits.add(bp->id);
                continue;
            }
            if (truth == 0) continue;
        }
        if (update_counts && bp->ignore_count > 0) {
            bp->ignore_count--;
            note_changed_break(bp);
            continue;
        }
        stop = true;
        if (update_counts) hits.add(bp->id);
        if (update_counts && bp->temporary) {
            bp->deleted = 1;
            note_changed_break(bp);
            fired = true;
        }
    }
    if (fired) {
        Breakpoint* next;
        for (Breakpoint* b = break_chain(lineno); b; b = next) {
            next = b->next_in_line;
            if (b->deleted) unlink_breakpoint(b);
        }
    }
    if (stop && update_counts) publish_hits(hits);
    return stop;
}

bool check_breaks_at_line(PyFrameObject* frame, int update_counts) {
    int32_t lineno = frame_lineno(frame);
    Breakpoint* chain = break_chain(lineno);
    if (!chain) return false;
    return check_chain(frame, lineno, chain, update_counts);
}

// The report's two lists from the records taken; false with an error set.
static bool fill_report(const BreakSnapshot& taken, PyObject* fired, PyObject* changed) {
    for (size_t i = 0; i < taken.count; i++) {
        Breakpoint* bp = taken.items[i];
        if (bp->removed) continue;  // cleared by code that ran meanwhile
        Ref item(bp->deleted ? QUORREL_INT_FROM_LONG(bp->id)
                             : breakpoint_tuple(bp, kBreakReportTuple));
        if (!item || PyList_Append(bp->deleted ? fired : changed, item.get()) < 0) return false;
    }
    return true;
}

PyObject* make_break_report() {
    BreakWalk walk;  // every allocation below may run code that changes the records or the list
    BreakSnapshot taken;
    if (!snapshot_changed_breaks(&taken)) return nullptr;
    Ref fired(PyList_New(0));
    Ref changed(PyList_New(0));
    PyObject* report = nullptr;
    if (fired && changed && fill_report(taken, fired.get(), changed.get()))
        report = PyTuple_Pack(2, fired.get(), changed.get());
    changed_breaks_reported(report != nullptr);
    if (!report) {
        PyErr_Clear();
        return out_of_memory();
    }
    return report;
}
