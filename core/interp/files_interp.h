// Code objects, classes and module dictionaries as each interpreter exposes them, for file names
// and the code-to-file cache.
#ifndef QUORREL_INTERP_FILES_INTERP_H
#define QUORREL_INTERP_FILES_INTERP_H

#include "interp/compat.h"

// UTF-8 text of an object whose type is exactly str, else nullptr (no error left set).
const char* exact_str_text(PyObject* obj);

// The code's bytecode object if the interpreter already holds one for it (borrowed), else
// nullptr. Never creates one: a code whose bytecode object was never made cannot be a cache key.
PyObject* code_bytecode_if_made(PyCodeObject* code);
// The code's bytecode object (new reference), made now if needed; nullptr with no error set on
// failure. It stays the same object for the life of the code.
PyObject* code_bytecode(PyCodeObject* code);

// True for a class whose methods are Python functions kept in its own dictionary: classic
// classes on 2.x, classes created by Python code (heap types) on 3.x.
bool is_python_class(PyObject* obj);
// The class's own dictionary (borrowed), or nullptr.
PyObject* python_class_dict(PyObject* cls);

// The module's dictionary (borrowed), or nullptr when the module has none.
PyObject* module_dict(PyObject* module);

#endif
