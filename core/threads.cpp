#include "threads.h"

#include <cstdlib>

#include "interp/frames.h"
#include "interp/refs.h"
#include "interp/threads_interp.h"
#include "tracer_state.h"

namespace {

// One thread's stepping state while another's is loaded (owned references; stop_frame nullptr
// means running freely). The loaded thread's record holds nothing.
struct ThreadRecord {
    PyThreadState* tstate;
    PyObject* stop_frame;
    PyObject* return_frame;
    PyObject* bottom_frame;
    PyObject* current_frame;
    bool loaded;
    bool unsettled;     // its hook was installed by another thread (settle_thread_trace)
    bool needs_bottom;  // the bottom frame is found at the thread's next event
    int stops;          // stop callbacks of this thread running now
    ThreadRecord* next;
};

ThreadRecord* records = nullptr;
void* hold_lock = nullptr;
bool hold_closed = false;

const char kRecordKey[] = "quorrel.thread";

ThreadRecord* find_record(PyThreadState* ts) {
    for (ThreadRecord* r = records; r; r = r->next) {
        if (r->tstate == ts) return r;
    }
    return nullptr;
}

void unlink_record(ThreadRecord* record) {
    for (ThreadRecord** p = &records; *p; p = &(*p)->next) {
        if (*p == record) {
            *p = record->next;
            return;
        }
    }
}

// Drops an unlinked record: its references go last, as dropping them may run code.
void free_record(ThreadRecord* record) {
    PyObject* refs[4] = {record->stop_frame, record->return_frame, record->bottom_frame,
                         record->current_frame};
    free(record);
    for (PyObject* ref : refs) Py_XDECREF(ref);
}

// The thread's dict holds a capsule whose end (the thread's end) drops the thread's record.
void thread_ended(PyObject* capsule) {
    PyThreadState* ts = static_cast<PyThreadState*>(PyCapsule_GetPointer(capsule, kRecordKey));
    if (!ts) {
        PyErr_Clear();
        return;
    }
    ThreadRecord* record = find_record(ts);
    if (!record) return;
    unlink_record(record);
    if (tracer.stepping_tstate == ts) tracer.stepping_tstate = nullptr;  // its state goes stale
    free_record(record);
}

// The record of a thread, made when missing; nullptr with an error set.
ThreadRecord* record_of(PyThreadState* ts) {
    ThreadRecord* record = find_record(ts);
    if (record) return record;
    PyObject* dict = thread_state_dict(ts);
    if (!dict) return nullptr;
    PyObject* key = QUORREL_STR_FROM_STRING(kRecordKey);
    if (!key) return nullptr;
    Ref held_key(key);
    int present = PyDict_Contains(dict, key);
    if (present < 0) return nullptr;
    if (!present) {
        Ref capsule(PyCapsule_New(ts, kRecordKey, thread_ended));
        if (!capsule || PyDict_SetItem(dict, key, capsule.get()) < 0) return nullptr;
    }
    // What ran meanwhile may have made it.
    record = find_record(ts);
    if (record) return record;
    record = static_cast<ThreadRecord*>(calloc(1, sizeof(ThreadRecord)));
    if (!record) {
        out_of_memory();
        return nullptr;
    }
    record->tstate = ts;
    record->needs_bottom = true;
    Py_INCREF(Py_None);
    record->return_frame = Py_None;
    Py_INCREF(Py_None);
    record->bottom_frame = Py_None;
    Py_INCREF(Py_None);
    record->current_frame = Py_None;
    record->next = records;
    records = record;
    return record;
}

void swap_field(PyObject** field, PyObject** saved) {
    PyObject* value = *field;
    *field = *saved;
    *saved = value;
}

// Exchanges the tracer's stepping fields with a record's.
void swap_state(ThreadRecord* record) {
    swap_field(&tracer.stop_frame, &record->stop_frame);
    swap_field(&tracer.return_frame, &record->return_frame);
    swap_field(&tracer.bottom_frame, &record->bottom_frame);
    swap_field(&tracer.current_frame, &record->current_frame);
    record->loaded = !record->loaded;
}

PyObject* boot_code(PyObject* thread_class, const char* name, const char* mangled) {
    PyObject* method = PyObject_GetAttrString(thread_class, name);
    if (!method) {
        PyErr_Clear();
        method = PyObject_GetAttrString(thread_class, mangled);  // 2.7's private names
    }
    if (!method) return nullptr;
    Ref held(method);
    PyObject* function = PyObject_GetAttrString(method, "__func__");
    if (!function) PyErr_Clear();
    Ref held_function(function ? function : Ref::hold(method).release());
    PyObject* code = PyObject_GetAttrString(held_function.get(), "__code__");
    if (code && !PyCode_Check(code)) Py_CLEAR(code);
    return code;
}

// The threading module's bootstrap code; a thread's own code runs below it.
void find_boot_code() {
    SavedError saved;
    PyObject* threading = PyImport_ImportModule("threading");
    if (!threading) return;
    Ref held(threading);
    PyObject* thread_class = PyObject_GetAttrString(threading, "Thread");
    if (!thread_class) return;
    Ref held_class(thread_class);
    PyObject* outer = boot_code(thread_class, "_bootstrap", "_Thread__bootstrap");
    PyObject* inner = boot_code(thread_class, "_bootstrap_inner", "_Thread__bootstrap_inner");
    PyObject* old_outer = tracer.thread_boot_code;
    PyObject* old_inner = tracer.thread_boot_inner_code;
    tracer.thread_boot_code = outer;
    tracer.thread_boot_inner_code = inner;
    Py_XDECREF(old_outer);
    Py_XDECREF(old_inner);
}

void drop_records() {
    // The calling thread's state stays in the fields, as in the one-state mode.
    thread_reload();
    tracer.stepping_tstate = nullptr;
    while (records) {
        ThreadRecord* record = records;
        records = record->next;
        if (record->loaded) {
            free(record);  // holds nothing
        } else {
            free_record(record);
        }
    }
}

void close_hold() {
    if (hold_closed || !hold_lock) return;
    hold_lock_acquire(hold_lock);
    hold_closed = true;
}

void open_hold() {
    if (!hold_closed) return;
    hold_closed = false;
    hold_lock_release(hold_lock);
}

bool others_held(PyThreadState* ts) {
    return tracer.suspend_others && tracer.stop_owner && tracer.stop_owner != ts;
}

// The frame a thread's own code starts in: the thread's run, called by the threading module's
// bootstrap, or the outermost frame of a thread started otherwise; nullptr while neither runs.
PyFrameObject* thread_bottom(PyThreadState* ts) {
    PyFrameObject* outermost = nullptr;
    for (PyFrameObject* f = thread_innermost_frame(ts); f; f = frame_back(f)) {
        if (is_thread_boot_frame(f)) return nullptr;
        if (thread_top_frame(f)) return f;
        outermost = f;
    }
    return outermost;
}

}  // namespace

