// Raise-time prediction of whether an except clause on the debugged stack will catch an
// exception. The bytecode family's reader (interp/handlers_*) answers for one frame; this walks
// the frames from the raising one out to the bottom frame.
#include "unhandled.h"

#include "interp/frames.h"
#include "interp/handlers.h"
#include "interp/refs.h"
#include "tracer_state.h"

bool exception_is_handled(PyFrameObject* frame, PyObject* exc_type) {
    // Attribute lookups in clauses run code; whatever error is pending must survive them.
    SavedError saved;
    bool handled = false;
    for (PyFrameObject* f = frame; f && !handled; f = frame_back(f)) {
        handled = frame_handler_catches(f, exc_type);
        if (reinterpret_cast<PyObject*>(f) == tracer.bottom_frame) break;
    }
    return handled;
}

bool frame_has_active_block(PyFrameObject* frame) {
    SavedError saved;
    return frame_inside_block(frame);
}
