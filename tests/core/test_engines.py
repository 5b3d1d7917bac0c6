"""The trace engines: choosing one, and the same stops under each.

The differential runs generated programs under every engine the interpreter has, with the
same seeded stepping commands, breakpoints and exception modes, and compares what the
debugger saw: every stop (kind, function, line, exception), its change report and the
breakpoint listing afterwards.
"""
from __future__ import print_function

import os
import random
import shutil
import sys
import tempfile
import threading
import unittest

import quorrel
import program_gen
from support import ENGINE, MONITORING, FULL_STACK_LIMIT, Session, SessionTest

HAS_MONITORING = hasattr(sys, "monitoring")
NO_MONITORING = "sys.monitoring is new in Python 3.12"


class EngineChoiceTest(SessionTest):
    def tearDown(self):
        SessionTest.tearDown(self)
        quorrel.set_trace_engine(ENGINE)

    def test_default_and_names(self):
        self.assertEqual(quorrel.get_trace_engine(), ENGINE)
        self.assertEqual(quorrel.set_trace_engine("settrace"), ENGINE)
        self.assertEqual(quorrel.get_trace_engine(), "settrace")
        for bad, error in [("", ValueError), ("Settrace", ValueError), (None, TypeError),
                           (1, TypeError)]:
            self.assertRaises(error, quorrel.set_trace_engine, bad)
        self.assertRaises(TypeError, quorrel.get_trace_engine, 1)
        self.assertEqual(quorrel.get_trace_engine(), "settrace")

    @unittest.skipIf(HAS_MONITORING, "the interpreter has sys.monitoring")
    def test_monitoring_needs_the_interpreter_support(self):
        with self.assertRaises(ValueError) as caught:
            quorrel.set_trace_engine("monitoring")
        self.assertIn("3.12", str(caught.exception))
        self.assertEqual(quorrel.get_trace_engine(), "settrace")

    @unittest.skipUnless(HAS_MONITORING, NO_MONITORING)
    def test_switching_only_while_tracing_is_off(self):
        quorrel.set_trace_engine("settrace")
        Session()
        quorrel.continue_run()
        quorrel.start_trace(0, FULL_STACK_LIMIT)
        try:
            self.assertRaises(RuntimeError, quorrel.set_trace_engine, "monitoring")
            self.assertEqual(quorrel.get_trace_engine(), "settrace")
        finally:
            quorrel.stop_trace()
        self.assertEqual(quorrel.set_trace_engine("monitoring"), "settrace")
        self.assertEqual(sys.monitoring.get_tool(sys.monitoring.DEBUGGER_ID), "quorrel")
        quorrel.start_trace(0, FULL_STACK_LIMIT)
        try:
            self.assertRaises(RuntimeError, quorrel.set_trace_engine, "settrace")
        finally:
            quorrel.stop_trace()
        self.assertEqual(quorrel.set_trace_engine("settrace"), "monitoring")
        self.assertIsNone(sys.monitoring.get_tool(sys.monitoring.DEBUGGER_ID))

    @unittest.skipUnless(HAS_MONITORING, NO_MONITORING)
    def test_a_taken_tool_id_is_an_error(self):
        quorrel.set_trace_engine("settrace")
        tool = sys.monitoring.DEBUGGER_ID
        sys.monitoring.use_tool_id(tool, "someone else")
        try:
            with self.assertRaises(RuntimeError) as caught:
                quorrel.set_trace_engine("monitoring")
            self.assertIn("someone else", str(caught.exception))
            self.assertEqual(quorrel.get_trace_engine(), "settrace")
        finally:
            sys.monitoring.free_tool_id(tool)
        # Taken after the engine was chosen: starting says so.
        quorrel.set_trace_engine("monitoring")
        sys.monitoring.free_tool_id(tool)
        sys.monitoring.use_tool_id(tool, "someone else")
        try:
            Session()
            self.assertRaises(RuntimeError, quorrel.start_trace, 0, FULL_STACK_LIMIT)
            self.assertEqual(quorrel.get_tracing(), 0)
        finally:
            sys.monitoring.free_tool_id(tool)

    @unittest.skipUnless(HAS_MONITORING, NO_MONITORING)
    def test_monitoring_leaves_the_trace_function_alone(self):
        quorrel.set_trace_engine("monitoring")

        def foreign(frame, event, arg):
            return foreign
        seen = []

        def on_stop(session, kind, frame):
            seen.append((sys.gettrace(), frame.f_trace))
            quorrel.step_over()
        session = Session(on_stop=on_stop)

        def program():
            sys._getframe().f_trace = foreign
            x = 1
            return x
        quorrel.step_into()
        session.run(program)
        self.assertEqual(session.stops(), [("line", "program", 1), ("line", "program", 2),
                                           ("line", "program", 3), ("return", "program", 3)])
        self.assertEqual(seen[0], (None, None))
        self.assertEqual(seen[1:], [(None, foreign)] * 3)


# Control-flow programs: loops (one-line ones too), calls, recursion, generators, caught
# exceptions, comprehensions; entry function f0(n).
FLOW_PRELUDE = '''\
def gen(n):
    for k in range(n):
        yield k * 2
    return n


def boom(n):
    if n % 3 == 0:
        raise ValueError(n)
    return n
'''


