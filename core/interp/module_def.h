// The module entry point differs between 2.x (initquorrel) and 3.x (PyInit_quorrel).
#ifndef QUORREL_INTERP_MODULE_DEF_H
#define QUORREL_INTERP_MODULE_DEF_H

#include "interp/compat.h"

// The interpreter's own thread-identity function, linked directly.
unsigned long (*find_thread_ident_function())();

#if QUORREL_PY3
// Expands to the 3.x entry point: a static module definition named quorrel with no docstring, the
// given method table and no slots or traverse, clear or free hooks, plus PyInit_quorrel with C
// linkage and default visibility, so that the import system finds it by that exact name even when
// other symbols are hidden. The size of -1 declares per-module state as unsupported, so the module
// keeps its state in globals. loaded runs only when PyModule_Create succeeded, and the module
// reference is returned to the importer, nullptr with the error set otherwise.
#define QUORREL_MODULE_ENTRY(methods, loaded)                                      \
    static struct PyModuleDef quorrel_module_def = {PyModuleDef_HEAD_INIT,         \
                                                    "quorrel",                     \
                                                    nullptr,                       \
                                                    -1,                            \
                                                    methods,                       \
                                                    nullptr,                       \
                                                    nullptr,                       \
                                                    nullptr,                       \
                                                    nullptr};                      \
    extern "C" __attribute__((visibility("default"))) PyObject* PyInit_quorrel() { \
        PyObject* module = PyModule_Create(&quorrel_module_def);                   \
        if (module) loaded(module);                                                \
        return module;                                                             \
    }
#else
// The running interpreter's API version, so that 2.7 does not warn on import.
#define QUORREL_MODULE_ENTRY(methods, loaded)                                         \
    extern "C" __attribute__((visibility("default"))) void initquorrel() {            \
        PyObject* module =                                                            \
            Py_InitModule4("quorrel", methods, nullptr, nullptr, PYTHON_API_VERSION); \
        if (module) loaded(module);                                                   \
    }
#endif

#endif
