// Services for the debugger's own Python code inside the debugged process; none of them
// touches the tracer state.
#include <climits>
#include <cstring>

#include "api.h"
#include "interp/services_interp.h"
#include "platform/services.h"

static const size_t kUserNameSize = 256;

// Arguments are not examined.
PyObject* tracer_GetUserName(PyObject*, PyObject*) {
    char name[kUserNameSize];
    PyObject* result = nullptr;
    if (platform_user_name(name, sizeof name) == 0) result = str_from_os_name(name);
    if (!result && !PyErr_Occurred()) PyErr_SetString(PyExc_OSError, "Unable to get user name");
    return result;
}

static PyObject* wait_result(long value) { return QUORREL_INT_FROM_LONG(value); }

// The interpreter lock stays held for the whole wait: no other thread of the debugged program
// runs while the debugger waits for its user.
PyObject* tracer_WaitForInput(PyObject*, PyObject* args) {
    PyObject* file;
    int sock;
    if (!PyArg_ParseTuple(args, "Oi", &file, &sock)) return nullptr;
    for (;;) {
        InputSource source;
        if (input_source_of(file, &source) < 0) return wait_result(-1);
        Py_ssize_t held = source.held;
        if (held == 0 && source.stream)
            held = static_cast<Py_ssize_t>(platform_stream_unread(source.stream));
        if (held > 0) return wait_result(held > LONG_MAX ? LONG_MAX : static_cast<long>(held));
        WaitOutcome outcome = platform_wait_for_input(source.fd, source.stream, sock);
        if (outcome != kWaitInterrupted) return wait_result(outcome == kWaitError ? -1 : outcome);
        // A signal: its handler may raise (KeyboardInterrupt); otherwise wait again, from the
        // start since the handler may have read from or closed the file.
        if (PyErr_CheckSignals() < 0) return nullptr;
    }
}

// The offset is converted before any buffer is taken: converting it may run Python code, which
// could otherwise resize a buffer whose address is already held.
PyObject* tracer_CopyIntoBuffer(PyObject*, PyObject* args) {
    PyObject *target_obj, *data_obj;
    int offset;
    if (!PyArg_ParseTuple(args, "OiO", &target_obj, &offset, &data_obj)) return nullptr;
    Py_buffer target, data;
    if (!PyArg_Parse(target_obj, "w*", &target)) return nullptr;
    if (!parse_copy_data(data_obj, &data)) {
        PyBuffer_Release(&target);
        return nullptr;
    }
    PyObject* result = nullptr;
    if (offset < 0 || offset > target.len) {
        PyErr_SetString(PyExc_ValueError, "offset is outside the buffer");
    } else {
        Py_ssize_t count = target.len - offset;
        if (data.len < count) count = data.len;
        // The data may be a view of the same buffer.
        memmove(static_cast<char*>(target.buf) + offset, data.buf, static_cast<size_t>(count));
        result = QUORREL_INT_FROM_LONG(static_cast<long>(count));
    }
    PyBuffer_Release(&data);
    PyBuffer_Release(&target);
    return result;
}

PyObject* tracer_PyFrame_LocalsToFast(PyObject*, PyObject* args) {
    PyObject* frame;
    int clear;
    if (!PyArg_ParseTuple(args, "O!i:PyFrame_LocalsToFast", &PyFrame_Type, &frame, &clear))
        return nullptr;
    frame_locals_to_fast(reinterpret_cast<PyFrameObject*>(frame), clear);
    Py_RETURN_NONE;
}
