// Code objects, classes and module dictionaries as each interpreter exposes them, for file names
// and the code-to-file cache.
#ifndef QUORREL_INTERP_FILES_INTERP_H
#define QUORREL_INTERP_FILES_INTERP_H

#include "interp/compat.h"

// File names as the interpreter hands them to the file system: on 3.x a str's text in the
// file-system encoding with surrogateescape, so a name that is not valid UTF-8 keeps its bytes;
// on 2.x the str's own bytes. Names go back to Python decoded the same way.
//
// The text of a file name held in an object whose type is exactly str, else nullptr (no error
// left set; also for a name holding a NUL). When the text had to be made, *holder receives a new
// reference to the object that owns it (release it once the text is used); else it stays
// nullptr.
const char* exact_file_name_text(PyObject* obj, PyObject** holder);
// The same for a str or an instance of a str subclass.
const char* str_file_name_text(PyObject* obj, PyObject** holder);
// A file name as a str (new reference), or nullptr with an error set.
PyObject* file_name_object(const char* text);
PyObject* file_name_object_and_size(const char* text, Py_ssize_t size);

// A file name argument, parsed with "O&" and file_name_arg: a str (or subclass) taken as
// exact_file_name_text takes it. Anything else fails as the "s" format would, with the text of
// the function named at construction (the file name is every such function's first argument).
struct FileNameArg {
    explicit FileNameArg(const char* function_name) : function(function_name) {}
    ~FileNameArg() { Py_XDECREF(holder); }
    FileNameArg(const FileNameArg&) = delete;
    FileNameArg& operator=(const FileNameArg&) = delete;

    const char* function;
    const char* text = nullptr;
    PyObject* holder = nullptr;
};
int file_name_arg(PyObject* obj, void* file_name_arg_record);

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
