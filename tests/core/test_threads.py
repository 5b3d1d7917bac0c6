"""Every thread traced: breakpoints in threads running before and started after tracing began,
stepping that stays in the thread that issued it, other threads held while one is stopped, and
exceptions that end a thread."""
from __future__ import print_function

import sys
import threading
import time
import unittest

import quorrel
from fixtures import threads_target
from support import FULL_STACK_LIMIT, MONITORING, Session, SessionTest

try:
    from StringIO import StringIO
except ImportError:  # 3.x
    from io import StringIO

FILE = threads_target.__file__[:-1] if threads_target.__file__.endswith((".pyc", ".pyo")) \
    else threads_target.__file__
WAIT = 10  # seconds a thread may take before the test gives up on it


def line_of(marker):
    with open(FILE) as source:
        for number, text in enumerate(source, 1):
            if text.rstrip().endswith("# " + marker):
                return number
    raise LookupError(marker)


HIT, STEP1, STEP2, STEP3, SPIN, RAISE, NAP = [
    line_of(m) for m in ("HIT", "STEP1", "STEP2", "STEP3", "SPIN", "RAISE", "NAP")]


def name():
    return threading.current_thread().name


def start(target, *args, **kwargs):
    thread = threading.Thread(target=target, args=args, name=kwargs.get("name"))
    thread.daemon = True
    thread.start()
    return thread


def wait_until(condition):
    deadline = time.time() + WAIT
    while not condition():
        if time.time() > deadline:
            raise AssertionError("timed out")
        time.sleep(0.001)


class ThreadsTest(SessionTest):
    """A session whose stops record (thread name, kind, function, line) and then run
    self.decide(kind, frame), which issues the next command (continue by default)."""

    def setUp(self):
        self.stops = []
        self.session = Session(on_stop=self._on_stop)
        self.decide = lambda kind, frame: quorrel.continue_run()

    def _on_stop(self, session, kind, frame):
        if name() == "MainThread" and frame.f_code.co_filename != FILE:
            quorrel.continue_run()  # the test's own code
            return
        self.stops.append((name(), kind, frame.f_code.co_name, frame.f_lineno))
        self.decide(kind, frame)

    def worker_stops(self):
        return [s for s in self.stops if s[0] != "MainThread"]


class EveryThreadTest(ThreadsTest):
    def test_breakpoints_in_running_and_later_threads(self):
        # (trace every thread, stops expected): one-thread tracing reaches neither thread.
        for every, expected in [(1, [("later", "line", "hit", HIT),
                                     ("running", "line", "hit", HIT)]),
                                (0, [])]:
            self.setUp()
            quorrel.set_trace_threads(every)
            quorrel.set_break(FILE, HIT, 1, 0, None, 0)
            looks = []

            def decide(kind, frame):
                looks.append((sys.gettrace(), frame.f_trace, quorrel.get_tracing()))
                quorrel.continue_run()
            self.decide = decide
            go, log = threading.Event(), []
            running = start(threads_target.wait_then_hit, go, log, name="running")

            def body():
                start(threads_target.hit, log, name="later").join(WAIT)
                go.set()
                running.join(WAIT)
            self.session.run(body)
            self.assertEqual(log, [1, 1])
            self.assertEqual(self.worker_stops(), expected, every)
            # Each stopped thread looks as the thread that started tracing.
            ours = None if MONITORING else quorrel.trace_dispatch
            self.assertEqual(looks, [(ours, ours, 1)] * len(expected))
            quorrel.destroy()

    def test_stop_and_start_again_reach_running_threads(self):
        quorrel.set_trace_threads(1)
        quorrel.set_break(FILE, HIT, 1, 0, None, 0)
        phase = [threading.Event() for _ in range(3)]
        seen, log = [], []

        def worker():
            for i, event in enumerate(phase):
                while not event.is_set():
                    time.sleep(0.001)
                seen.append((sys.gettrace() is not None, quorrel.get_tracing()))
                if i != 1:
                    threads_target.hit(log)
        thread = start(worker, name="worker")

        def run_phase(i):
            phase[i].set()
            wait_until(lambda: len(seen) > i)
        self.session.run(run_phase, 0)
        run_phase(1)  # tracing is off
        self.session.run(run_phase, 2)
        thread.join(WAIT)
        traced = (not MONITORING, 1)
        self.assertEqual(seen, [traced, (False, 0), traced])
        self.assertEqual([s[2] for s in self.worker_stops()], ["hit", "hit"])

    def test_a_worker_bottom_frame_does_not_quit(self):
        quits = []
        self.session.extra_quit = lambda: quits.append(name())
        quorrel.set_trace_threads(1)
        self.session.run(lambda: start(threads_target.hit, []).join(WAIT))
        self.assertEqual(quits, ["MainThread"])

    def test_first_call_after_start_is_the_bottom_frame(self):
        quits = []
        self.session.extra_quit = lambda: quits.append(list(self.stops))
        quorrel.set_trace_threads(1)
        quorrel.set_break(FILE, HIT, 1, 0, None, 0)
        quorrel.continue_run()
        quorrel.start_trace(FULL_STACK_LIMIT - 1, FULL_STACK_LIMIT)
        threads_target.hit([])
        quorrel.stop_trace()
        self.assertEqual(quits, [[("MainThread", "line", "hit", HIT)]])

    def test_bad_input(self):
        for call, args, error in [(quorrel.set_trace_threads, ("1",), TypeError),
                                  (quorrel.set_trace_threads, (), TypeError),
                                  ]:
            self.assertRaises(error, call, *args)
        quorrel.start_trace(0, 0)
        self.assertRaises(RuntimeError, quorrel.set_trace_threads, 1)
        quorrel.set_trace_threads(0)  # no change: allowed
        quorrel.stop_trace()


