// The monitoring engine: the core as the interpreter's debugger tool (sys.monitoring, 3.12+).
// Its events reach the same decision layer as the settrace hook's; a location that cannot stop
// is switched off until breakpoints or stepping change.
#ifndef QUORREL_ENGINE_MONITORING_H
#define QUORREL_ENGINE_MONITORING_H

#include "interp/compat.h"

// Whether the running interpreter has sys.monitoring.
bool monitoring_available();
// Takes the debugger tool id and registers the event callbacks; -1 with RuntimeError set when
// another tool holds the id.
int monitoring_claim();
// Gives the tool id back (events off, callbacks unregistered).
void monitoring_release();
// Starts tracing as start_tracing does (frames min_frame..max_frame of the current stack, counted
// from the outermost, and every frame called later); -1 with an error set.
int monitoring_start(int min_frame, int max_frame);
// Switches every event off.
void monitoring_stop();
// Whether the events went off because a callback raised (as the interpreter drops a trace
// function that raises); cleared by the next start.
bool monitoring_lost();
// Breakpoints, stepping or settings changed: locations switched off are armed again.
void monitoring_rearm();

#endif
