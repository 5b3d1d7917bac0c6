// The scan of loaded modules' files.
#include "module_scan.h"

#include "breakpoints.h"
#include "file_identity.h"
#include "interp/files_interp.h"
#include "interp/refs.h"
#include "tracer_state.h"

namespace {

// Registers a known file and resolves the pending breakpoints against it when it is new.
void learn_file(const char* name) {
    if (register_file(name)) resolve_pending_breaks();
}

void scan_module_list() {
    Ref modules(PyObject_GetAttrString(tracer.sys_module, "modules"));
    Ref values_method(modules ? PyObject_GetAttrString(modules.get(), "values") : nullptr);
    Ref values(values_method ? PyObject_CallObject(values_method.get(), nullptr) : nullptr);
    // A list of its own: registering must not meet sys.modules changing under it.
    Ref list(values ? PySequence_List(values.get()) : nullptr);
    if (list) {
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list.get()); ++i) {
            PyObject* item = PyList_GET_ITEM(list.get(), i);
            if (!PyModule_Check(item)) continue;
            PyObject* dict = module_dict(item);
            if (dict) register_module_files(dict, nullptr, nullptr);
            note_module_file(item);
        }
    }
    PyErr_Clear();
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
        PyObject* holder;
        const char* text = str_file_name_text(script, &holder);
        if (text) learn_file(text);
        Py_XDECREF(holder);
        Py_DECREF(script);
    }
    PyErr_Clear();
    Py_DECREF(argv);
}

}  // namespace

void note_module_file(PyObject* obj) {
    if (!tracer.resolve_break_files || !tracer.file_attr_name) return;
    if (!obj || !PyModule_Check(obj)) return;
    PyObject* dict = module_dict(obj);
    if (!dict) return;
    PyObject* file = PyDict_GetItem(dict, tracer.file_attr_name);
    PyObject* holder;
    const char* text = str_file_name_text(file, &holder);
    if (text) learn_file(text);
    Py_XDECREF(holder);
}

void scan_loaded_modules() {
    if (!tracer.sys_module) return;
    SavedError saved;
    scan_module_list();
    scan_main_script();
}
