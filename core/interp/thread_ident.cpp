#include "interp/module_def.h"

#include <pythread.h>

// 2.x declares the function as returning long, 3.x as unsigned long.
static unsigned long thread_ident() { return (unsigned long)PyThread_get_thread_ident(); }

unsigned long (*find_thread_ident_function())() { return thread_ident; }
