// The except-clause reader every bytecode family shares: the clauses of one handler, each class
// expression read element by element as kClauseFamily writes it, and the wordcode decoder.
#include "interp/handlers.h"

#include <opcode.h>

namespace {

// What is known while one clause's class expression is read. Every object held is a reference
// of its own.
struct ClauseState {
    bool matched;
    PyObject* current;  // the object just loaded, or nullptr
    PyObject* base;     // the object whose attribute comes next, or nullptr
};

void clause_begin(ClauseState* state) {
    state->matched = false;
    state->current = nullptr;
    state->base = nullptr;
}

// Releases what the state still holds.
void clause_end(ClauseState* state) {
    Py_CLEAR(state->current);
    Py_CLEAR(state->base);
}

// A load produced value (a new reference, or nullptr when not found). Ignored once an element
// has matched.
void clause_load(ClauseState* state, PyObject* value) {
    if (state->matched) {
        Py_XDECREF(value);
        return;
    }
    Py_XSETREF(state->current, value);
}

// A LOAD_ATTR of name (nullptr when it cannot be read) on the object loaded before it.
void clause_load_attr(ClauseState* state, PyObject* name) {
    if (!state->matched && state->base && name) {
        PyObject* value = PyObject_GetAttr(state->base, name);
        if (!value) PyErr_Clear();
        Py_XSETREF(state->current, value);
    }
    Py_CLEAR(state->base);
}

// After each instruction of the expression: a LOAD_ATTR next makes the current object the base
// of the attribute; otherwise the current object is an element, tried against exc_type.
void clause_settle(ClauseState* state, bool next_is_attr, PyObject* exc_type) {
    if (next_is_attr) {
        // A dotted name is followed one attribute at a time; a missing object stays missing.
        Py_XSETREF(state->base, state->current);
        state->current = nullptr;
        return;
    }
    if (state->current) {
        state->matched = PyErr_GivenExceptionMatches(exc_type, state->current) != 0;
        Py_CLEAR(state->current);
    }
}

enum class ElementSource { kConst, kName, kGlobal, kFast };

struct Element {
    ElementSource source;
    int index;
};

// How many elements of a class expression the instruction loads (0 for any other instruction);
// where they come from goes into elements.
int element_loads(int opcode, int arg, Element elements[2]) {
    const ElementForm& form = kClauseFamily.elements;
    switch (opcode) {
    case LOAD_CONST:
        elements[0] = {ElementSource::kConst, arg};
        return 1;
    case LOAD_NAME:
        elements[0] = {ElementSource::kName, arg};
        return 1;
    case LOAD_GLOBAL:
        elements[0] = {ElementSource::kGlobal, arg >> form.global_arg_shift};
        return 1;
    case LOAD_FAST:
        elements[0] = {ElementSource::kFast, arg};
        return 1;
    }
    if (opcode < 0) return 0;
    if (opcode == form.load_fast_check) {
        elements[0] = {ElementSource::kFast, arg};
        return 1;
    }
    if (opcode == form.load_fast_pair) {
        elements[0] = {ElementSource::kFast, arg >> 4};
        elements[1] = {ElementSource::kFast, arg & 15};
        return 2;
    }
    return 0;
}

// The object an element load would push, or nullptr (new reference).
PyObject* element_value(PyFrameObject* frame, PyCodeObject* code, const Element& element) {
    switch (element.source) {
    case ElementSource::kConst: {
        PyObject* value = tuple_item(code->co_consts, element.index);
        Py_XINCREF(value);
        return value;
    }
    case ElementSource::kName:
    case ElementSource::kGlobal: {
        PyObject* name = tuple_item(code->co_names, element.index);
        if (!name) return nullptr;
        return frame_name_value(frame, name, element.source == ElementSource::kName);
    }
    case ElementSource::kFast:
        return frame_fast_value(frame, code, element.index);
    }
    return nullptr;
}

// Moves the cursor from just past the match instruction (argument arg) to the next clause;
// false when the clause does not end as the family compiles it.
bool to_next_clause(CodeCursor* cursor, int arg) {
    const ClauseEnd& end = kClauseFamily.end;
    if (end.match_arg >= 0 && arg != end.match_arg) return false;
    long size = cursor->end - cursor->start;
    switch (end.jump) {
    case ClauseJump::kCompareThenAbsolute: {
        // The jump pops the comparison result itself: its target is the next clause.
        long from = cursor->pos - cursor->start;
        int target;
        if (kClauseFamily.next_instruction(cursor, &target) != end.jump_opcode) return false;
        long offset = (long)target * end.jump_unit;
        if (offset <= from || offset >= size) return false;
        cursor->pos = cursor->start + offset;
        return true;
    }
    case ClauseJump::kAbsolute: {
        long offset = (long)arg * end.jump_unit;
        if (offset < cursor->pos - cursor->start || offset >= size) return false;
        cursor->pos = cursor->start + offset;
        return true;
    }
    case ClauseJump::kForward: {
        int distance;
        if (kClauseFamily.next_instruction(cursor, &distance) != end.jump_opcode || distance < 0 ||
            cursor->end - cursor->pos <= (long)distance * end.jump_unit)
            return false;
        cursor->pos += (long)distance * end.jump_unit;
        return true;
    }
    }
    return false;
}

// Reads one typed clause, the cursor on its class expression. On a clause that does not match
// the cursor is left on the next clause; on one that cannot be read, at the end.
bool except_clause_matches(PyFrameObject* frame, PyCodeObject* code, PyObject* exc_type,
                           CodeCursor* cursor) {
    const ClauseFamily& family = kClauseFamily;
    ClauseState state;
    clause_begin(&state);
    for (;;) {
        int arg = 0;
        int opcode = family.next_instruction(cursor, &arg);
        Element elements[2];
        int count = element_loads(opcode, arg, elements);
        if (count > 0) {
            for (int i = 0; i < count; ++i) {
                // Two elements in one instruction: the first is settled before the second.
                if (i > 0) clause_settle(&state, false, exc_type);
                clause_load(&state,
                            state.matched ? nullptr : element_value(frame, code, elements[i]));
            }
        } else if (opcode == LOAD_ATTR && !(family.elements.attr_method_bit && (arg & 1))) {
            int index = family.elements.attr_method_bit ? arg >> 1 : arg;
            clause_load_attr(&state, tuple_item(code->co_names, index));
        } else if (opcode != BUILD_TUPLE) {
            // The match instruction ends the expression; anything else cannot be read.
            bool ended = opcode == family.end.match_opcode && to_next_clause(cursor, arg);
            if (!ended) cursor->pos = cursor->end;
            bool matched = ended && state.matched;
            clause_end(&state);
            return matched;
        }
        clause_settle(&state, family.peek_opcode(cursor) == LOAD_ATTR, exc_type);
    }
}

bool starts_class_expression(int opcode) {
    Element elements[2];
    return element_loads(opcode, 0, elements) > 0;
}

}  // namespace

