"""Trace dispatch and run control: stepping, installation, idle and quit callbacks."""
from __future__ import print_function

import sys
import threading
import unittest

import quorrel
from support import settrace_only, FULL_STACK_LIMIT, Session, SessionTest, stack_depth


def inner(x):
    y = x + 1
    return y


def outer():
    a = inner(1)
    b = a * 2
    return b


def loop(n):
    total = 0
    for i in range(n):
        total += i
    return total


def stepper(*commands):
    """on_stop that issues the given commands in turn, then continues."""
    queue = list(commands)

    def on_stop(session, kind, frame):
        getattr(quorrel, queue.pop(0) if queue else "continue_run")()
    return on_stop


class SteppingTest(SessionTest):
    def run_outer(self, *commands, **settings):
        session = Session(on_stop=stepper(*commands), **settings)
        self.assertEqual(session.run(outer), 4)
        return session.events

    def test_step_into_stops_at_every_line_and_return(self):
        events = self.run_outer(*["step_into"] * 20)
        self.assertEqual(events, [
            ("line", "outer", 1), ("line", "inner", 1), ("line", "inner", 2),
            ("return", "inner", 2), ("line", "outer", 2), ("line", "outer", 3),
            ("return", "outer", 3)])

    def test_step_over_skips_the_calls_of_the_paused_frame(self):
        events = self.run_outer(*["step_over"] * 20)
        self.assertEqual(events, [
            ("line", "outer", 1), ("line", "outer", 2), ("line", "outer", 3),
            ("return", "outer", 3)])

    def test_step_out_stops_at_the_return_then_in_the_caller(self):
        events = self.run_outer("step_into", "step_out", "step_over", "step_over")
        self.assertEqual(events, [
            ("line", "outer", 1), ("line", "inner", 1), ("return", "inner", 2),
            ("line", "outer", 2), ("line", "outer", 3), ("quit",)])

    def test_stop_keeps_an_earlier_return_frame(self):
        # step_out in inner, then stop: the next event stops, and inner's return still does.
        events = self.run_outer("step_into", "step_out", "stop", "continue_run")
        self.assertEqual(events[:4], [
            ("line", "outer", 1), ("line", "inner", 1), ("return", "inner", 2),
            ("line", "outer", 2)])

    def test_continue_runs_to_the_end_and_quits_at_the_bottom_return(self):
        self.assertEqual(self.run_outer(), [("line", "outer", 1), ("quit",)])

    def test_autoquit_off_calls_nothing_at_the_bottom_return(self):
        def on_stop(session, kind, frame):
            quorrel.set_autoquit(0)
            quorrel.continue_run()
        session = Session(on_stop=on_stop)
        session.run(outer)
        self.assertEqual(session.events, [("line", "outer", 1)])

    def test_step_over_before_any_stop_acts_as_step_into(self):
        session = Session(on_stop=stepper("continue_run"))
        quorrel.step_over()  # current_frame is None
        session.run(outer)
        self.assertEqual(session.events[0], ("line", "outer", 1))

    def test_stop_report_is_an_empty_change_report(self):
        session = Session()
        session.run(outer)
        self.assertEqual(session.reports, [([], [])])