void (*thread_hold_hook)() = nullptr;

void thread_switch(PyThreadState* ts) {
    ThreadRecord* incoming = record_of(ts);
    if (!incoming) {
        PyErr_Clear();  // no memory: this thread goes on with the state loaded
        return;
    }
    if (incoming->loaded) {  // what ran while the record was made loaded it
        tracer.stepping_tstate = ts;
        return;
    }
    ThreadRecord* outgoing = tracer.stepping_tstate ? find_record(tracer.stepping_tstate) : nullptr;
    if (outgoing && outgoing->loaded) {
        swap_state(outgoing);
    } else {
        // No thread owns the fields (the one that did has ended): they are dropped below.
        PyObject* stale[4] = {tracer.stop_frame, tracer.return_frame, tracer.bottom_frame,
                              tracer.current_frame};
        tracer.stop_frame = nullptr;
        tracer.return_frame = nullptr;
        tracer.bottom_frame = nullptr;
        tracer.current_frame = nullptr;
        swap_state(incoming);
        tracer.stepping_tstate = ts;
        for (PyObject* ref : stale) Py_XDECREF(ref);
        return;
    }
    swap_state(incoming);
    tracer.stepping_tstate = ts;
}

void thread_event_slow() {
    PyThreadState* ts = PyThreadState_Get();
    while (others_held(ts)) hold_lock_pass(hold_lock);
    if (ts != tracer.stepping_tstate) {
        thread_switch(ts);
        ThreadRecord* record = find_record(ts);
        if (record && record->unsettled) {
            record->unsettled = false;
            settle_thread_trace();
        }
        if (record && record->needs_bottom && record->loaded) {
            record->needs_bottom = false;
            PyFrameObject* bottom = thread_bottom(ts);
            replace_ref(&tracer.bottom_frame, bottom ? (PyObject*)bottom : Py_None);
        }
    }
}

