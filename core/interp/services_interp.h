// What the small services need from each interpreter: the input side of a file object, the
// data argument of a buffer copy, text for an OS name, and the frame locals write-back.
#ifndef QUORREL_INTERP_SERVICES_INTERP_H
#define QUORREL_INTERP_SERVICES_INTERP_H

#include <cstdio>

#include "interp/compat.h"

struct InputSource {
    int fd;           // -1 when only the stream is known
    FILE* stream;     // the file's stdio stream (2.x files), else nullptr
    Py_ssize_t held;  // unread input already inside the object, found without any I/O
};

// 0, or -1 with no Python error pending when obj is not an open file.
int input_source_of(PyObject* obj, InputSource* source);

// The bytes-like data argument of CopyIntoBuffer; 0 with an argument error set on failure.
int parse_copy_data(PyObject* obj, Py_buffer* data);

// A str for a name in the OS's own encoding (new reference), or nullptr with an error set.
PyObject* str_from_os_name(const char* name);

// PyFrame_LocalsToFast where the interpreter has one to call.
void frame_locals_to_fast(PyFrameObject* frame, int clear);

#endif