class FlowGenerator(object):
    def __init__(self, seed, functions=4):
        self.rng = random.Random(seed)
        self.functions = functions
        self.lines = []

    def emit(self, indent, text):
        self.lines.append("    " * indent + text)

    def statement(self, indent, index, depth):
        later = ["f%d" % j for j in range(index + 1, self.functions)]
        choices = ["one_line_for", "one_line_while", "loop", "gen_for", "gen_sum", "caught",
                   "comprehension", "assign"]
        if later:
            choices += ["call"] * 3
        kind = self.rng.choice(choices)
        r = self.rng.randint(1, 3)
        callee = self.rng.choice(later) if later else "boom"
        if kind == "one_line_for":
            self.emit(indent, "for k in range(%d): total += k" % r)
        elif kind == "one_line_while":
            self.emit(indent, "m = %d" % r)
            self.emit(indent, "while m > 0: m -= 1")
        elif kind == "loop":
            self.emit(indent, "for k in range(%d):" % r)
            self.emit(indent + 1, "total += k")
            if depth < 2:
                self.statement(indent + 1, index, depth + 1)
        elif kind == "gen_for":
            self.emit(indent, "for v in gen(%d):" % r)
            self.emit(indent + 1, "total += v")
        elif kind == "gen_sum":
            self.emit(indent, "total += sum(gen(%d))" % r)
        elif kind == "caught":
            self.emit(indent, "try:")
            self.emit(indent + 1, "total += boom(n + %d)" % r)
            self.emit(indent, "except ValueError:")
            self.emit(indent + 1, "total -= 1")
        elif kind == "comprehension":
            self.emit(indent, "total += len([k for k in range(%d) if k != n])" % r)
        elif kind == "assign":
            self.emit(indent, "total = total * 3 + n")
        else:
            self.emit(indent, "total += %s(n)" % callee)

    def function(self, index):
        self.emit(0, "")
        self.emit(0, "")
        self.emit(0, "def f%d(n):" % index)
        self.emit(1, "total = 0")
        for _ in range(self.rng.randint(2, 4)):
            self.statement(1, index, 0)
        if index and self.rng.random() < 0.3:
            self.emit(1, "if n > 0:")
            self.emit(2, "total += f%d(n - 1)" % index)  # recursion
        self.emit(1, "return total")

    def program(self):
        for index in range(self.functions):
            self.function(index)
        return FLOW_PRELUDE + "\n".join(self.lines) + "\n"


COMMANDS = ["step_into"] * 4 + ["step_over"] * 4 + ["step_out"] * 2 + ["continue_run"] * 2 + \
    ["stop"]
CONDITIONS = [None, None, "total > 2", "n % 2 == 0", "undefined_name", "k == 1"]
MAX_STOPS = 150


def plain_value(value):
    """A return value as the log compares it: objects by type alone (their repr may hold an
    address)."""
    if value is None or isinstance(value, (int, float, str, list, tuple)):
        return value
    return type(value).__name__


class Recorder(Session):
    """Issues seeded random commands at every stop and records everything seen, with what the
    stop tells about itself (return value, breakpoints behind it). Odd seeds ask for call
    stops."""

    def __init__(self, seed, **settings):
        self.rng = random.Random(seed)
        self.log = []
        Session.__init__(self, on_stop=self.command, call_stops=seed % 2 == 1, **settings)

    def command(self, session, kind, frame):
        told = [quorrel.get_hit_breaks()]
        if kind == "return":
            told.append(plain_value(quorrel.get_return_value()))
        self.log.append(self.events[-1] + (self.reports[-1], told))
        if len(self.log) >= MAX_STOPS:
            quorrel.clear_all_breaks()
            quorrel.set_exception_mode(0)
            quorrel.continue_run()
            return
        getattr(quorrel, self.rng.choice(COMMANDS))()


def run_under(engine, source, path, seed, entry_arg):
    quorrel.set_trace_engine(engine)
    rng = random.Random(seed * 7 + 1)
    line_count = source.count("\n")
    recorder = Recorder(seed, exception_mode=rng.choice([0, 0, 1, 2]))
    for _ in range(rng.randint(0, 4)):
        quorrel.set_break(path, rng.randint(1, line_count), rng.choice([1, 1, 1, 0]),
                          rng.choice([0, 0, 1]), rng.choice(CONDITIONS), rng.choice([0, 0, 1, 3]))
    if rng.random() < 0.5:
        quorrel.step_into()
    else:
        quorrel.continue_run()
    namespace = {"__name__": "generated"}
    exec(compile(source, path, "exec"), namespace)
    try:
        result = recorder.run(namespace["f0"], *entry_arg)
    except Exception as exc:
        result = repr(exc)
    breaks = sorted(quorrel.get_file_breaks(path))
    quorrel.destroy()
    return recorder.log, recorder.events, result, breaks


@unittest.skipUnless(HAS_MONITORING, NO_MONITORING)
@unittest.skipIf(MONITORING, "compares both engines itself: runs in the settrace run only")
class EngineDifferentialTest(SessionTest):
    def setUp(self):
        self.directory = tempfile.mkdtemp()

    def tearDown(self):
        SessionTest.tearDown(self)
        quorrel.set_trace_engine(ENGINE)
        shutil.rmtree(self.directory)

    def compare(self, source, seed, entry_arg):
        path = os.path.join(self.directory, "program_%d.py" % seed)
        with open(path, "w") as out:
            out.write(source)
        runs = [run_under(engine, source, path, seed, entry_arg)
                for engine in ("settrace", "monitoring")]
        if runs[0] != runs[1]:
            for a, b in zip(runs[0][1], runs[1][1]):
                if a != b:
                    break
            self.fail("seed %d: engines differ, first at settrace %r / monitoring %r\n%s" %
                      (seed, a, b, source))
        return runs[0]

    def test_flow_programs_stop_alike(self):
        stops = 0
        for seed in range(120):
            log = self.compare(FlowGenerator(seed).program(), seed, (2,))[0]
            stops += len(log)
        self.assertGreater(stops, 1000)  # the commands reached deep enough to mean something

    def test_exception_programs_stop_alike(self):
        for seed in range(120):
            self.compare(program_gen.generate(seed).source, 1000 + seed, ())


if __name__ == "__main__":
    unittest.main()
