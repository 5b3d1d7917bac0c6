"""What a stop tells beyond its frame: call stops, the value a return stop's frame returns, and
the breakpoints behind a line stop."""
from __future__ import print_function

import gc
import sys
import threading
import weakref

import quorrel
from fixtures import bp_target
from support import Session, SessionTest
from test_breakpoints import FILE, LOOP, RETURN

LOOP_OFFSET = LOOP - bp_target.count_to.__code__.co_firstlineno


def square(x):
    y = x * x
    return y


def program():
    a = square(3)
    return a + 1


class MiniPdb(object):
    """Prints what pdb prints at its stops (--Call--, --Return-- with the value), from the
    core's callbacks, issuing the given commands in turn."""

    def __init__(self, *commands):
        self.out = []
        self.commands = list(commands)
        self.session = Session(on_stop=self.stop, call_stops=True)

    def stop(self, session, kind, frame):
        if kind == "call":
            self.out.append("--Call--")
        elif kind == "return":
            self.out.append("--Return--")
        entry = "> %s(%d)" % session.where(frame)
        if kind == "return":
            entry += "->" + repr(quorrel.get_return_value())
        self.out.append(entry)
        if kind != "line":
            self.hits = getattr(self, "hits", []) + [quorrel.get_hit_breaks()]
        getattr(quorrel, self.commands.pop(0) if self.commands else "continue_run")()


class CallStopTest(SessionTest):
    def test_pdb_transcripts(self):
        cases = [
            ("step into everything", ["step_into"] * 20, [
                "--Call--", "> program(0)", "> program(1)",
                "--Call--", "> square(0)", "> square(1)", "> square(2)",
                "--Return--", "> square(2)->9",
                "> program(2)", "--Return--", "> program(2)->10"]),
            ("next at --Call-- goes to the first line, return runs to --Return--",
             ["step_into", "step_into", "step_over", "step_out", "step_over"], [
                 "--Call--", "> program(0)", "> program(1)",
                 "--Call--", "> square(0)", "> square(1)",
                 "--Return--", "> square(2)->9", "> program(2)"]),
            ("return at --Call--", ["step_into", "step_into", "step_out"], [
                "--Call--", "> program(0)", "> program(1)",
                "--Call--", "> square(0)", "--Return--", "> square(2)->9"]),
            ("next steps over the call: no --Call--", ["step_into"] + ["step_over"] * 5, [
                "--Call--", "> program(0)", "> program(1)", "> program(2)",
                "--Return--", "> program(2)->10"]),
            ("continue: no call stops", ["continue_run"], ["--Call--", "> program(0)"]),
        ]
        for name, commands, transcript in cases:
            pdb = MiniPdb(*commands)
            self.assertEqual(pdb.session.run(program), 10, name)
            self.assertEqual(pdb.out, transcript, name)
            self.assertEqual(pdb.hits, [[]] * len(pdb.hits), name)
            quorrel.destroy()

    def test_none_switches_call_stops_off(self):
        plain = Session(on_stop=lambda s, kind, frame: quorrel.step_into())
        plain.run(program)
        quorrel.destroy()
        switched = Session(on_stop=lambda s, kind, frame: quorrel.step_into(), call_stops=True)
        self.assertIsNone(quorrel.set_call_cb(None))
        switched.run(program)
        self.assertEqual(switched.events, plain.events)
        self.assertNotIn("call", [e[0] for e in plain.events])

    def test_a_call_stop_sees_the_arguments_and_its_edits_reach_the_frame(self):
        def on_stop(session, kind, frame):
            if kind == "call" and frame.f_code is square.__code__:
                session.seen = (dict(frame.f_locals), session.reports[-1])
                frame.f_locals["x"] = 5
            quorrel.step_into()
        session = Session(on_stop=on_stop, call_stops=True)
        self.assertEqual(session.run(program), 26)
        self.assertEqual(session.seen, ({"x": 3}, ([], [])))

    def test_a_raising_call_callback_ends_tracing_like_a_failing_trace_function(self):
        def on_stop(session, kind, frame):
            if kind == "call" and frame.f_code is square.__code__:
                raise KeyError("from the debugger")
            quorrel.step_into()
        session = Session(on_stop=on_stop, call_stops=True)
        self.assertRaises(KeyError, session.run, program)
        self.assertIsNone(sys.gettrace())
        self.assertEqual(session.stops()[-1], ("call", "square", 0))

    def test_bad_callbacks_are_type_errors(self):
        Session()
        for args in ((), (1,), ("x",), (len, len)):
            self.assertRaises(TypeError, quorrel.set_call_cb, *args)


