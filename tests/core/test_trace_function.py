"""The core's trace function as programs treat it: callbacks that raise."""
from __future__ import print_function

import sys
import unittest

import quorrel
from fixtures import bp_target, reentry_target
from support import MONITORING, Session, SessionTest, stack_depth
from test_breakpoints import FILE, LOOP
from test_reentry import TARGET, target_line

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


if __name__ == "__main__":
    unittest.main()
