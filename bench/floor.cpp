// Floors for the tracing benchmark: what the cheapest possible trace functions cost, so the
// core's own ratio can be read against them. Not part of the core.
#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <frameobject.h>

static PyObject* noop_trace_object = nullptr;

// A do-nothing trace function for sys.settrace that keeps itself installed in every frame, so
// the interpreter's Python-level protocol runs for every event.
static PyObject* noop_trace(PyObject*, PyObject*) {
    Py_INCREF(noop_trace_object);
    return noop_trace_object;
}

static int noop_hook(PyObject*, PyFrameObject*, int, PyObject*) { return 0; }

static PyObject* install_c_hook(PyObject*, PyObject*) {
    PyEval_SetTrace(noop_hook, nullptr);
    Py_RETURN_NONE;
}

static PyObject* remove_c_hook(PyObject*, PyObject*) {
    PyEval_SetTrace(nullptr, nullptr);
    Py_RETURN_NONE;
}

static PyMethodDef floor_methods[] = {
    {"noop_trace", noop_trace, METH_VARARGS, "A do-nothing trace function for sys.settrace."},
    {"install_c_hook", install_c_hook, METH_NOARGS, "Install a do-nothing C-level trace hook."},
    {"remove_c_hook", remove_c_hook, METH_NOARGS, "Remove the C-level trace hook."},
    {nullptr, nullptr, 0, nullptr}};

static void keep_noop_trace(PyObject* module) {
    if (module) noop_trace_object = PyObject_GetAttrString(module, "noop_trace");
}

#if PY_MAJOR_VERSION >= 3
static struct PyModuleDef floor_def = {PyModuleDef_HEAD_INIT,
                                       "bench_floor",
                                       nullptr,
                                       -1,
                                       floor_methods,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr};
extern "C" __attribute__((visibility("default"))) PyObject* PyInit_bench_floor() {
    PyObject* module = PyModule_Create(&floor_def);
    keep_noop_trace(module);
    return module;
}
#else
extern "C" __attribute__((visibility("default"))) void initbench_floor() {
    keep_noop_trace(
        Py_InitModule4("bench_floor", floor_methods, nullptr, nullptr, PYTHON_API_VERSION));
}
#endif
