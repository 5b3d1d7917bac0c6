"""Program code that runs inside the core: finalizers and weakref callbacks run by the collector
during the core's own allocations, and other threads that run meanwhile."""
from __future__ import print_function

import gc
import sys
import threading
import unittest
import weakref

import quorrel
from fixtures import bp_target, reentry_target
from support import Session, SessionTest
from test_breakpoints import FILE, LOOP, RETURN

TARGET = reentry_target.__file__
if TARGET.endswith((".pyc", ".pyo")):
    TARGET = TARGET[:-1]

COLLECTOR_IN_ALLOCATIONS = sys.version_info < (3, 12)


def target_line(marker):
    with open(TARGET) as source:
        for number, text in enumerate(source, 1):
            if text.rstrip().endswith("# " + marker):
                return number
    raise LookupError(marker)


class OnCollection(object):
    """Runs action in the nth garbage collection after it is entered, with the collector made to
    run at nearly every allocation: from the collector's own callbacks where the interpreter has
    them, else from a weakref callback of cyclic garbage. where, when given, picks the
    collections that count by the frame they interrupted."""

    def __init__(self, nth, action, where=None):
        self.left, self.action, self.where = nth, action, where
        self.live = self.fired = False
        self.refs = []

    def arm(self):
        if hasattr(gc, "callbacks"):
            return
        trash = []
        trash.append(trash)
        self.refs.append(weakref.ref(Cycle(trash), self.collected))

    def collected(self, *args):
        if args and isinstance(args[0], weakref.ref):
            self.refs.remove(args[0])
        elif args[0] != "start":
            return
        if self.fired:
            return
        if self.live and (self.where is None or self.where(sys._getframe(1))):
            self.left -= 1
            if self.left == 0:
                self.fired = True
                self.action()
                return
        self.arm()

    def __enter__(self):
        self.threshold = gc.get_threshold()
        self.enabled = gc.isenabled()
        gc.enable()
        if hasattr(gc, "callbacks"):
            gc.callbacks.append(self.collected)
        self.arm()
        gc.set_threshold(1)
        self.live = True
        return self

    def __exit__(self, *exc):
        self.live = False
        gc.set_threshold(*self.threshold)
        if not self.enabled:
            gc.disable()
        self.fired = True
        if hasattr(gc, "callbacks"):
            gc.callbacks.remove(self.collected)
        gc.collect()


class Cycle(object):
    def __init__(self, other):
        self.other = other
        other.append(self)


def clear_from_thread():
    # A finalizer that lets another thread run while that thread clears everything.
    worker = threading.Thread(target=quorrel.clear_all_breaks)
    worker.start()
    worker.join()


NEW_COND = "x" * 80


def as_listed(item, expected):
    """item with its condition as expected has it, unless the collected code changed it."""
    cond_at = len(item) - 3
    if item[cond_at] == NEW_COND:
        item = item[:cond_at] + (expected[cond_at],) + item[cond_at + 1:]
    return item


# What the collected code does to the store while the core walks it.
ACTIONS = [
    ("clears everything", quorrel.clear_all_breaks),
    ("another thread clears everything", clear_from_thread),
    ("clears a line", lambda: quorrel.clear_breaks(FILE, 3)),
    ("sets many", lambda: [quorrel.set_break(FILE, 1000 + i, 1, 0, "c" * 50, 0)
                           for i in range(40)]),
    ("changes conditions", lambda: [quorrel.set_breaks_cond(FILE, line, NEW_COND)
                                    for line in range(1, 30)]),
]


@unittest.skipUnless(COLLECTOR_IN_ALLOCATIONS,
                     "from 3.12 on the collector runs only between bytecodes, never inside "
                     "the core's allocations")