class SteppingPerThreadTest(ThreadsTest):
    def test_each_thread_keeps_its_stepping(self):
        quorrel.set_trace_threads(1)
        quorrel.set_break(FILE, STEP1, 1, 0, None, 0)

        def decide(kind, frame):
            # Sleeping lets the other thread reach its own stop and step meanwhile.
            time.sleep(0.02)
            if kind == "line" and frame.f_lineno < STEP3:
                quorrel.step_over()
            else:
                quorrel.continue_run()
        self.decide = decide

        def body():
            threads = [start(threads_target.steps, [], name=n) for n in ("a", "b", "c")]
            for thread in threads:
                thread.join(WAIT)
        self.session.run(body)
        for thread in ("a", "b", "c"):
            lines = [s[3] for s in self.worker_stops() if s[0] == thread]
            self.assertEqual(lines, [STEP1, STEP2, STEP3], thread)

    def test_stepping_in_one_thread_leaves_the_others_running(self):
        quorrel.set_trace_threads(1)
        quorrel.set_break(FILE, NAP, 1, 0, None, 0)
        state = {"stop": False, "count": 0}

        def decide(kind, frame):
            quorrel.clear_all_breaks()
            quorrel.step_into()
        self.decide = decide

        def body():
            spinner = start(threads_target.spin, state, name="spinner")
            wait_until(lambda: state["count"] > 0)
            before = state["count"]
            threads_target.nap(10)  # stepped through line by line; the spinner runs meanwhile
            self.assertGreater(state["count"], before)
            state["stop"] = True
            spinner.join(WAIT)
        self.session.run(body)
        self.assertEqual(self.worker_stops(), [])
        self.assertEqual(self.stops[:3], [("MainThread", "line", "nap", NAP),
                                          ("MainThread", "line", "nap", NAP + 1),
                                          ("MainThread", "line", "nap", NAP)])


    def test_stop_from_outside_a_stop_pauses_the_other_threads(self):
        # As an editor's adapter asks for a pause from a thread of its own.
        quorrel.set_trace_threads(1)
        state = {"stop": False, "count": 0}
        self.decide = lambda kind, frame: quorrel.continue_run()

        def body():
            spinner = start(threads_target.spin, state, name="spinner")
            wait_until(lambda: state["count"] > 0)
            start(quorrel.stop, name="pauser").join(WAIT)
            wait_until(lambda: [s for s in self.stops if s[0] == "spinner"])
            state["stop"] = True
            spinner.join(WAIT)
        self.session.run(body)
        self.assertEqual([s[:3] for s in self.worker_stops()][:1], [("spinner", "line", "spin")])
        self.assertEqual([s for s in self.stops if s[0] == "pauser"], [])


class SuspendOthersTest(ThreadsTest):
    def test_others_held_until_the_stop_ends_or_released(self):
        quorrel.set_trace_threads(1)
        quorrel.set_suspend_others(1)
        quorrel.set_break(FILE, HIT, 1, 0, None, 0)
        state = {"stop": False, "count": 0}
        counts = []

        def decide(kind, frame):
            time.sleep(0.02)
            held = state["count"]
            time.sleep(0.1)  # a paused thread that sleeps or waits for input
            counts.append(state["count"] - held)
            quorrel.set_suspend_others(0)
            time.sleep(0.1)
            counts.append(state["count"] - held)
            quorrel.set_suspend_others(1)
            quorrel.continue_run()
        self.decide = decide

        def body():
            spinner = start(threads_target.spin, state, name="spinner")
            wait_until(lambda: state["count"] > 0)
            threads_target.hit([])
            after = state["count"]
            wait_until(lambda: state["count"] > after)  # goes on once the stop ends
            state["stop"] = True
            spinner.join(WAIT)
        self.session.run(body)
        self.assertEqual(counts[0], 0)
        self.assertGreater(counts[1], 0)

    def test_stops_together_are_reported_one_after_the_other(self):
        quorrel.set_trace_threads(1)
        quorrel.set_suspend_others(1)
        quorrel.set_break(FILE, HIT, 1, 0, None, 0)
        active, overlaps = [0], []

        def decide(kind, frame):
            active[0] += 1
            overlaps.append(active[0])
            time.sleep(0.02)
            active[0] -= 1
            quorrel.continue_run()
        self.decide = decide
        go, log = threading.Event(), []

        def body():
            threads = [start(threads_target.wait_then_hit, go, log, name="w%d" % i)
                       for i in range(4)]
            go.set()
            for thread in threads:
                thread.join(WAIT)
        self.session.run(body)
        self.assertEqual(len(self.worker_stops()), 4)
        self.assertEqual(overlaps, [1] * 4)


class ThreadEndingExceptionTest(ThreadsTest):
    def test_exception_ending_a_thread_is_unhandled(self):
        # (thread target, functions of the exception stops expected first)
        for target, expected in [(threads_target.fail, ["fail"]),
                                 (threads_target.fail_handled, [])]:
            self.setUp()
            quorrel.set_exception_mode(2)
            quorrel.set_trace_threads(1)
            saved, sys.stderr = sys.stderr, StringIO()  # threading prints the traceback
            try:
                self.session.run(lambda: start(target, name="worker").join(WAIT))
            finally:
                sys.stderr = saved
            stops = [s for s in self.worker_stops() if s[1] == "exception"]
            self.assertEqual([s[2] for s in stops][:len(expected)], expected, target)
            if not expected:
                self.assertEqual(stops, [])
            else:
                self.assertEqual(stops[0][3], RAISE)
            quorrel.destroy()


if __name__ == "__main__":
    unittest.main()
