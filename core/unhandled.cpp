// Raise-time prediction of whether something on the debugged stack will catch an exception. The
// bytecode family's reader (interp/handlers_*) answers for one frame's except clauses; this walks
// the frames from the raising one out to the bottom frame and adds what the interpreter's own
// protocols catch on the way (the end of an iteration, a lookup with a default, a generator's
// close).
//
// While one exception unwinds, each frame it leaves gets its own event. The answer cannot change
// while no handler runs, so the record of the exception being unwound keeps it: the next event,
// in the caller, reuses it instead of walking the stack again. The record holds its exception
// and traceback: only a held object can be told from a new one allocated at the same address.
// It is let go as soon as a handler is predicted to run, so it extends no exception's life past
// its catching.
#include "unhandled.h"

#include <frameobject.h>

#include "interp/frame_position.h"
#include "interp/frames.h"
#include "interp/handlers.h"
#include "interp/refs.h"
#include "tracer_state.h"

namespace {

struct Unwinding {
    PyObject* type;       // owned
    PyObject* value;      // owned (None for a 2.x exception not yet made an instance)
    PyObject* traceback;  // owned: the latest event's
    PyObject* frame;      // the latest event's frame (identity only)
    PyObject* bottom;     // the bottom frame the prediction was made for (identity only)
    PyObject* handler;    // the frame predicted to catch it, nullptr for none (identity only)
    bool predicted;       // handler holds a prediction up to the bottom frame
    bool continuing;      // the latest event is the previous one's, one frame further out
    bool caught_here;     // the latest event's frame catches it
    bool stopped;
    unsigned long used;
};

const int kRecords = 2;  // an exception raised and caught while another unwinds keeps both
Unwinding records[kRecords];
unsigned long use_clock = 0;  // stamps each event; a record's stamp is the ticket of its latest

// The record of an event still being handled, or nullptr when another event (a finalizer's, or
// another thread's while a callback waited) has taken it meanwhile.
Unwinding* by_ticket(ExceptionTicket ticket) {
    for (int i = 0; ticket && i < kRecords; ++i) {
        if (records[i].used == ticket && records[i].traceback) return &records[i];
    }
    return nullptr;
}

// The bottom frame's latest exception, when a handler there was predicted to catch it.
struct BottomNote {
    PyObject* arg;  // owned (type, value, traceback), or nullptr
    bool stopped;
    // An exception reported as leaving has passed through the frame: a finally clause may be
    // running, and what leaves at a re-raise may be that one.
    bool escaping;
};
BottomNote bottom_note = {nullptr, false, false};

void record_clear(Unwinding* record) {
    PyObject* dropped[3] = {record->type, record->value, record->traceback};
    record->type = record->value = record->traceback = nullptr;
    record->frame = record->bottom = record->handler = nullptr;
    record->predicted = record->continuing = record->caught_here = record->stopped = false;
    for (PyObject* object : dropped) Py_XDECREF(object);
}

PyObject* traceback_next(PyObject* traceback) {
    return reinterpret_cast<PyTracebackObject*>(traceback)->tb_next
               ? reinterpret_cast<PyObject*>(
                     reinterpret_cast<PyTracebackObject*>(traceback)->tb_next)
               : nullptr;
}

PyObject* traceback_frame(PyObject* traceback) {
    return reinterpret_cast<PyObject*>(reinterpret_cast<PyTracebackObject*>(traceback)->tb_frame);
}

bool is_code_named(PyFrameObject* frame, const char* name) {
    return str_equals_ascii(frame_code(frame)->co_name, name);
}

bool matches(PyObject* exc_type, PyObject* cls) {
    return PyErr_GivenExceptionMatches(exc_type, cls) != 0;
}

// Whether f catches at its current instruction: an except clause, or a loop's next-item
// instruction that ends the loop on StopIteration.
bool frame_catches(PyFrameObject* f, PyObject* exc_type) {
    if (frame_handler_catches(f, exc_type)) return true;
    return matches(exc_type, PyExc_StopIteration) && frame_position(f) == FrameAt::kNextItem;
}

const int kGeneratorFlags = CO_GENERATOR
#ifdef CO_COROUTINE
                            | CO_COROUTINE | CO_ASYNC_GENERATOR
#endif
    ;

// Whether the exception, leaving callee for caller, is caught on the way by the protocol that
// called callee. Where caller's own instruction shows the protocol (a loop's next item) it is
// known. Where C code stands between them (next with a default, hasattr, list(), a generator's
// close) it cannot be read, and the protocol's own exception counts as caught: if that C code
// lets it through after all, caller gets an event of its own and the prediction runs again there.
bool caught_leaving(PyFrameObject* callee, PyFrameObject* caller, PyObject* exc_type) {
    if (matches(exc_type, PyExc_GeneratorExit))
        return (frame_code(callee)->co_flags & kGeneratorFlags) != 0;  // close() ends on it
    FrameAt at = frame_position(caller);
    if (matches(exc_type, PyExc_StopIteration))
        return at == FrameAt::kNextItem || is_code_named(callee, "__next__") ||
               (!QUORREL_PY3 && is_code_named(callee, "next"));
    if (matches(exc_type, PyExc_IndexError))
        return at != FrameAt::kSubscript && is_code_named(callee, "__getitem__");
    if (matches(exc_type, PyExc_AttributeError))
        return at != FrameAt::kAttribute &&
               (is_code_named(callee, "__getattr__") || is_code_named(callee, "__getattribute__"));
    return false;
}

// The frame that catches the exception, from frame out to the bottom frame, or nullptr. A catch
// by a protocol on the way out of a frame counts as that frame's.
PyFrameObject* predict_handler(PyFrameObject* frame, PyObject* exc_type) {
    for (PyFrameObject* f = frame; f;) {
        if (frame_catches(f, exc_type)) return f;
        if (reinterpret_cast<PyObject*>(f) == tracer.bottom_frame) break;
        PyFrameObject* back = frame_back(f);
        if (back && caught_leaving(f, back, exc_type)) return f;
        f = back;
    }
    return nullptr;
}

// StopIteration with no traceback was never raised: the interpreter makes one up to tell that
// a generator ended (3.8, 3.12 on), and whoever runs the generator takes it.
bool generator_end(PyObject* exc_type, PyObject* traceback) {
    return traceback == Py_None && matches(exc_type, PyExc_StopIteration);
}

}  // namespace

