// Prediction, at raise time, of whether an except clause on the debugged stack will catch an
// exception. Reads the handlers' bytecode; never runs code.
#ifndef QUORREL_UNHANDLED_H
#define QUORREL_UNHANDLED_H

#include "interp/compat.h"

// Whether an active except handler between frame and bottom_frame (both included) catches
// exc_type.
bool exception_is_handled(PyFrameObject* frame, PyObject* exc_type);
// Whether the frame is inside any try block (except or finally) at its current instruction.
bool frame_has_active_block(PyFrameObject* frame);

#endif
