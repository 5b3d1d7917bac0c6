#include "import_hook.h"

#include "api.h"
#include "file_identity.h"
#include "interp/files_interp.h"
#include "interp/imports_interp.h"
#include "run_control.h"
#include "tracer_state.h"

namespace {

// Registers a module's file as a known file (when breakpoint files are resolved at all).
void note_module_file(PyObject* obj) {
    if (!tracer.resolve_break_files || !tracer.file_attr_name) return;
    if (!obj || !PyModule_Check(obj)) return;
    PyObject* dict = module_dict(obj);
    if (!dict) return;
    PyObject* file = PyDict_GetItem(dict, tracer.file_attr_name);
    if (!file || !QUORREL_STR_CHECK(file)) return;
    register_file(str_as_utf8(file));
}

void scan_module_list() {
    PyObject* modules = PyObject_GetAttrString(tracer.sys_module, "modules");
    PyObject* values_method = modules ? PyObject_GetAttrString(modules, "values") : nullptr;
    PyObject* values = values_method ? PyObject_CallObject(values_method, nullptr) : nullptr;
    // A list of its own: registering must not meet sys.modules changing under it.
    PyObject* list = values ? PySequence_List(values) : nullptr;
    if (list) {
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list); ++i) {
            PyObject* item = PyList_GET_ITEM(list, i);
            if (!PyModule_Check(item)) continue;
            PyObject* dict = module_dict(item);
            if (dict) register_module_files(dict, nullptr, nullptr);
            note_module_file(item);
        }
    }
    PyErr_Clear();
    Py_XDECREF(list);
    Py_XDECREF(values);
    Py_XDECREF(values_method);
    Py_XDECREF(modules);
}

// The main script is a known file even when breakpoint files are not resolved.
void scan_main_script() {
    PyObject* argv = PyObject_GetAttrString(tracer.sys_module, "argv");
    if (!argv) {
        PyErr_Clear();
        return;
    }
    PyObject* script = PySequence_GetItem(argv, 0);
    if (script) {
        register_module_files(nullptr, script, nullptr);
        if (QUORREL_STR_CHECK(script)) register_file(str_as_utf8(script));
        Py_DECREF(script);
    }
    PyErr_Clear();
    Py_DECREF(argv);
}

// The thread that started tracing has no trace function any more (the program called
// sys.settrace(None), or the interpreter dropped a trace function that raised) while tracing
// is wanted. A trace function the program installed itself is left alone.
bool tracing_lost_here() {
    return tracer.trace_requested && current_thread_ident() == tracer.trace_thread &&
           thread_trace_object() == nullptr;
}

void call_import_cb(PyObject* module) {
    tracer.in_import_cb = 1;
    PyObject* callback = tracer.import_cb;
    Py_INCREF(callback);  // the callback may replace itself with set_import_cb
    PyObject* args = tracer.import_args;
    if (!args || Py_REFCNT(args) != 1) {
        // Kept by someone since the last call: a tuple in use must not change.
        PyObject* fresh = PyTuple_New(1);
        if (fresh) {
            Py_INCREF(Py_None);
            PyTuple_SET_ITEM(fresh, 0, Py_None);
        }
        Py_XDECREF(tracer.import_args);
        tracer.import_args = fresh;
        args = fresh;
    }
    if (args) {
        Py_INCREF(module);
        PyTuple_SetItem(args, 0, module);
        Py_INCREF(args);
        PyObject* result = PyObject_Call(callback, args, nullptr);
        Py_XDECREF(result);
        Py_DECREF(args);
    }
    // The import succeeded whatever the callback did.
    PyErr_Clear();
    Py_DECREF(callback);
    tracer.in_import_cb = 0;
}

PyObject* import_hook_call(PyObject* args, PyObject* kwargs) {
    // Once installed the hook stays in the builtins: it keeps forwarding after reset and destroy,
    // and while a later init runs.
    if (!tracer.default_import) {
        require_init();  // no init has got as far as storing the callbacks: raises
        return nullptr;
    }
    if (tracing_lost_here()) {
        tracer.tracing_active = 0;
        start_tracing(0, FULL_STACK_LIMIT);
    }
    PyObject* importer = tracer.default_import;
    Py_INCREF(importer);  // the import may run code that calls init again
    PyObject* module = PyObject_Call(importer, args, kwargs);
    Py_DECREF(importer);
    if (!module) return nullptr;
    note_module_file(module);
    if (!tracer.in_import_cb && tracer.import_cb && tracer.import_cb != Py_None) {
        call_import_cb(module);
    }
    return module;
}

}  // namespace

void scan_loaded_modules() {
    if (!tracer.sys_module) return;
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    scan_module_list();
    scan_main_script();
    PyErr_Restore(type, value, traceback);
}

PyObject* tracer_set_import_cb(PyObject*, PyObject* args) {
    if (!require_init()) return nullptr;
    PyObject* callback = nullptr;
    if (!PyArg_ParseTuple(args, "O:set_import_cb", &callback)) return nullptr;
    replace_ref(&tracer.import_cb, callback);
    Py_RETURN_NONE;
}

PyObject* tracer_import_hook_with_keywords(PyObject*, PyObject* args, PyObject* kwargs) {
    return import_hook_call(args, kwargs);
}
