// Prediction, at raise time, of whether an except clause on the debugged stack will catch an
// exception; and what is remembered about the exception being unwound, so that each frame it
// passes through costs one step instead of a walk over the stack, and so that an exception can
// stop once.
#ifndef QUORREL_UNHANDLED_H
#define QUORREL_UNHANDLED_H

#include "interp/compat.h"

// Names the record of one exception event while it is handled; 0 for none. Code that runs
// meanwhile (clause lookups, a callback) may handle other events, which may take the record:
// each use checks that it is still this event's.
typedef unsigned long ExceptionTicket;

// Starts the handling of one exception event of frame; arg is (type, value, traceback). Finds
// the record of the exception being unwound, or starts a new one.
ExceptionTicket exception_event_begin(PyFrameObject* frame, PyObject* arg);
// Whether something between frame and bottom_frame (both included) catches the event's
// exception: an except clause, a with statement known to suppress it, or an iteration or lookup
// protocol that ends on it.
bool exception_is_handled(ExceptionTicket ticket, PyFrameObject* frame, PyObject* arg);
// Whether the event's frame itself catches it.
bool exception_caught_in_frame(ExceptionTicket ticket, PyFrameObject* frame, PyObject* arg);
// Whether this exception object already stopped as it unwound.
bool exception_stopped_before(ExceptionTicket ticket);
// Ends the event: stopped says whether it stopped. A record whose exception is caught in the
// event's frame is let go (what follows is a handler, not more unwinding).
void exception_event_end(ExceptionTicket ticket, bool stopped);
// Whether the frame is inside any try block (except or finally) at its current instruction.
bool frame_has_active_block(PyFrameObject* frame);

// The bottom frame's exceptions that a handler there was predicted to catch. If the frame then
// leaves by raising again (a bare raise, a with statement or clause that let it through), no
// exception event tells: the exit has to. reported: it was reported as leaving already; stopped:
// it stopped at all.
void bottom_exception_note(PyObject* arg, bool reported, bool stopped);
// Whether the bottom frame leaves at an instruction that raises again.
bool frame_leaves_by_reraise(PyFrameObject* frame);
// The (type, value, traceback) to report as the bottom frame leaves by an exception (exc when
// the engine knows it, else nullptr), or nullptr when it was reported already. New reference.
PyObject* bottom_exception_escaping(PyObject* exc);
// Lets go of everything remembered (tracing stopped, a reset, the bottom frame returned).
void unwinding_forget();

#endif
