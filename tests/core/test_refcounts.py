"""Reference-count balance of the core's operations, on a debug interpreter."""
from __future__ import print_function

import gc
import sys
import threading
import unittest

import quorrel
from fixtures import bp_target, threads_target
from support import Session, SessionTest
from test_breakpoints import FILE, LOOP, RAISE
from test_unhandled import exception_stops
from test_threads import FILE as THREADS_FILE, STEP1, STEP3

REPEAT = 20


def set_and_list():
    Session()
    quorrel.set_break(FILE, LOOP, 1, 0, "i > 1", 0)
    quorrel.set_break(FILE, LOOP, 1, 1, None, 1)
    quorrel.get_breaks(FILE, LOOP)
    quorrel.get_file_breaks(FILE)
    quorrel.set_breaks_cond(FILE, LOOP, "i > 2")
    quorrel.clear_breaks(FILE, LOOP)
    quorrel.ignore_exception_loc(FILE, RAISE)
    quorrel.reset()
    quorrel.destroy()


def run_with_stops():
    session = Session(on_stop=lambda s, kind, frame: quorrel.step_into())
    quorrel.set_break(FILE, LOOP, 1, 1, None, 1)
    quorrel.set_break(FILE, LOOP, 1, 0, "undefined_name", 0)
    session.run(bp_target.count_to, 3)
    session.frames = session.reports = None
    quorrel.destroy()


def run_with_call_stops():
    def on_stop(session, kind, frame):
        quorrel.get_hit_breaks()
        if kind == "return":
            quorrel.get_return_value()
        quorrel.step_into()
    session = Session(on_stop=on_stop, call_stops=True)
    quorrel.set_break(FILE, LOOP, 1, 0, None, 0)
    quorrel.set_break(FILE, LOOP, 1, 1, "i >= 0", 0)
    session.run(bp_target.count_to, 3)
    quorrel.continue_run()
    session.run(bp_target.count_to, 3)
    quorrel.set_call_cb(None)
    session.frames = session.reports = None
    quorrel.destroy()


def run_with_exceptions():
    session = Session(exception_mode=1)
    quorrel.continue_run()
    try:
        session.run(bp_target.catch_other)
    except KeyError:
        pass
    session.frames = session.reports = None
    quorrel.destroy()


def reinstalled_and_raising():
    # The trace function installed again from Python (the hook put back), and a callback that
    # raises out of a stop.
    def on_stop(session, kind, frame):
        quorrel.continue_run()
        raise ValueError("from the callback")
    session = Session(on_stop=on_stop)
    quorrel.set_break(FILE, LOOP, 1, 0, "i >= 0", 0)
    quorrel.continue_run()

    def program():
        sys.settrace(sys.gettrace())
        return bp_target.count_to(2)
    try:
        session.run(program)
    except ValueError:
        pass
    session.frames = session.reports = None
    quorrel.destroy()


def exception_policies():
    # What modes 1 and 2 keep about an unwinding exception and the bottom frame's re-raise.
    for mode in (1, 2):
        for once in (0, 1):
            for case in ("bare_reraise", "escape_outer", "with_exit_true", "with_exit_false",
                         "contextmanager_catching", "suppress_matching", "for_over_next",
                         "has_attribute", "close_generator", "call_in_clause"):
                exception_stops(mode, case, once)


def run_threads_with_stops():
    def on_stop(session, kind, frame):
        if kind == "line" and frame.f_code.co_filename == THREADS_FILE and frame.f_lineno < STEP3:
            quorrel.step_over()
        else:
            quorrel.continue_run()
    session = Session(on_stop=on_stop)
    quorrel.set_trace_threads(1)
    if hasattr(quorrel, "set_suspend_others"):
        quorrel.set_suspend_others(1)
    quorrel.set_break(THREADS_FILE, STEP1, 1, 0, None, 0)

    def body():
        threads = [threading.Thread(target=threads_target.steps, args=([],)) for _ in range(2)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
    session.run(body)
    session.frames = session.reports = None
    quorrel.destroy()


def failing_calls():
    for args in ([0], [0] * 6 + [None] * 7):
        try:
            quorrel.init(*args)
        except TypeError:
            pass
    Session()
    for func, args in ((quorrel.set_break, (FILE, 1, 1, 0, 5, 0)),
                       (quorrel.break_here, (None,)),
                       (quorrel.trace_dispatch, (None, "line", None))):
        try:
            func(*args)
        except TypeError:
            pass
    quorrel.destroy()


@unittest.skipUnless(hasattr(sys, "gettotalrefcount"),
                     "needs a debug interpreter (sys.gettotalrefcount)")
class RefcountTest(SessionTest):
    def test_operations_leave_no_references_behind(self):
        for operation in (set_and_list, run_with_stops, run_with_call_stops, run_with_exceptions,
                          reinstalled_and_raising, exception_policies, run_threads_with_stops,
                          failing_calls):
            for _ in range(3):
                operation()
            gc.collect()
            before = sys.gettotalrefcount()
            for _ in range(REPEAT):
                operation()
            gc.collect()
            growth = sys.gettotalrefcount() - before
            self.assertLess(growth, REPEAT, "%s leaks %d references in %d runs"
                            % (operation.__name__, growth, REPEAT))


if __name__ == "__main__":
    unittest.main()
