// Whether a with statement will suppress an exception, decided without calling its __exit__:
// known for a contextlib generator paused inside a try statement that catches it, for
// contextlib's suppress and unittest's assertRaises context (both compare classes the object
// holds), and for an __exit__ written in Python whose every return is a true constant. Any other
// __exit__ (those written in C, which suppress nothing, and those whose answer depends on what
// they do) counts as letting the exception through.
#include "interp/handlers.h"

#include <opcode.h>
#include <string.h>

namespace {

// Whether the object's class is module.name (read from the class itself, which runs no code).
bool is_class(PyObject* obj, const char* module, const char* name) {
    PyTypeObject* type = Py_TYPE(obj);
    const char* dot = strrchr(type->tp_name, '.');
    const char* short_name = dot ? dot + 1 : type->tp_name;
    if (strcmp(short_name, name) != 0 || !type->tp_dict) return false;
    PyObject* owner = PyDict_GetItemString(type->tp_dict, "__module__");  // borrowed
    return owner && str_equals_ascii(owner, module);
}

// An attribute of one of the known classes (new reference), or nullptr. They define no
// attribute hooks: the lookup finds the instance's own value.
PyObject* instance_value(PyObject* obj, const char* name) {
    PyObject* value = PyObject_GetAttrString(obj, name);
    if (!value) PyErr_Clear();
    return value;
}

// Steals classes.
bool class_matches(PyObject* exc_type, PyObject* classes) {
    if (!classes) return false;
    bool result = PyErr_GivenExceptionMatches(exc_type, classes) != 0;
    Py_DECREF(classes);
    return result;
}

// A contextlib generator's __exit__ throws the exception in where the generator is paused.
// Steals generator.
bool generator_catches(PyObject* generator, PyObject* exc_type) {
    if (!generator) return false;
    PyObject* frame =
        PyGen_Check(generator) ? PyObject_GetAttrString(generator, "gi_frame") : nullptr;
    Py_DECREF(generator);
    if (!frame) {
        PyErr_Clear();
        return false;
    }
    bool caught = PyFrame_Check(frame) && frame_handler_catches((PyFrameObject*)frame, exc_type);
    Py_DECREF(frame);
    return caught;
}

// 1: every return of the code gives a true constant; 0: not so, or it cannot be read.
bool always_returns_true(PyCodeObject* code) {
    if (code->co_flags & (CO_GENERATOR
#ifdef CO_COROUTINE
                          | CO_COROUTINE | CO_ASYNC_GENERATOR
#endif
                          ))
        return false;
    CodeCursor cursor;
    PyObject* owner = nullptr;
    if (!code_instructions(code, &cursor, &owner)) return false;
    bool seen_return = false, all_true = true;
    PyObject* last_const = nullptr;  // borrowed: the constant the previous instruction loaded
    bool last_known = false;
    while (all_true && cursor.pos < cursor.end) {
        int arg;
        int opcode = kClauseFamily.next_instruction(&cursor, &arg);
        if (opcode < 0) break;
        if (opcode == RETURN_VALUE
#ifdef RETURN_CONST
            || opcode == RETURN_CONST
#endif
        ) {
#ifdef RETURN_CONST
            if (opcode == RETURN_CONST) {
                last_const = tuple_item(code->co_consts, arg);
                last_known = last_const != nullptr;
            }
#endif
            seen_return = true;
            all_true = last_known && PyObject_IsTrue(last_const) == 1;
            continue;
        }
        last_known = false;
        if (opcode == LOAD_CONST) {
            last_const = tuple_item(code->co_consts, arg);
            last_known = last_const != nullptr;
        } else if (!QUORREL_PY3 && opcode == LOAD_GLOBAL) {
            // 2.x loads True by name.
            PyObject* name = tuple_item(code->co_names, arg);
            if (name && str_equals_ascii(name, "True")) {
                last_const = Py_True;
                last_known = true;
            }
        }
    }
    Py_XDECREF(owner);
    if (PyErr_Occurred()) PyErr_Clear();
    return seen_return && all_true;
}

}  // namespace

bool with_exit_catches(PyObject* exit, PyObject* exc_type) {
    if (!exit || !PyMethod_Check(exit)) return false;
    PyObject* self = PyMethod_GET_SELF(exit);
    PyObject* function = PyMethod_GET_FUNCTION(exit);
    if (!self || !function) return false;
    if (is_class(self, "contextlib", "_GeneratorContextManager") ||
        is_class(self, "contextlib", "GeneratorContextManager"))
        return generator_catches(instance_value(self, "gen"), exc_type);
    if (is_class(self, "contextlib", "suppress"))
        return class_matches(exc_type, instance_value(self, "_exceptions"));
    if (is_class(self, "unittest.case", "_AssertRaisesContext"))
        return class_matches(exc_type, instance_value(self, "expected"));
    if (!PyFunction_Check(function)) return false;
    PyObject* code = PyFunction_GET_CODE(function);
    return code && PyCode_Check(code) && always_returns_true((PyCodeObject*)code);
}
