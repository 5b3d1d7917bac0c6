// The import hook, as a function taking keywords.
#ifndef QUORREL_IMPORT_HOOK_H
#define QUORREL_IMPORT_HOOK_H

#include "interp/compat.h"

// import_hook taking keyword arguments as well, as __import__ does (__import__(name,
// fromlist=[...]) is common); for a METH_VARARGS | METH_KEYWORDS registration.
PyObject* tracer_import_hook_with_keywords(PyObject* self, PyObject* args, PyObject* kwargs);

#endif
