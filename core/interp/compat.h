// The one place that tests the interpreter's version for what its API offers: newer API names
// are backfilled below for older interpreters, and differences that are not one call are named
// as features (QUORREL_*). The rest of the core uses those names. The only other files that test
// PY_VERSION_HEX read bytecode: the handler readers (interp/handlers_py*.cpp,
// handlers_exception_table.cpp), each built for the bytecode family it reads and compiling to
// nothing for the others, and interp/frame_position.cpp (the unit f_lasti counts in).
#ifndef QUORREL_INTERP_COMPAT_H
#define QUORREL_INTERP_COMPAT_H

#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <frameobject.h>

#if PY_MAJOR_VERSION >= 3
#define QUORREL_PY3 1
#else
#define QUORREL_PY3 0
#endif

// 3.11 made frame objects opaque and evaluation frames lazily materialised.
#if PY_VERSION_HEX >= 0x030B0000
#define QUORREL_OPAQUE_FRAMES 1
#else
#define QUORREL_OPAQUE_FRAMES 0
#endif

// 3.13 made f_locals a write-through proxy: no snapshot or write-back is needed around callbacks.
#if PY_VERSION_HEX >= 0x030D0000
#define QUORREL_LOCALS_WRITE_THROUGH 1
#else
#define QUORREL_LOCALS_WRITE_THROUGH 0
#endif

// 3.12 added sys.monitoring. Its callbacks are vectorcall functions (METH_FASTCALL, 3.7+).
#if PY_VERSION_HEX >= 0x030C0000
#define QUORREL_HAS_MONITORING 1
#else
#define QUORREL_HAS_MONITORING 0
#endif
#if PY_VERSION_HEX >= 0x03070000
#define QUORREL_METH_FASTCALL METH_FASTCALL
#else
#define QUORREL_METH_FASTCALL METH_VARARGS  // never registered: no sys.monitoring
#endif

// 3.12 keeps the raised exception as one object (PyErr_GetRaisedException) and deprecates the
// three-part PyErr_Fetch / PyErr_Restore.
#if PY_VERSION_HEX >= 0x030C0000
#define QUORREL_SINGLE_RAISED_EXCEPTION 1
#else
#define QUORREL_SINGLE_RAISED_EXCEPTION 0
#endif

// 3.12 appended a module-state pointer to the io text wrapper's object record.
#if PY_VERSION_HEX >= 0x030C0000
#define QUORREL_TEXT_WRAPPER_STATE 1
#else
#define QUORREL_TEXT_WRAPPER_STATE 0
#endif

// 3.12 put the code object first in the interpreter's frame record (behind the frame object).
#if PY_VERSION_HEX >= 0x030C0000
#define QUORREL_FRAME_RECORD_CODE_FIRST 1
#else
#define QUORREL_FRAME_RECORD_CODE_FIRST 0
#endif

// A code object's bytecode object if the interpreter has made it, else nullptr (borrowed).
// 3.11 makes it on first request and keeps it in _co_code; 3.12 moved it to _co_cached.
// Earlier interpreters always have co_code.
#if PY_VERSION_HEX >= 0x030C0000
#define QUORREL_CODE_BYTECODE_IF_MADE(code) \
    ((code)->_co_cached ? (code)->_co_cached->_co_code : nullptr)
#elif PY_VERSION_HEX >= 0x030B0000
#define QUORREL_CODE_BYTECODE_IF_MADE(code) ((code)->_co_code)
#else
#define QUORREL_CODE_BYTECODE_IF_MADE(code) ((code)->co_code)
#endif

// Newer API for older interpreters, with the newer one's reference semantics.
#if PY_VERSION_HEX < 0x03090000
// Added in 3.9.
inline PyFrameObject* PyFrame_GetBack(PyFrameObject* frame) {
    Py_XINCREF(frame->f_back);
    return frame->f_back;
}
// Added in 3.9.
inline PyCodeObject* PyFrame_GetCode(PyFrameObject* frame) {
    Py_INCREF(frame->f_code);
    return frame->f_code;
}
// Added in 3.9.
inline PyFrameObject* PyThreadState_GetFrame(PyThreadState* tstate) {
    Py_XINCREF(tstate->frame);
    return tstate->frame;
}
// Added in 3.9.
inline PyInterpreterState* PyThreadState_GetInterpreter(PyThreadState* tstate) {
    return tstate->interp;
}
#endif
#if PY_VERSION_HEX < 0x030B0000
// Added in 3.11.
inline PyObject* PyFrame_GetGlobals(PyFrameObject* frame) {
    Py_INCREF(frame->f_globals);
    return frame->f_globals;
}
// Added in 3.11.
inline PyObject* PyCode_GetCode(PyCodeObject* code) {
    Py_XINCREF(code->co_code);
    return code->co_code;
}
#endif