class CollectorDuringWalksTest(SessionTest):
    COLLECTIONS = range(1, 16)

    def set_breaks(self):
        expected = {}
        for line in range(1, 30):
            for cond in (None, "line == %d" % line):
                number = quorrel.set_break(FILE, line, 1, 0, cond, 0)
                expected[number] = (line, number, 1, 0, cond, 0, 0)
        return expected

    def check_listing(self, listing, expected, form, name):
        for item in listing:
            want = form(expected[item[-6]])
            self.assertEqual(want, as_listed(item, want), name)

    def run_walks(self, walk):
        fired_inside = 0
        for name, action in ACTIONS:
            for nth in self.COLLECTIONS:
                Session()
                expected = self.set_breaks()
                with OnCollection(nth, action) as probe:
                    result = walk(expected, name)
                    fired_inside += probe.fired
                quorrel.destroy()
        self.assertGreater(fired_inside, 0)

    def test_file_listing(self):
        def walk(expected, name):
            listing = quorrel.get_file_breaks(FILE)
            self.check_listing(listing, expected, lambda e: e, name)
        self.run_walks(walk)

    def test_line_listing(self):
        def walk(expected, name):
            listing = quorrel.get_breaks(FILE, 3)
            self.check_listing(listing, expected, lambda e: e[1:], name)
        self.run_walks(walk)

    def test_change_report(self):
        # Breakpoints at the loop line with ignore counts all go on the change list; a temporary
        # one at the return line fires, and the collected code runs while its report is made.
        at_return = lambda frame: frame.f_code is bp_target.count_to.__code__ and \
            frame.f_lineno == RETURN
        fired_inside = 0
        for name, action in ACTIONS:
            for nth in range(1, 8):
                session = Session()
                ignored = {}
                for i in range(12):
                    number = quorrel.set_break(FILE, LOOP, 1, 0, None, 5)
                    ignored[number] = (FILE, LOOP, number, 1, 0, None, 4, 1)
                temporary = quorrel.set_break(FILE, RETURN, 1, 1, None, 0)
                quorrel.continue_run()
                with OnCollection(nth, action, at_return) as probe:
                    self.assertEqual(session.run(bp_target.count_to, 1), 0, name)
                    fired_inside += probe.fired
                # The code may also run before the decision at the return line and clear its
                # breakpoint.
                self.assertIn(len(session.stops()), (0, 1), name)
                for fired_ids, changed in session.reports:
                    self.assertIn(fired_ids, ([], [temporary]), name)
                    for item in changed:
                        want = ignored[item[2]]
                        self.assertEqual(want, as_listed(item, want), name)
                quorrel.destroy()
        self.assertGreater(fired_inside, 0)


class SharedArgumentsTest(SessionTest):
    def test_stop_gets_its_own_threads_frame(self):
        # The first stop's frame is released when the next stop fills the callback's arguments;
        # its finalizer lets another thread stop meanwhile.
        stops = []
        other_stopped = threading.Event()

        def line_cb(frame, report):
            stops.append((threading.current_thread().name, frame.f_code.co_name))
            if frame.f_code.co_name == "in_other_thread":
                other_stopped.set()
            quorrel.continue_run()

        def in_other_thread():
            # A stop in this thread, whatever the engine traces.
            quorrel.step_into()
            quorrel.trace_dispatch(sys._getframe(), "line", None)

        def let_other_thread_stop():
            worker = threading.Thread(target=in_other_thread, name="other")
            worker.start()
            other_stopped.wait(10)
            worker.join()

        quorrel.init(0, 0, 0, 0, 0, 0, lambda: None, line_cb, lambda *a: None,
                     lambda *a: None, lambda: None, None, __import__)
        for marker in ("FIRST", "SECOND"):
            quorrel.set_break(TARGET, target_line(marker), 1, 0, None, 0)
        quorrel.continue_run()
        quorrel.start_trace(0, 0xffffff)
        try:
            reentry_target.first(let_other_thread_stop)
            reentry_target.second()
        finally:
            quorrel.stop_trace()
        main = threading.current_thread().name
        self.assertEqual(stops, [(main, "first"), ("other", "in_other_thread"),
                                 (main, "second")])


if __name__ == "__main__":
    unittest.main()
