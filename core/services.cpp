#include "api.h"

PyObject* tracer_GetUserName(PyObject*, PyObject*) { return not_implemented("GetUserName"); }
PyObject* tracer_WaitForInput(PyObject*, PyObject*) { return not_implemented("WaitForInput"); }
PyObject* tracer_CopyIntoBuffer(PyObject*, PyObject*) { return not_implemented("CopyIntoBuffer"); }
PyObject* tracer_PyFrame_LocalsToFast(PyObject*, PyObject*) { return not_implemented("PyFrame_LocalsToFast"); }