ExceptionTicket exception_event_begin(PyFrameObject* frame, PyObject* arg) {
    PyObject* type = PyTuple_GET_ITEM(arg, 0);
    PyObject* value = PyTuple_GET_ITEM(arg, 1);
    PyObject* traceback = PyTuple_GET_ITEM(arg, 2);
    if (!PyTraceBack_Check(traceback)) return 0;
    PyObject* next = traceback_next(traceback);
    Unwinding* record = nullptr;
    Unwinding* oldest = &records[0];
    for (int i = 0; i < kRecords; ++i) {
        Unwinding* r = &records[i];
        if (r->used < oldest->used) oldest = r;
        if (!r->traceback || r->type != type || r->value != value) continue;
        if (traceback == r->traceback || next == r->traceback) {
            record = r;
            break;
        }
    }
    // What the record lets go of is released last, once it is consistent again: a finalizer
    // may run then.
    PyObject* dropped[3] = {nullptr, nullptr, nullptr};
    if (record) {
        // One frame further out: the event is in the caller of the frame of the previous one
        // (a generator that the exception is thrown into is not).
        record->continuing = next == record->traceback &&
                             traceback_frame(traceback) == (PyObject*)frame && record->predicted &&
                             record->handler != record->frame &&
                             record->bottom == tracer.bottom_frame &&
                             frame_back((PyFrameObject*)traceback_frame(next)) == frame;
        if (record->traceback != traceback) {
            dropped[0] = record->traceback;
            Py_INCREF(traceback);
            record->traceback = traceback;
        }
    } else {
        record = oldest;
        dropped[0] = record->type;
        dropped[1] = record->value;
        dropped[2] = record->traceback;
        Py_INCREF(type);
        record->type = type;
        Py_INCREF(value);
        record->value = value;
        Py_INCREF(traceback);
        record->traceback = traceback;
        record->handler = record->bottom = nullptr;
        record->stopped = record->continuing = false;
    }
    record->frame = (PyObject*)frame;
    record->caught_here = false;
    if (!record->continuing) record->predicted = false;
    ExceptionTicket ticket = record->used = ++use_clock;
    for (PyObject* object : dropped) Py_XDECREF(object);
    return ticket;
}

