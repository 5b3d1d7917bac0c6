"""The core's trace function as programs treat it: callbacks that raise, frames that ask for
opcode events, and a program that installs the trace function again from Python."""
from __future__ import print_function

import os
import subprocess
import sys
import unittest

import quorrel
from fixtures import bp_target, reentry_target
from support import ENGINE, HERE, MONITORING, Session, SessionTest, settrace_only, stack_depth
from test_breakpoints import FILE, LOOP
from test_reentry import TARGET, target_line

OPCODES = target_line("OPCODES")
DOWN = target_line("DOWN")
RECURSION_ERROR = RuntimeError if sys.version_info < (3, 5) else RecursionError


def runaway(depth=0):
    return runaway(depth + 1)


def raising(error):
    def on_stop(session, kind, frame):
        quorrel.continue_run()
        if len(session.stops()) == 1:
            if error is RECURSION_ERROR:
                runaway()
            raise error("raised by the callback")
    return on_stop


class RaisingCallbackTest(SessionTest):
    def test_tracing_starts_again_after_a_callback_raises(self):
        # (case, program, breakpoint, callback, what leaves the program)
        cases = [
            ("Ctrl-C at a stop", bp_target.count_to, (FILE, LOOP), raising(KeyboardInterrupt),
             KeyboardInterrupt),
            ("any exception", bp_target.count_to, (FILE, LOOP), raising(ValueError), ValueError),
            ("runaway recursion in the callback", bp_target.count_to, (FILE, LOOP),
             raising(RECURSION_ERROR), RECURSION_ERROR),
            ("runaway recursion in the program", reentry_target.down, (TARGET, DOWN), None,
             RECURSION_ERROR),
        ]
        for name, program, place, on_stop, error in cases:
            session = Session(on_stop=on_stop)
            quorrel.set_break(place[0], place[1], 1, 0, None, 0)
            quorrel.continue_run()
            quorrel.start_trace(stack_depth(), 0xffffff)
            try:
                self.assertRaises(error, program, 0 if program is reentry_target.down else 2)
                tracing, hook = quorrel.get_tracing(), sys.gettrace()
            finally:
                sys.settrace(None)
            if not MONITORING:
                self.assertEqual(bool(tracing), hook is quorrel.trace_dispatch, name)
            del session.events[:]
            session.on_stop = lambda s, kind, frame: quorrel.continue_run()
            quorrel.start_trace(stack_depth(), 0xffffff)  # tracing again, however it ended
            try:
                bp_target.count_to(1)
            finally:
                quorrel.stop_trace()
            if place[0] == FILE:
                self.assertEqual([e[:2] for e in session.stops()], [("line", "count_to")], name)
            quorrel.destroy()


class OpcodeEventByHandTest(SessionTest):
    def test_known_by_its_whole_name(self):
        Session()
        quorrel.continue_run()
        quorrel.start_trace(stack_depth(), 0xffffff)
        try:
            frame = sys._getframe()
            self.assertIs(quorrel.trace_dispatch(frame, "opcode", None), quorrel.trace_dispatch)
            self.assertRaises(TypeError, quorrel.trace_dispatch, frame, "other", None)
        finally:
            quorrel.stop_trace()


def opcode_events_sent():
    """Whether the interpreter sends opcode events to a plain trace function once a running frame
    sets its f_trace_opcodes (3.12.1 does not)."""
    if sys.version_info < (3, 7):
        return False
    events = []

    def tracer(frame, event, arg):
        events.append(event)
        return tracer

    def frame_asking():
        sys._getframe().f_trace_opcodes = True
        return len(events)
    previous = sys.gettrace()
    sys.settrace(tracer)
    try:
        frame_asking()
    finally:
        sys.settrace(previous)
    return "opcode" in events


@unittest.skipUnless(opcode_events_sent(),
                     "the interpreter sends no opcode events when a running frame asks for them "
                     "(frames have no f_trace_opcodes before 3.7; 3.12.1 ignores it)")