bool handler_clauses_catch(PyFrameObject* frame, PyCodeObject* code, PyObject* exc_type,
                           CodeCursor* cursor) {
    const ClauseFamily& family = kClauseFamily;
    while (cursor->pos < cursor->end) {
        int opcode = family.peek_opcode(cursor);
        if (opcode == POP_TOP) return true;  // a bare except clause
        int arg;
        if (opcode == NOP) {
            family.next_instruction(cursor, &arg);
            continue;
        }
        // Anything else ends the clauses: the re-raise after the last one, or the code of a
        // finally or with handler.
        if (family.clause_prefix >= 0) {
            if (opcode != family.clause_prefix) return false;
            family.next_instruction(cursor, &arg);
        } else if (!starts_class_expression(opcode)) {
            return false;
        }
        if (except_clause_matches(frame, code, exc_type, cursor)) return true;
    }
    return false;
}

PyObject* tuple_item(PyObject* tuple, int index) {
    if (!tuple || !PyTuple_Check(tuple) || index < 0 || index >= PyTuple_GET_SIZE(tuple))
        return nullptr;
    return PyTuple_GET_ITEM(tuple, index);
}

PyObject* namespace_lookup(PyObject* mapping, PyObject* name) {
    if (!mapping) return nullptr;
    if (PyDict_Check(mapping)) {
        PyObject* value = PyDict_GetItem(mapping, name);  // borrowed; hides lookup errors
        Py_XINCREF(value);
        return value;
    }
    // Any mapping may stand for the locals (exec, class bodies with __prepare__), as for the
    // interpreter's own LOAD_NAME.
    PyObject* value = PyObject_GetItem(mapping, name);
    if (!value) PyErr_Clear();
    return value;
}

PyObject* owned_namespace_lookup(PyObject* mapping, PyObject* name) {
    if (!mapping) {
        PyErr_Clear();
        return nullptr;
    }
    PyObject* value = namespace_lookup(mapping, name);
    Py_DECREF(mapping);
    return value;
}

int word_decode(CodeCursor* cursor, int cache_opcode, int* arg) {
    unsigned int value = 0;
    for (;;) {
        if (cursor->end - cursor->pos < 2) {
            cursor->pos = cursor->end;
            return -1;
        }
        int opcode = cursor->pos[0];
        value = (value << 8) | cursor->pos[1];
        cursor->pos += 2;
        if (opcode == EXTENDED_ARG) continue;
        while (cache_opcode >= 0 && cursor->end - cursor->pos >= 2 &&
               cursor->pos[0] == cache_opcode)
            cursor->pos += 2;
        *arg = (int)value;
        return opcode;
    }
}

int word_next_instruction(CodeCursor* cursor, int* arg) { return word_decode(cursor, -1, arg); }

int word_peek_opcode(const CodeCursor* cursor) {
    for (const unsigned char* p = cursor->pos; cursor->end - p >= 2; p += 2) {
        if (p[0] != EXTENDED_ARG) return p[0];
    }
    return -1;
}
