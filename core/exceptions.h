// Exception mode and the locations at which exceptions are never reported.
#ifndef QUORREL_EXCEPTIONS_H
#define QUORREL_EXCEPTIONS_H

#include "interp/compat.h"

struct ExcIgnore;

// The ignore record for a raising location, or nullptr.
ExcIgnore* find_exc_ignore(const char* file, int lineno);
// Adds an ignore record for a raising location (or finds the one there); nullptr when memory ran
// out.
ExcIgnore* add_exc_ignore(const char* file, int lineno);
// Frees every ignore record and empties exc_ignore_table.
void exc_ignores_clear();

#endif
