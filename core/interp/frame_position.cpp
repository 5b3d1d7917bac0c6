// The instruction at a frame's last instruction, classified. Offsets: bytes up to 3.9, code
// units in 3.10's f_lasti, bytes again from PyFrame_GetLasti (3.11 on). From 3.11 the code is
// read in its unspecialised form (PyCode_GetCode), so adaptive and instrumented opcodes never
// show.
#include "interp/frame_position.h"

#include <opcode.h>

#include "interp/frames.h"

namespace {

FrameAt classify(int opcode) {
    switch (opcode) {
    case FOR_ITER:
        return FrameAt::kNextItem;
    case BINARY_SUBSCR:
        return FrameAt::kSubscript;
    case LOAD_ATTR:
#ifdef LOAD_METHOD
    case LOAD_METHOD:
#endif
        return FrameAt::kAttribute;
    case RAISE_VARARGS:
#ifdef RERAISE
    case RERAISE:
#endif
#ifdef END_FINALLY
    case END_FINALLY:
#endif
#ifdef WITH_CLEANUP_FINISH
    case WITH_CLEANUP_FINISH:
#endif
#ifdef END_ASYNC_FOR
    case END_ASYNC_FOR:
#endif
#ifdef CLEANUP_THROW
    case CLEANUP_THROW:
#endif
        return FrameAt::kReraise;
    }
    return FrameAt::kOther;
}

// Byte offset of the frame's last instruction, or -1.
long last_offset(PyFrameObject* frame) {
#if QUORREL_OPAQUE_FRAMES
    return PyFrame_GetLasti(frame);
#elif PY_VERSION_HEX >= 0x030A0000
    return frame->f_lasti < 0 ? -1 : (long)frame->f_lasti * 2;  // 3.10 counts code units
#else
    return frame->f_lasti;
#endif
}

}  // namespace

FrameAt frame_position(PyFrameObject* frame) {
    long offset = last_offset(frame);
    if (offset < 0) return FrameAt::kOther;
    PyObject* code = PyCode_GetCode(frame_code(frame));
    if (!code) {
        PyErr_Clear();
        return FrameAt::kOther;
    }
    int opcode = -1;
    if (PyBytes_Check(code) && offset < PyBytes_GET_SIZE(code))
        opcode = (unsigned char)PyBytes_AS_STRING(code)[offset];
    Py_DECREF(code);
    return classify(opcode);
}
