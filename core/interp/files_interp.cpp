#include "interp/files_interp.h"

#include <cstdio>
#include <cstring>

namespace {

#if QUORREL_PY3
// Whether the file-system encoding is UTF-8, asked once by encoding a probe: then the UTF-8 text
// the str caches is the file-system text for every name it can encode at all.
bool file_system_encoding_is_utf8() {
    static int known = -1;
    if (known < 0) {
        PyObject* probe = PyUnicode_FromString("\xc3\xa9");
        PyObject* encoded = probe ? PyUnicode_EncodeFSDefault(probe) : nullptr;
        if (!encoded) PyErr_Clear();
        known = encoded && PyBytes_GET_SIZE(encoded) == 2 &&
                memcmp(PyBytes_AS_STRING(encoded), "\xc3\xa9", 2) == 0;
        Py_XDECREF(encoded);
        Py_XDECREF(probe);
    }
    return known == 1;
}
#endif

// The text of a str or str subclass as a file name; see exact_file_name_text.
const char* file_name_text(PyObject* obj, PyObject** holder) {
    *holder = nullptr;
#if QUORREL_PY3
    Py_ssize_t size = 0;
    if (file_system_encoding_is_utf8()) {
        const char* text = PyUnicode_AsUTF8AndSize(obj, &size);
        if (text) return strlen(text) == static_cast<size_t>(size) ? text : nullptr;
        PyErr_Clear();  // a lone surrogate: the name's own bytes, escaped
    }
    PyObject* encoded = PyUnicode_EncodeFSDefault(obj);
    if (!encoded) {
        PyErr_Clear();
        return nullptr;
    }
    const char* text = PyBytes_AS_STRING(encoded);
    if (strlen(text) != static_cast<size_t>(PyBytes_GET_SIZE(encoded))) {
        Py_DECREF(encoded);
        return nullptr;
    }
    *holder = encoded;
    return text;
#else
    const char* text = PyString_AS_STRING(obj);
    return strlen(text) == static_cast<size_t>(PyString_GET_SIZE(obj)) ? text : nullptr;
#endif
}

}  // namespace

const char* str_file_name_text(PyObject* obj, PyObject** holder) {
    *holder = nullptr;
    if (!obj || !QUORREL_STR_CHECK(obj)) return nullptr;
    return file_name_text(obj, holder);
}

const char* exact_file_name_text(PyObject* obj, PyObject** holder) {
    *holder = nullptr;
#if QUORREL_PY3
    if (!obj || !PyUnicode_CheckExact(obj)) return nullptr;
#else
    if (!obj || !PyString_CheckExact(obj)) return nullptr;
#endif
    return file_name_text(obj, holder);
}

PyObject* file_name_object(const char* text) {
#if QUORREL_PY3
    return PyUnicode_DecodeFSDefault(text);
#else
    return PyString_FromString(text);
#endif
}

PyObject* file_name_object_and_size(const char* text, Py_ssize_t size) {
#if QUORREL_PY3
    return PyUnicode_DecodeFSDefaultAndSize(text, size);
#else
    return PyString_FromStringAndSize(text, size);
#endif
}

int file_name_arg(PyObject* obj, void* record) {
    FileNameArg* arg = static_cast<FileNameArg*>(record);
#if QUORREL_PY3
    if (PyUnicode_Check(obj)) {
        arg->text = file_name_text(obj, &arg->holder);
        if (arg->text) return 1;
    }
#endif
    // 2.x, and every failure: the "s" format's own reading and error text.
    char format[128];
    snprintf(format, sizeof format, "s:%s", arg->function);
    PyObject* single = PyTuple_Pack(1, obj);
    if (!single) return 0;
    int parsed = PyArg_ParseTuple(single, format, &arg->text);
    if (parsed) {
        // The text lives in obj (or in its cached encoded form), which the caller's arguments
        // hold: keep obj for as long as the record holds the text.
        Py_INCREF(obj);
        arg->holder = obj;
    }
    Py_DECREF(single);
    return parsed;
}

// From 3.11 the bytecode object is made on first request and then kept by the code until it is
// freed. Reading the slot costs two loads on every call event; asking through PyCode_GetCode
// would also make one for every code ever called.
PyObject* code_bytecode_if_made(PyCodeObject* code) { return QUORREL_CODE_BYTECODE_IF_MADE(code); }

PyObject* code_bytecode(PyCodeObject* code) {
    PyObject* bytecode = PyCode_GetCode(code);
    if (!bytecode) PyErr_Clear();
    return bytecode;
}

bool is_python_class(PyObject* obj) {
#if QUORREL_PY3
    return PyType_Check(obj) &&
           (reinterpret_cast<PyTypeObject*>(obj)->tp_flags & Py_TPFLAGS_HEAPTYPE) != 0;
#else
    return PyClass_Check(obj);
#endif
}

PyObject* python_class_dict(PyObject* cls) {
#if QUORREL_PY3
    return reinterpret_cast<PyTypeObject*>(cls)->tp_dict;
#else
    return reinterpret_cast<PyClassObject*>(cls)->cl_dict;
#endif
}

PyObject* module_dict(PyObject* module) {
    // 3.8 to 3.10 leave md_dict empty for a module made by ModuleType.__new__ alone.
    return PyModule_GetDict(module);
}
