// Stepping commands and the installation and removal of the trace function.
#ifndef QUORREL_RUN_CONTROL_H
#define QUORREL_RUN_CONTROL_H

#include "interp/compat.h"

int start_tracing(int min_frame, int max_frame);
void stop_tracing();
int set_thread_trace(PyObject* func);

#endif