int threads_set_mode(int flag) {
    bool on = flag != 0;
    if (on == tracer.trace_threads) return 0;
    if (tracer.tracing_active) {
        PyErr_SetString(PyExc_RuntimeError,
                        "tracing of every thread cannot change while tracing is on");
        return -1;
    }
    if (on) {
        if (!hold_lock) {
            hold_lock = hold_lock_new();
            if (!hold_lock) {
                out_of_memory();
                return -1;
            }
        }
        find_boot_code();
        PyThreadState* ts = PyThreadState_Get();
        ThreadRecord* record = record_of(ts);
        if (!record) return -1;
        // The calling thread keeps the state it has: its record takes the fields' place.
        if (!record->loaded) {
            PyObject* empty[4] = {record->stop_frame, record->return_frame, record->bottom_frame,
                                  record->current_frame};
            record->stop_frame = record->return_frame = record->bottom_frame =
                record->current_frame = nullptr;
            record->loaded = true;
            for (PyObject* ref : empty) Py_XDECREF(ref);
        }
        record->needs_bottom = false;
        tracer.stepping_tstate = ts;
        tracer.trace_threads = true;
    } else {
        drop_records();
        tracer.trace_threads = false;
        threads_set_suspend(0);
    }
    return 0;
}

void threads_forget_stepping() {
    for (ThreadRecord* r = records; r; r = r->next) {
        if (r->loaded) continue;
        replace_ref(&r->stop_frame, nullptr);
        replace_ref(&r->return_frame, Py_None);
        replace_ref(&r->bottom_frame, Py_None);
        replace_ref(&r->current_frame, Py_None);
    }
}

void threads_tracing_started() {
    thread_reload();
    for (ThreadRecord* r = records; r; r = r->next) {
        if (r->loaded) continue;
        r->needs_bottom = true;
        r->unsettled = true;
    }
}

bool other_threads_stepping() {
    for (ThreadRecord* r = records; r; r = r->next) {
        if (!r->loaded && r->stop_frame) return true;
    }
    return false;
}

bool thread_may_quit() {
    return !tracer.trace_threads || current_thread_ident() == tracer.trace_thread;
}

bool thread_top_frame(PyFrameObject* frame) {
    if (is_thread_boot_frame(frame)) return false;
    PyFrameObject* back = frame_back(frame);
    if (!back) return true;
    return frame_code(back) == (PyCodeObject*)tracer.thread_boot_inner_code &&
           str_equals_ascii(frame_code(frame)->co_name, "run");
}

bool thread_may_take_bottom(PyFrameObject* frame) {
    if (!tracer.trace_threads || current_thread_ident() == tracer.trace_thread) return true;
    return thread_top_frame(frame);
}

bool is_thread_boot_frame(PyFrameObject* frame) {
    PyObject* code = (PyObject*)frame_code(frame);
    return code == tracer.thread_boot_inner_code || code == tracer.thread_boot_code;
}

void thread_stop_begin() {
    PyThreadState* ts = PyThreadState_Get();
    ThreadRecord* record = find_record(ts);
    if (record) record->stops++;
    if (tracer.stop_owner == ts) {
        tracer.stop_depth++;
        return;
    }
    // A stop of another thread is being reported: this one is reported after it.
    while (others_held(ts)) hold_lock_pass(hold_lock);
    // Others not held (set_suspend_others(0) in the other stop): the stops overlap and the
    // first one keeps the ownership.
    if (tracer.stop_owner) return;
    tracer.stop_owner = ts;
    tracer.stop_depth = 1;
    if (tracer.suspend_others) {
        close_hold();
        if (thread_hold_hook) thread_hold_hook();
    }
}

void thread_stop_end() {
    PyThreadState* ts = PyThreadState_Get();
    ThreadRecord* record = find_record(ts);
    if (record && record->stops > 0) record->stops--;
    if (tracer.stop_owner != ts) return;
    if (--tracer.stop_depth > 0) return;
    tracer.stop_owner = nullptr;
    open_hold();
}

void threads_set_suspend(int on) {
    tracer.suspend_others = on != 0;
    if (!on) {
        open_hold();
    } else if (tracer.stop_owner && hold_lock) {
        close_hold();
        if (thread_hold_hook) thread_hold_hook();
    }
}

bool thread_in_stop() {
    ThreadRecord* record = find_record(PyThreadState_Get());
    return record && record->stops > 0;
}

void threads_stop_others() {
    PyThreadState* self = PyThreadState_Get();
    for (ThreadRecord* r = records; r; r = r->next) {
        if (r->tstate == self) continue;
        if (r->loaded) {
            replace_ref(&tracer.stop_frame, Py_None);  // not reached: the caller's is loaded
        } else {
            replace_ref(&r->stop_frame, Py_None);
        }
    }
}
