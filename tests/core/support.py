"""Shared helpers for the core's Python suite: a recording debugger session."""
from __future__ import print_function

import os
import sys
import unittest

import quorrel

try:
    import builtins
except ImportError:  # 2.x
    import __builtin__ as builtins

FULL_STACK_LIMIT = 0xffffff
PY3 = sys.version_info[0] >= 3

# The trace engine the whole suite runs under (ctest runs it once per engine the interpreter
# has). The choice outlives init and destroy, so setting it once here covers every test.
ENGINE = os.environ.get("QUORREL_ENGINE", "settrace")
if ENGINE != "settrace":
    quorrel.set_trace_engine(ENGINE)
MONITORING = ENGINE == "monitoring"


def settrace_only(reason):
    """Skips a test that checks what only the settrace engine shows (its trace function in
    sys.gettrace() and in frames' f_trace, or its interplay with other trace functions)."""
    return unittest.skipIf(MONITORING, "the monitoring engine " + reason)
HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(HERE, "fixtures")


def stack_depth():
    """Number of frames on the caller's stack, the caller included."""
    depth, frame = 0, sys._getframe(1)
    while frame is not None:
        depth, frame = depth + 1, frame.f_back
    return depth


def noop(*args):
    return None


class Session(object):
    """A debugger session driving the core and recording every callback.

    on_stop(session, kind, frame) runs at every stop and issues the next stepping command;
    by default the program continues. events holds (kind, function, line relative to the
    function's first line) for stops, and ("quit",) / ("idle",) entries. call_stops asks for
    call stops (kind "call").
    """

    def __init__(self, idle_period=0, optimize_frames=0, optimize_without_breaks=0,
                 use_import_hook=0, exception_mode=0, resolve_break_files=0,
                 on_stop=None, import_cb=None, idle_cb=None, quit_cb=None, call_stops=False):
        self.events = []
        self.reports = []
        self.frames = []
        self.on_stop = on_stop or (lambda session, kind, frame: quorrel.continue_run())
        self.extra_idle = idle_cb
        self.extra_quit = quit_cb
        quorrel.init(idle_period, optimize_frames, optimize_without_breaks, use_import_hook,
                     exception_mode, resolve_break_files, self._idle, self._line,
                     self._return, self._exception, self._quit, import_cb,
                     builtins.__import__)
        if call_stops:
            quorrel.set_call_cb(self._call)

    @staticmethod
    def where(frame):
        code = frame.f_code
        return (code.co_name, frame.f_lineno - code.co_firstlineno)

    def _stop(self, kind, frame, report, extra=None):
        entry = (kind,) + self.where(frame)
        if extra is not None:
            entry += (extra,)
        self.events.append(entry)
        self.reports.append(report)
        self.frames.append(frame)
        self.on_stop(self, kind, frame)

    def _line(self, frame, report):
        self._stop("line", frame, report)

    def _return(self, frame, report):
        self._stop("return", frame, report)

    def _call(self, frame, report):
        self._stop("call", frame, report)

    def _exception(self, frame, arg, report):
        self._stop("exception", frame, report, arg[0].__name__)

    def _idle(self):
        self.events.append(("idle",))
        if self.extra_idle:
            self.extra_idle()

    def _quit(self):
        self.events.append(("quit",))
        if self.extra_quit:
            self.extra_quit()

    def stops(self, kind=None):
        return [e for e in self.events if e[0] not in ("quit", "idle")
                and (kind is None or e[0] == kind)]

    def run(self, func, *args):
        """Calls func(*args) with tracing started just before, so func's frame is the bottom
        frame; stops tracing afterwards and returns func's result."""
        quorrel.start_trace(stack_depth() + 1, FULL_STACK_LIMIT)
        try:
            return func(*args)
        finally:
            quorrel.stop_trace()

    def close(self):
        quorrel.destroy()


class SessionTest(unittest.TestCase):
    """Base class: every test leaves the tracer destroyed and the trace hook removed."""

    def tearDown(self):
        try:
            quorrel.stop_trace()
            quorrel.destroy()
        except RuntimeError:
            pass  # init never succeeded in this test
        sys.settrace(None)
