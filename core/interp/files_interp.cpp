#include "interp/files_interp.h"

const char* exact_str_text(PyObject* obj) {
#if QUORREL_PY3
    if (!obj || !PyUnicode_CheckExact(obj)) return nullptr;
#else
    if (!obj || !PyString_CheckExact(obj)) return nullptr;
#endif
    return str_as_utf8(obj);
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
