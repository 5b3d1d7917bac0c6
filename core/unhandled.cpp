#include "unhandled.h"

// Until the bytecode readers exist no clause is known to catch.
bool exception_is_handled(PyFrameObject*, PyObject*) { return false; }
bool frame_has_active_block(PyFrameObject*) { return false; }