class OpcodeEventsTest(SessionTest):
    def test_opcode_events_pass_through(self):
        session = Session()
        quorrel.set_break(TARGET, OPCODES, 1, 0, None, 0)
        quorrel.continue_run()
        self.assertEqual(session.run(reentry_target.with_opcode_events, 3), 3)
        self.assertEqual([e[:2] for e in session.stops()], [("line", "with_opcode_events")] * 3)
        self.assertEqual(quorrel.get_tracing(), 0)  # stopped by run, not by an error

    @settrace_only("calls no other trace function")
    @unittest.skipIf(sys.version_info[:2] == (3, 12),
                     "3.12 turns on a frame's opcode events only at the next sys.settrace, "
                     "so no trace function, ours or plain, gets them here")
    def test_a_foreign_local_trace_function_still_gets_them(self):
        session = Session()
        quorrel.set_break(FILE, LOOP, 1, 0, None, 0)
        quorrel.continue_run()
        events = []

        def foreign(frame, event, arg):
            events.append(event)
            return foreign
        session.run(reentry_target.with_opcode_events, 2, foreign)
        self.assertIn("opcode", events)
        self.assertIn("line", events)
        self.assertEqual(session.run(bp_target.count_to, 2), 1)
        self.assertEqual([e[:2] for e in session.stops()], [("line", "count_to")] * 2)


INSTALLS = []


def record_installs(event, args):
    if event == "sys.settrace" and INSTALLS and INSTALLS[0] == "recording":
        INSTALLS.append(event)


if hasattr(sys, "addaudithook"):
    sys.addaudithook(record_installs)  # for good: audit hooks cannot be removed


class ReinstalledTraceFunctionTest(SessionTest):
    @settrace_only("leaves the thread's trace function to the program")
    def test_the_core_puts_its_hook_back(self):
        # Seen two ways: every installation of a thread trace function, the interpreter's own
        # C-level ones included, is an audit event (3.8+); and up to 3.10 the interpreter's
        # trampoline refreshes the frame's locals snapshot at every event, the core's hook only
        # at a stop.
        session = Session()
        quorrel.set_break(FILE, LOOP, 1, 0, None, 0)
        quorrel.continue_run()

        def program():
            INSTALLS[:] = ["recording"]
            sys.settrace(sys.gettrace())  # doctest does this on every run
            try:
                return reentry_target.locals_refreshed(), bp_target.count_to(2)
            finally:
                del INSTALLS[0]
        refreshed, total = session.run(program)
        self.assertEqual(total, 1)
        self.assertEqual([e[:2] for e in session.stops()], [("line", "count_to")] * 2)
        if sys.version_info < (3, 11):
            self.assertFalse(refreshed)
        if hasattr(sys, "addaudithook"):
            self.assertEqual(INSTALLS, ["sys.settrace"] * 2)  # the program's, then the core's


# A program that recurses without end past a conditional breakpoint, in mode 1; prints how it
# ended and the exception callbacks' exception names.
RUNAWAY = """
from __future__ import print_function
import sys
sys.path.insert(0, sys.argv[1])
import quorrel
from fixtures import reentry_target
if sys.argv[2] != "settrace":
    quorrel.set_trace_engine(sys.argv[2])
target = reentry_target.__file__
if target.endswith((".pyc", ".pyo")):
    target = target[:-1]
seen = []
def exception_cb(frame, arg, report):
    seen.append(arg[0].__name__)
    quorrel.continue_run()
def stop_cb(frame, report):
    quorrel.continue_run()
noop = lambda: None
quorrel.init(0, 0, 0, 0, 1, 0, noop, stop_cb, stop_cb, exception_cb, noop, None, __import__)
quorrel.set_break(target, int(sys.argv[3]), 1, 0, sys.argv[4], 0)
quorrel.continue_run()
quorrel.start_trace(0, 0xffffff)
try:
    reentry_target.down(0)
except Exception as error:
    ended = type(error).__name__
quorrel.stop_trace()
print(ended, " ".join(sorted(set(seen))))
"""


class RunawayRecursionTest(SessionTest):
    def test_conditional_breakpoint_in_a_runaway_recursion(self):
        # In a process of its own: an interpreter that cannot recover aborts.
        expected = "%s %s" % ((RECURSION_ERROR.__name__,) * 2)
        for cond in ("depth < 0", "depth > 900"):
            child = subprocess.Popen([sys.executable, "-c", RUNAWAY, HERE, ENGINE, str(DOWN), cond],
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            out, err = child.communicate()
            self.assertEqual((child.returncode, out.decode().strip()), (0, expected),
                             cond + ": " + err.decode()[-300:])


if __name__ == "__main__":
    unittest.main()