bool exception_is_handled(ExceptionTicket ticket, PyFrameObject* frame, PyObject* arg) {
    PyObject* exc_type = PyTuple_GET_ITEM(arg, 0);
    if (generator_end(exc_type, PyTuple_GET_ITEM(arg, 2))) return true;
    Unwinding* record = by_ticket(ticket);
    if (record && record->continuing) {
        record->caught_here = record->handler == (PyObject*)frame;
        return record->handler != nullptr;
    }
    PyFrameObject* handler;
    {
        // Attribute lookups in clauses run code; whatever error is pending must survive them.
        SavedError saved;
        handler = predict_handler(frame, exc_type);
    }
    record = by_ticket(ticket);  // that code may have run other events
    if (record) {
        record->handler = (PyObject*)handler;
        record->bottom = tracer.bottom_frame;
        record->predicted = true;
        record->caught_here = handler == frame;
    }
    return handler != nullptr;
}

bool exception_caught_in_frame(ExceptionTicket ticket, PyFrameObject* frame, PyObject* arg) {
    Unwinding* record = by_ticket(ticket);
    if (record && record->predicted && record->frame == (PyObject*)frame)
        return record->caught_here;
    PyObject* exc_type = PyTuple_GET_ITEM(arg, 0);
    if (generator_end(exc_type, PyTuple_GET_ITEM(arg, 2))) return true;
    bool caught;
    {
        SavedError saved;
        caught = frame_catches(frame, exc_type);
    }
    record = by_ticket(ticket);
    if (record) record->caught_here = caught;
    return caught;
}

bool exception_stopped_before(ExceptionTicket ticket) {
    Unwinding* record = by_ticket(ticket);
    return record && record->stopped;
}

void exception_event_end(ExceptionTicket ticket, bool stopped) {
    Unwinding* record = by_ticket(ticket);
    if (!record) return;
    if (stopped) record->stopped = true;
    if (record->caught_here) record_clear(record);
}

bool frame_has_active_block(PyFrameObject* frame) {
    SavedError saved;
    return frame_inside_block(frame);
}

void bottom_exception_note(PyObject* arg, bool reported, bool stopped) {
    Py_CLEAR(bottom_note.arg);
    if (reported) {
        bottom_note.escaping = true;
        return;
    }
    Py_INCREF(arg);
    bottom_note.arg = arg;
    bottom_note.stopped = stopped;
}

bool frame_leaves_by_reraise(PyFrameObject* frame) {
    if (!bottom_note.arg) return false;
    SavedError saved;
    return frame_position(frame) == FrameAt::kReraise;
}

PyObject* bottom_exception_escaping(PyObject* exc) {
    PyObject* arg = bottom_note.arg;
    if (!arg) return nullptr;
    bottom_note.arg = nullptr;
    // Only the exception predicted to be caught is reported: an engine that knows what leaves
    // says whether it is that one; the other cannot tell it from an exception reported before
    // that a finally clause raises again, and then reports nothing twice.
    bool that_one = exc ? PyTuple_GET_ITEM(arg, 1) == exc : !bottom_note.escaping;
    if (!that_one || (tracer.stop_once && bottom_note.stopped)) {
        Py_DECREF(arg);
        return nullptr;
    }
    return arg;
}

void unwinding_forget() {
    for (int i = 0; i < kRecords; ++i) record_clear(&records[i]);
    Py_CLEAR(bottom_note.arg);
    bottom_note.escaping = false;
}