class InstallationTest(SessionTest):
    @settrace_only("leaves sys.gettrace() and frames' f_trace alone")
    def test_full_range_traces_every_frame_of_the_stack(self):
        seen = {}

        def level3():
            quorrel.start_trace(0, FULL_STACK_LIMIT)
            frame = sys._getframe()
            seen["traced"] = []
            while frame is not None:
                seen["traced"].append(frame.f_trace is quorrel.trace_dispatch)
                seen.setdefault("outermost", frame)
                if frame.f_back is None:
                    seen["outermost"] = frame
                frame = frame.f_back
            seen["bottom"] = quorrel.is_botframe(seen["outermost"])
            seen["tracing"] = quorrel.get_tracing()
            seen["gettrace"] = sys.gettrace()
            quorrel.stop_trace()

        Session()
        level3()
        self.assertTrue(all(seen["traced"]))
        self.assertEqual(seen["bottom"], 1)
        self.assertEqual(seen["tracing"], 1)
        self.assertIs(seen["gettrace"], quorrel.trace_dispatch)

    def test_range_beyond_the_stack_makes_the_next_call_the_bottom_frame(self):
        frames = []

        def callee():
            frames.append(sys._getframe())
            return quorrel.is_botframe(sys._getframe())

        Session()
        quorrel.continue_run()
        quorrel.start_trace(stack_depth() + 5, FULL_STACK_LIMIT)
        own_trace = sys._getframe().f_trace
        bottom_before_call = quorrel.is_botframe(None)  # no Python call in between
        callee_is_bottom = callee()
        quorrel.stop_trace()
        self.assertIsNone(own_trace)
        self.assertEqual(bottom_before_call, 1)
        self.assertEqual(callee_is_bottom, 1)

    @settrace_only("leaves sys.gettrace() and frames' f_trace alone")
    def test_second_start_changes_nothing_and_foreign_trace_is_cleared(self):
        def foreign(frame, event, arg):
            return foreign
        Session()
        quorrel.continue_run()
        me = sys._getframe()
        me.f_trace = foreign
        depth = stack_depth()
        quorrel.start_trace(depth + 3, FULL_STACK_LIMIT)  # nothing in range: still cleared
        self.assertIsNone(me.f_trace)
        quorrel.start_trace(0, FULL_STACK_LIMIT)  # already active: no change
        self.assertIsNone(me.f_trace)
        quorrel.stop_trace()

    @settrace_only("leaves sys.gettrace() and frames' f_trace alone")
    def test_stop_trace_clears_every_threads_frames(self):
        started, release, done = threading.Event(), threading.Event(), threading.Event()
        result = {}

        def worker():
            quorrel.start_trace(0, FULL_STACK_LIMIT)
            result["before"] = sys._getframe().f_trace
            started.set()
            release.wait(10)
            result["after"] = sys._getframe().f_trace
            x = 1  # an event after tracing stopped removes this thread's hook
            result["gettrace"] = sys.gettrace()
            done.set()
            return x

        Session()
        quorrel.continue_run()
        thread = threading.Thread(target=worker)
        thread.start()
        self.assertTrue(started.wait(10))
        quorrel.stop_trace()
        self.assertEqual(quorrel.get_tracing(), 0)
        release.set()
        thread.join(10)
        self.assertIs(result["before"], quorrel.trace_dispatch)
        self.assertIsNone(result["after"])
        self.assertIsNone(result["gettrace"])

    def test_continue_run_stops_tracing_only_with_both_optimize_flags(self):
        for flags, tracing in (((1, 1), 0), ((1, 0), 1), ((0, 1), 1)):
            Session(optimize_frames=flags[0], optimize_without_breaks=flags[1])
            quorrel.start_trace(0, FULL_STACK_LIMIT)
            quorrel.continue_run()
            self.assertEqual(quorrel.get_tracing(), tracing, flags)
            quorrel.stop_trace()


