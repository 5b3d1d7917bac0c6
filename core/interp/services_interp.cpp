#include "interp/services_interp.h"

#include <climits>
#include <cstdint>

#if QUORREL_PY3
// The standard buffered and text wrappers keep unread input in private state that no method
// reports without possibly reading from the descriptor (peek and read fill an empty buffer).
// Their fields are read directly: the same from 3.8 through 3.13 (3.12 appended one to the
// text wrapper). A wrapper whose type size or back references do not match, or that another
// thread is using, is treated as holding nothing.
struct BufferedHead {
    PyObject_HEAD PyObject* raw;
    int ok;
    int detached;
    int readable;
    int writable;
    char finalizing;
    int fast_closed_checks;
    int64_t abs_pos;
    char* buffer;
    int64_t pos;
    int64_t raw_pos;
    int64_t read_end;  // -1: the buffer holds nothing to read
    int64_t write_pos;
    int64_t write_end;
    void* lock;
    volatile unsigned long owner;  // thread inside a buffered operation, or 0
    Py_ssize_t buffer_size;
    Py_ssize_t buffer_mask;
    PyObject* dict;
    PyObject* weakreflist;
};

struct TextIOHead {
    PyObject_HEAD int ok;
    int detached;
    Py_ssize_t chunk_size;
    PyObject* buffer;
    PyObject* encoding;
    PyObject* encoder;
    PyObject* decoder;
    PyObject* readnl;
    PyObject* errors;
    const char* writenl;
    char line_buffering;
    char write_through;
    char readuniversal;
    char readtranslate;
    char writetranslate;
    char seekable;
    char has_read1;
    char telling;
    char finalizing;
    void* encodefunc;
    char encoding_start_of_stream;
    PyObject* decoded_chars;  // str decoded from the buffer, or nullptr
    Py_ssize_t decoded_chars_used;
    PyObject* pending_bytes;
    Py_ssize_t pending_bytes_count;
    PyObject* snapshot;
    double b2cratio;
    PyObject* raw;
    PyObject* weakreflist;
    PyObject* dict;
#if QUORREL_TEXT_WRAPPER_STATE
    void* state;
#endif
};

// A type of the io implementation (borrowed: the module keeps it), or nullptr.
static PyTypeObject* io_type(PyObject* io, const char* name) {
    PyObject* type = PyObject_GetAttrString(io, name);
    if (!type) {
        PyErr_Clear();
        return nullptr;
    }
    Py_DECREF(type);
    return PyType_Check(type) ? reinterpret_cast<PyTypeObject*>(type) : nullptr;
}

static bool is_wrapper(PyObject* obj, PyTypeObject* type, size_t head_size) {
    return type && static_cast<size_t>(type->tp_basicsize) == head_size &&
           PyObject_TypeCheck(obj, type);
}

// True when the object's member attribute is the object stored in the field read directly.
static bool attribute_is(PyObject* obj, const char* name, PyObject* field) {
    PyObject* value = PyObject_GetAttrString(obj, name);
    if (!value) {
        PyErr_Clear();
        return false;
    }
    Py_DECREF(value);
    return value == field;
}

static Py_ssize_t buffered_held(PyObject* io, PyObject* obj) {
    if (!is_wrapper(obj, io_type(io, "BufferedReader"), sizeof(BufferedHead)) &&
        !is_wrapper(obj, io_type(io, "BufferedRandom"), sizeof(BufferedHead)))
        return 0;
    BufferedHead* head = reinterpret_cast<BufferedHead*>(obj);
    if (head->ok != 1 || head->detached || !head->readable || !head->buffer || head->owner ||
        head->buffer_size <= 0 || !attribute_is(obj, "raw", head->raw))
        return 0;
    if (head->read_end < 0 || head->pos < 0 || head->pos > head->read_end ||
        head->read_end > head->buffer_size)
        return 0;
    return static_cast<Py_ssize_t>(head->read_end - head->pos);
}

// Decoded characters not yet handed out, else the bytes its buffer holds.
static Py_ssize_t text_held(PyObject* io, PyObject* obj) {
    if (!is_wrapper(obj, io_type(io, "TextIOWrapper"), sizeof(TextIOHead))) return 0;
    TextIOHead* head = reinterpret_cast<TextIOHead*>(obj);
    if (head->ok != 1 || head->detached || !head->buffer ||
        !attribute_is(obj, "buffer", head->buffer))
        return 0;
    PyObject* chars = head->decoded_chars;
    if (chars && PyUnicode_CheckExact(chars) && head->decoded_chars_used >= 0 &&
        head->decoded_chars_used < PyUnicode_GET_LENGTH(chars))
        return PyUnicode_GET_LENGTH(chars) - head->decoded_chars_used;
    return buffered_held(io, head->buffer);
}

static Py_ssize_t io_object_held(PyObject* obj) {
    PyObject* io = PyImport_ImportModule("_io");
    if (!io) {
        PyErr_Clear();
        return 0;
    }
    Py_ssize_t held = text_held(io, obj);
    if (held == 0) held = buffered_held(io, obj);
    Py_DECREF(io);
    return held;
}

int input_source_of(PyObject* obj, InputSource* source) {
    PyObject* number = PyObject_CallMethod(obj, "fileno", nullptr);
    if (!number) {
        PyErr_Clear();
        return -1;
    }
    long fd = PyLong_Check(number) ? PyLong_AsLong(number) : -1;
    Py_DECREF(number);
    if (fd < 0 || fd > INT_MAX) {
        PyErr_Clear();
        return -1;
    }
    source->fd = static_cast<int>(fd);
    source->stream = nullptr;
    source->held = io_object_held(obj);
    return 0;
}

int parse_copy_data(PyObject* obj, Py_buffer* data) { return PyArg_Parse(obj, "y*", data); }

PyObject* str_from_os_name(const char* name) { return PyUnicode_DecodeFSDefault(name); }

#else  // 2.x

int input_source_of(PyObject* obj, InputSource* source) {
    FILE* stream = PyFile_AsFile(obj);  // nullptr for other objects and closed files
    if (!stream) {
        PyErr_Clear();
        return -1;
    }
    PyFileObject* file = reinterpret_cast<PyFileObject*>(obj);
    source->fd = -1;
    source->stream = stream;
    // Iterating a file reads ahead into the object's own buffer, apart from the stream's.
    source->held = 0;
    if (file->unlocked_count == 0 && file->f_buf && file->f_bufptr &&
        file->f_bufend > file->f_bufptr)
        source->held = file->f_bufend - file->f_bufptr;
    return 0;
}

int parse_copy_data(PyObject* obj, Py_buffer* data) { return PyArg_Parse(obj, "s*", data); }

PyObject* str_from_os_name(const char* name) { return PyString_FromString(name); }

#endif

void frame_locals_to_fast(PyFrameObject* frame, int clear) {
#if QUORREL_LOCALS_WRITE_THROUGH
    // Writes through f_locals already reach the frame.
    (void)frame;
    (void)clear;
#else
    PyFrame_LocalsToFast(frame, clear);
#endif
}