class Token(object):
    pass


def make_token():
    return Token()


def drop_token():
    make_token()
    return 0


def raising():
    raise ValueError("leaving")


def leave_by_exception():
    try:
        raising()
    except ValueError:
        return 1


def letters():
    yield "a"
    yield "b"


def consume():
    return list(letters())


def guarded():
    try:
        yield "a"
    finally:
        pass


def close_early():
    iterator = guarded()
    next(iterator)
    iterator.close()
    return 2


class ReturnValueTest(SessionTest):
    def returns(self, func):
        """The (function, value) of every return stop while stepping into func."""
        seen = []

        def on_stop(session, kind, frame):
            if kind == "return":
                seen.append((frame.f_code.co_name, quorrel.get_return_value()))
            quorrel.step_into()
        session = Session(on_stop=on_stop)
        session.run(func)
        return seen

    def test_values_by_how_the_frame_leaves(self):
        cases = [
            ("by exception", leave_by_exception, [("raising", None),
                                                  ("leave_by_exception", 1)]),
            ("a generator's yields, then its end", consume, [
                ("letters", "a"), ("letters", "b"), ("letters", None), ("consume", ["a", "b"])]),
            ("a generator closed while paused in a try", close_early, [
                ("guarded", "a"), ("guarded", None), ("close_early", 2)]),
        ]
        for name, func, expected in cases:
            self.assertEqual(self.returns(func), expected, name)
            quorrel.destroy()

    def test_the_value_is_the_object_returned_and_is_let_go_after_the_stop(self):
        refs = []

        def on_stop(session, kind, frame):
            if kind == "return" and frame.f_code is make_token.__code__:
                value = quorrel.get_return_value()
                self.assertIs(type(value), Token)
                refs.append(weakref.ref(value))
                del value
            quorrel.step_into()
        session = Session(on_stop=on_stop)
        session.run(drop_token)
        session.frames = None
        gc.collect()
        self.assertEqual(len(refs), 1)
        self.assertIsNone(refs[0]())


class HitBreaksTest(SessionTest):
    def hits_per_stop(self, breaks, passes, **settings):
        seen = []

        def on_stop(session, kind, frame):
            seen.append((kind, session.where(frame)[1], quorrel.get_hit_breaks()))
            quorrel.continue_run()
        session = Session(on_stop=on_stop, **settings)
        ids = [quorrel.set_break(FILE, LOOP, *b) for b in breaks]
        quorrel.continue_run()
        session.run(bp_target.count_to, passes)
        return ids, seen

    def test_the_breakpoints_that_made_the_line_stop_in_id_order(self):
        # (name, breakpoints as (enabled, temporary, cond, ignore), passes, expected hits per
        # stop as indexes into the breakpoints set)
        cases = [
            ("two on one line", [(1, 0, None, 0), (1, 0, None, 0)], 2, [[0, 1], [0, 1]]),
            ("a condition false for one", [(1, 0, "i == 1", 0), (1, 0, None, 0)], 2,
             [[1], [0, 1]]),
            ("a temporary hits once", [(1, 1, None, 0), (1, 0, None, 0)], 2, [[0, 1], [1]]),
            ("an ignored hit is no hit", [(1, 0, None, 1), (1, 0, None, 0)], 2,
             [[1], [0, 1]]),
            ("a raising condition stops", [(1, 0, None, 0), (1, 0, "no_such_name", 0)], 1,
             [[0, 1]]),
            ("a disabled one", [(0, 0, None, 0), (1, 1, None, 0)], 2, [[1]]),
        ]
        # Running freely with no idle callback takes the hook's fast path; an idle period
        # sends every line through the decision layer.
        for idle_period in (0, 1000):
            for name, breaks, passes, expected in cases:
                ids, seen = self.hits_per_stop(breaks, passes, idle_period=idle_period)
                self.assertEqual([s for s in seen if s[0] == "line"],
                                 [("line", LOOP_OFFSET, [ids[i] for i in hits])
                                  for hits in expected],
                                 (name, idle_period))
                quorrel.destroy()

    def test_stops_not_caused_by_breakpoints_have_none(self):
        seen = []

        def on_stop(session, kind, frame):
            seen.append((kind, quorrel.get_hit_breaks()))
            quorrel.step_into()
        session = Session(on_stop=on_stop, exception_mode=1, call_stops=True)
        quorrel.set_break(FILE, LOOP, 1, 0, None, 0)
        session.run(bp_target.count_to, 1)  # a stepping stop at the breakpoint's line too
        try:
            session.run(bp_target.raise_here)
        except KeyError:
            pass
        self.assertEqual(set(kind for kind, hits in seen),
                         set(["call", "line", "return", "exception"]))
        self.assertEqual([hits for kind, hits in seen], [[]] * len(seen))

    def test_the_list_is_the_callers(self):
        seen = []

        def on_stop(session, kind, frame):
            hits = quorrel.get_hit_breaks()
            hits.append(99)
            seen.append(quorrel.get_hit_breaks())
        session = Session(on_stop=on_stop)
        ident = quorrel.set_break(FILE, LOOP, 1, 0, None, 0)
        quorrel.continue_run()
        session.run(bp_target.count_to, 1)
        self.assertEqual(seen, [[ident]])