class DispatchTest(SessionTest):
    def test_unknown_event_kind_is_a_type_error(self):
        Session()
        quorrel.start_trace(0, FULL_STACK_LIMIT)
        try:
            with self.assertRaises(TypeError) as caught:
                quorrel.trace_dispatch(sys._getframe(), "xline", None)
        finally:
            quorrel.stop_trace()
        self.assertEqual(str(caught.exception), "Unknown debugger event type")

    def test_bad_direct_calls_are_type_errors(self):
        Session()
        for args in ((), (None, "line", None), (sys._getframe(), "exception", None)):
            self.assertRaises(TypeError, quorrel.trace_dispatch, *args)
        self.assertRaises(TypeError, quorrel.is_botframe)

    def test_a_look_alike_traceback_is_not_followed(self):
        class Looping(object):
            tb_frame = None

            @property
            def tb_next(self):
                return self
        session = Session(exception_mode=1)
        quorrel.continue_run()
        quorrel.start_trace(0, FULL_STACK_LIMIT)
        try:
            result = quorrel.trace_dispatch(sys._getframe(), "exception",
                                            (ValueError, ValueError(), Looping()))
        finally:
            quorrel.stop_trace()
        self.assertIs(result, quorrel.trace_dispatch)
        self.assertEqual(len(session.stops("exception")), 1)

    def test_an_event_after_tracing_stopped_removes_the_hook(self):
        Session()
        self.assertIsNone(quorrel.trace_dispatch(sys._getframe(), "line", None))
        self.assertIsNone(sys.gettrace())

    def test_a_raising_callback_ends_tracing_like_a_failing_trace_function(self):
        def on_stop(session, kind, frame):
            raise KeyError("from the debugger")
        session = Session(on_stop=on_stop)
        self.assertRaises(KeyError, session.run, outer)
        self.assertIsNone(sys.gettrace())

    def test_a_callback_that_stops_tracing_ends_the_event(self):
        def on_stop(session, kind, frame):
            quorrel.stop_trace()
        session = Session(on_stop=on_stop)
        self.assertEqual(session.run(outer), 4)
        self.assertEqual(session.events, [("line", "outer", 1)])
        self.assertIsNone(sys.gettrace())

    def test_callback_sees_current_locals_and_its_edits_reach_the_frame(self):
        def target():
            value = 1
            value = value + 10
            return value

        def on_stop(session, kind, frame):
            if frame.f_code is target.__code__ and session.where(frame)[1] == 2:
                session.seen = frame.f_locals["value"]
                frame.f_locals["value"] = 100
            quorrel.step_into()
        session = Session(on_stop=on_stop)
        self.assertEqual(session.run(target), 110)
        self.assertEqual(session.seen, 1)

    def test_a_callback_keeping_its_argument_tuple_does_not_break_the_next_stop(self):
        kept = []

        class Keeper(Session):
            def _line(self, *args):
                kept.append(args)
                Session._line(self, *args)
        session = Keeper(on_stop=stepper(*["step_into"] * 10))
        session.run(outer)
        self.assertEqual(len(kept), 5)
        self.assertEqual(len(set(id(a[0]) for a in kept)), 2)


class IdleTest(SessionTest):
    def test_idle_callback_follows_the_event_count_and_the_clock(self):
        session = Session(idle_period=1)
        session.run(loop, 20)  # fewer than 101 events: no clock read
        self.assertNotIn(("idle",), session.events)
        session.run(loop, 400)  # the first clock read after init always calls
        calls = session.events.count(("idle",))
        self.assertTrue(1 <= calls <= 2, calls)

    def test_idle_period_zero_never_calls(self):
        session = Session(idle_period=1)
        quorrel.set_idle_period(0)
        session.run(loop, 400)
        self.assertNotIn(("idle",), session.events)
        self.assertRaises(TypeError, quorrel.set_idle_period, "1")


def raises_uncaught():
    raise ValueError("out")


def raises_caught():
    try:
        raise ValueError("in")
    except ValueError:
        return 1


class ExceptionBranchTest(SessionTest):
    def run_mode(self, mode, func):
        session = Session(exception_mode=mode)
        try:
            session.run(func)
        except ValueError:
            pass
        return session.stops("exception")

    def test_never_stop_mode_reports_only_what_leaves_the_bottom_frame(self):
        self.assertEqual(len(self.run_mode(0, raises_uncaught)), 1)
        self.assertEqual(self.run_mode(0, raises_caught), [])

    def test_always_stop_mode_reports_caught_exceptions(self):
        self.assertEqual(self.run_mode(1, raises_caught),
                         [("exception", "raises_caught", 2, "ValueError")])


if __name__ == "__main__":
    unittest.main()
