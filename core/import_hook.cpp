#include "import_hook.h"

#include "api.h"

void scan_loaded_modules() {}

PyObject* tracer_set_import_cb(PyObject*, PyObject*) { return not_implemented("set_import_cb"); }
PyObject* tracer_import_hook(PyObject*, PyObject*) { return not_implemented("import_hook"); }
