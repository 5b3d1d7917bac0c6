// The file identity's Python-facing function.
#include "api.h"
#include "file_identity.h"
#include "tracer_state.h"

PyObject* tracer_get_frame_file(PyObject*, PyObject* args) {
    // The init check runs before parsing, so an uninitialised core fails before any argument is
    // checked.
    if (!require_init()) return nullptr;
    PyObject* frame_object = nullptr;
    if (!PyArg_ParseTuple(args, "O!:get_frame_file", &PyFrame_Type, &frame_object)) return nullptr;
    // The O! check has already proved the argument is a frame, so the cast holds.
    return frame_file_object(reinterpret_cast<PyFrameObject*>(frame_object));
}
