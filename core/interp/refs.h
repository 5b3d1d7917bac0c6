// Owned references and the saved error state as types, so that a function holding several
// needs no cleanup ladder; and the call and argument-tuple helpers built on them. No C++
// exceptions: a failure is still a nullptr (error set) that the caller tests.
#ifndef QUORREL_INTERP_REFS_H
#define QUORREL_INTERP_REFS_H

#include <cassert>

#include "interp/compat.h"

// A move-only owned reference; nullptr allowed.
class Ref {
  public:
    Ref() = default;
    // Takes over a new reference (nullptr allowed, e.g. a failed call's result).
    explicit Ref(PyObject* owned) : obj_(owned) {}
    // A reference of its own to a borrowed object.
    static Ref hold(PyObject* borrowed) {
        Py_XINCREF(borrowed);
        return Ref(borrowed);
    }
    Ref(Ref&& other) noexcept : obj_(other.release()) {}
    Ref& operator=(Ref&& other) noexcept {
        reset(other.release());
        return *this;
    }
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    ~Ref() { Py_XDECREF(obj_); }

    PyObject* get() const { return obj_; }
    explicit operator bool() const { return obj_ != nullptr; }
    // Hands the reference to the caller.
    PyObject* release() {
        PyObject* obj = obj_;
        obj_ = nullptr;
        return obj;
    }
    // Drops the reference held (after the new one is in place: the drop may run code).
    void reset(PyObject* owned = nullptr) {
        PyObject* old = obj_;
        obj_ = owned;
        Py_XDECREF(old);
    }

  private:
    PyObject* obj_ = nullptr;
};

// Sets the pending exception aside while it lives and puts it back when it ends, replacing any
// error raised meanwhile. 3.12 keeps one exception object where earlier interpreters keep three
// (and deprecates the three-part calls).
class SavedError {
  public:
#if QUORREL_SINGLE_RAISED_EXCEPTION
    SavedError() : exc_(PyErr_GetRaisedException()) {}
    ~SavedError() { PyErr_SetRaisedException(exc_); }
#else
    SavedError() { PyErr_Fetch(&type_, &value_, &traceback_); }
    ~SavedError() { PyErr_Restore(type_, value_, traceback_); }
#endif
    SavedError(const SavedError&) = delete;
    SavedError& operator=(const SavedError&) = delete;

  private:
#if QUORREL_SINGLE_RAISED_EXCEPTION
    PyObject* exc_;
#else
    PyObject* type_;
    PyObject* value_;
    PyObject* traceback_;
#endif
};

// Calls callback(*args, **kwargs) holding a reference to it for the call: a callback may replace
// the field it came from (init again, set_import_cb). args nullptr: no arguments.
inline Ref call_held(PyObject* callback, PyObject* args, PyObject* kwargs = nullptr) {
    Ref held = Ref::hold(callback);
    return Ref(args ? PyObject_Call(callback, args, kwargs)
                    : PyObject_CallObject(callback, nullptr));
}

// The argument tuple cached in *cached (size items), taken out of the cache for the caller alone,
// or a fresh one when the cache is empty or someone else holds the cached one. Filling it releases
// the items of the last call, which may run code, and that code may stop on another thread: that
// stop finds the cache empty and fills a tuple of its own. Give it back with give_back_args.
// nullptr (error set) when no tuple could be made.
inline PyObject* take_args(PyObject** cached, Py_ssize_t size) {
    PyObject* args = *cached;
    *cached = nullptr;
    if (args && Py_REFCNT(args) == 1) {
        assert(PyTuple_GET_SIZE(args) == size);
        return args;
    }
    Py_XDECREF(args);  // still held elsewhere: releasing ours runs nothing
    return PyTuple_New(size);
}

// Puts a tuple from take_args back for the next call, unless the cache was filled meanwhile
// (init) or someone kept a reference to the tuple.
inline void give_back_args(PyObject** cached, PyObject* args) {
    if (!*cached && Py_REFCNT(args) == 1) {
        *cached = args;
    } else {
        Py_DECREF(args);
    }
}

// Replaces item i of a tuple only the caller holds (take_args); steals item.
inline void tuple_put(PyObject* tuple, Py_ssize_t i, PyObject* item) {
    assert(Py_REFCNT(tuple) == 1);
    PyObject* old = PyTuple_GET_ITEM(tuple, i);
    PyTuple_SET_ITEM(tuple, i, item);
    Py_XDECREF(old);
}

#endif