#if QUORREL_PY3
#define QUORREL_INT_CHECK(o) PyLong_Check(o)
#define QUORREL_INT_AS_LONG(o) PyLong_AsLong(o)
#define QUORREL_INT_FROM_LONG(v) PyLong_FromLong(v)
#define QUORREL_STR_CHECK(o) PyUnicode_Check(o)
#define QUORREL_STR_FROM_STRING(s) PyUnicode_FromString(s)
#define QUORREL_STR_FROM_STRING_AND_SIZE(s, n) PyUnicode_FromStringAndSize(s, n)
#define QUORREL_STR_INTERN(s) PyUnicode_InternFromString(s)
#else
#define QUORREL_INT_CHECK(o) (PyInt_Check(o) || PyLong_Check(o))
#define QUORREL_INT_AS_LONG(o) PyInt_AsLong(o)
#define QUORREL_INT_FROM_LONG(v) PyInt_FromLong(v)
#define QUORREL_STR_CHECK(o) PyString_Check(o)
#define QUORREL_STR_FROM_STRING(s) PyString_FromString(s)
#define QUORREL_STR_FROM_STRING_AND_SIZE(s, n) PyString_FromStringAndSize(s, n)
#define QUORREL_STR_INTERN(s) PyString_InternFromString(s)
#endif

// UTF-8 text of a str object (borrowed, cached by the object), or nullptr with no error set when
// the object is not a str or cannot be encoded.
inline const char* str_as_utf8(PyObject* obj) {
#if QUORREL_PY3
    if (!PyUnicode_Check(obj)) return nullptr;
    const char* text = PyUnicode_AsUTF8(obj);
    if (!text) PyErr_Clear();
    return text;
#else
    if (!PyString_Check(obj)) return nullptr;
    return PyString_AS_STRING(obj);
#endif
}

// First character of an event name, or 0 when it is not a non-empty str.
inline int str_first_char(PyObject* obj) {
#if QUORREL_PY3
    if (!PyUnicode_Check(obj) || PyUnicode_GET_LENGTH(obj) == 0) return 0;
    return (int)PyUnicode_READ_CHAR(obj, 0);
#else
    if (!PyString_Check(obj) || PyString_GET_SIZE(obj) == 0) return 0;
    return (unsigned char)PyString_AS_STRING(obj)[0];
#endif
}

// sys attributes by name (2.x declares the names as char*).
inline PyObject* sys_get(const char* name) { return PySys_GetObject(const_cast<char*>(name)); }
inline int sys_set(const char* name, PyObject* value) {
    return PySys_SetObject(const_cast<char*>(name), value);
}

// Evaluates a code object (2.x declares it as PyCodeObject*).
inline PyObject* eval_code(PyObject* code, PyObject* globals, PyObject* locals) {
#if QUORREL_PY3
    return PyEval_EvalCode(code, globals, locals);
#else
    return PyEval_EvalCode(reinterpret_cast<PyCodeObject*>(code), globals, locals);
#endif
}

// New reference to an exception instance's traceback, or nullptr (2.x keeps none on the instance).
inline PyObject* exception_traceback(PyObject* exc) {
#if QUORREL_PY3
    return PyException_GetTraceback(exc);
#else
    (void)exc;
    return nullptr;
#endif
}

// Whether obj is a str whose text is exactly the given ASCII text.
inline bool str_equals_ascii(PyObject* obj, const char* text) {
#if QUORREL_PY3
    return PyUnicode_Check(obj) && PyUnicode_CompareWithASCIIString(obj, text) == 0;
#else
    return PyString_Check(obj) && strcmp(PyString_AS_STRING(obj), text) == 0;
#endif
}

// How many more Python calls the calling thread may nest before the interpreter raises
// RecursionError (negative past the limit, where 3.8 and earlier let a handler run on).
inline int recursion_headroom() {
    PyThreadState* tstate = PyThreadState_Get();
#if PY_VERSION_HEX >= 0x030C0000
    return tstate->py_recursion_remaining;
#elif PY_VERSION_HEX >= 0x030B0000
    return tstate->recursion_remaining;
#else
    return Py_GetRecursionLimit() - tstate->recursion_depth;
#endif
}

#endif