class OutsideAStopTest(SessionTest):
    def test_errors_outside_a_stop_and_for_the_wrong_stop(self):
        def outcome(func):
            try:
                return func()
            except RuntimeError:
                return RuntimeError
        seen = {}

        def record(kind):
            seen.setdefault(kind, (outcome(quorrel.get_return_value),
                                   outcome(quorrel.get_hit_breaks)))
        command = [quorrel.step_into]

        def on_stop(session, kind, frame):
            record(kind)
            command[0]()

        def program_asks():
            # Traced, but no stop is being reported. No calls: they would stop too.
            asked = []
            for func in (quorrel.get_return_value, quorrel.get_hit_breaks):
                try:
                    asked.append(func())
                except RuntimeError:
                    asked.append(RuntimeError)
            seen.setdefault("program", tuple(asked))
            for _ in range(100):  # events enough for the idle check
                pass
            return leave_by_exception()
        session = Session(on_stop=on_stop, exception_mode=1, call_stops=True, idle_period=1,
                          idle_cb=lambda: record("idle"), quit_cb=lambda: record("quit"))
        record("not tracing")
        session.run(program_asks)
        command[0] = quorrel.continue_run  # the bottom frame's return now quits
        session.run(program_asks)
        record("after")
        self.assertEqual(seen, {
            "not tracing": (RuntimeError, RuntimeError),
            "program": (RuntimeError, RuntimeError),
            "idle": (RuntimeError, RuntimeError),
            "quit": (RuntimeError, RuntimeError),
            "call": (RuntimeError, []),
            "line": (RuntimeError, []),
            "exception": (RuntimeError, []),
            "return": (None, []),  # the first return stop: leaving by the exception
            "after": (RuntimeError, RuntimeError),
        })
        self.assertRaises(TypeError, quorrel.get_return_value, 1)
        self.assertRaises(TypeError, quorrel.get_hit_breaks, None)


class ThreadsTest(SessionTest):
    def test_threads_paused_at_once_each_see_their_own_stop(self):
        # The main thread's stop begins first and ends first, while the worker's goes on.
        main_in_stop, worker_in_stop, main_done = [threading.Event() for _ in range(3)]
        seen = {}

        def on_stop(session, kind, frame):
            mine = threading.current_thread().name
            before = quorrel.get_hit_breaks()
            if mine == "worker":
                worker_in_stop.set()
                main_done.wait(10)
            else:
                main_in_stop.set()
                worker_in_stop.wait(10)
            seen[mine] = (before, quorrel.get_hit_breaks())

        def worker():
            main_in_stop.wait(10)
            bp_target.count_to(2)

        def main_program():
            thread = threading.Thread(target=worker, name="worker")
            # The worker reads the hook only after start() returned.
            threading.settrace(quorrel.trace_dispatch)
            try:
                thread.start()
                bp_target.count_to(1)
                main_done.set()
                thread.join(10)
            finally:
                threading.settrace(None)
        session = Session(on_stop=on_stop)
        in_main = quorrel.set_break(FILE, LOOP, 1, 0, "n == 1", 0)
        in_worker = quorrel.set_break(FILE, RETURN, 1, 0, "n == 2", 0)
        quorrel.continue_run()
        session.run(main_program)
        self.assertEqual(seen, {"MainThread": ([in_main], [in_main]),
                                "worker": ([in_worker], [in_worker])})
