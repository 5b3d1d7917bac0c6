"""The console debugger: the running interpreter's own pdb.Pdb with the quorrel core as its
tracer.

pdb keeps everything it shows and decides (its commands, its breakpoint objects, its stepping
fields stopframe/returnframe/stoplineno); the core replaces sys.settrace. Before the program
resumes, pdb's stepping fields are turned into the core's nearest stepping command and pdb's
breakpoints are mirrored into the core, so that while the program runs freely every line is
decided in C (a false condition never reaches Python). At a stop the core calls back and
pdb's own dispatch_* methods decide, exactly as under sys.settrace; where the core's command is
only an approximation (a `next` in a frame other than the paused one, breakpoints in code that
has no file), the core is asked to stop at every event and pdb's own test filters.
"""
from __future__ import absolute_import, print_function

import linecache
import os
import sys
import threading

import bdb
import pdb

import quorrel

try:
    import builtins
except ImportError:  # 2.x
    import __builtin__ as builtins

_BasePdb = pdb.Pdb
BdbQuit = bdb.BdbQuit

EXC_NEVER, EXC_ALWAYS, EXC_UNHANDLED = 0, 1, 2
CATCH_MODES = {"never": EXC_NEVER, "always": EXC_ALWAYS, "unhandled": EXC_UNHANDLED}
FULL_STACK_LIMIT = 0xffffff

# 3.13's set_trace stops on the breakpoint() line itself (its next opcode); earlier ones at the
# next line event.
SET_TRACE_STOPS_AT_ONCE = sys.version_info >= (3, 13)
GENERATOR_FLAGS = 0x20 | 0x80 | 0x200  # generator, coroutine, async generator
_OWN_MODULES = ("quorreldb", "quorreldb.console")


def _has(name):
    return hasattr(quorrel, name)


def _frame_depth(frame):
    depth = 0
    while frame is not None:
        depth += 1
        frame = frame.f_back
    return depth


def _sync_line_numbers(frame):
    # Up to 3.10 a frame with a trace function reports its stored line number, which is only
    # brought up to date by line events or by setting f_trace from Python; the core sets it in
    # C, so the frames that had none would show their def line in a backtrace.
    while frame is not None:
        frame.f_trace = frame.f_trace
        frame = frame.f_back


def _is_own_frame(frame):
    return frame.f_globals.get("__name__") in _OWN_MODULES


_first_line_cache = {}


def _first_executable_line(filename, funcname, def_line):
    """The line of the first line event of the function `funcname` defined at def_line (or whose
    first executable line is def_line), from the file's source; def_line when not found."""
    try:
        stamp = os.stat(filename).st_mtime
    except OSError:
        stamp = None
    key = (filename, funcname, def_line, stamp)
    if key not in _first_line_cache:
        _first_line_cache[key] = _find_first_executable_line(filename, funcname, def_line)
    return _first_line_cache[key]


def _find_first_executable_line(filename, funcname, def_line):
    source = "".join(linecache.getlines(filename))
    if not source:
        return def_line
    try:
        top = compile(source, filename, "exec")
    except Exception:
        return def_line
    todo = [top]
    while todo:
        code = todo.pop()
        for const in code.co_consts:
            if hasattr(const, "co_code"):
                todo.append(const)
        if code.co_name != funcname:
            continue
        first = _code_first_line(code)
        if def_line in (code.co_firstlineno, first):
            return first
    return def_line


def _code_first_line(code):
    import dis
    if sys.version_info >= (3, 11):
        previous = None
        for instr in dis.get_instructions(code):
            if previous is not None and previous.opname == "RESUME":
                return instr.positions.lineno or code.co_firstlineno
            previous = instr
        return code.co_firstlineno
    for _offset, line in dis.findlinestarts(code):
        return line
    return code.co_firstlineno


class _Session(object):
    """The one core of the process and the debugger instance that drives it now."""
    initialised = False
    owner = None
    lock = threading.RLock()
    engine = None


def _default_engine():
    env = os.environ.get("QUORRELDB_ENGINE")
    if env:
        return env
    if _has("set_trace_engine") and sys.version_info >= (3, 12):
        return "monitoring"
    return "settrace"


def set_engine(name):
    """Choose the core's trace engine ("settrace", or "monitoring" on 3.12+) for the next run."""
    if name not in ("settrace", "monitoring"):
        raise ValueError("unknown engine %r (settrace or monitoring)" % (name,))
    if name == "monitoring" and not _has("set_trace_engine"):
        raise ValueError("this build of the core has only the settrace engine")
    _Session.engine = name


def _ensure_core():
    if _Session.initialised:
        return
    quorrel.init(0, 0, 0, 0, EXC_NEVER, 0, _on_idle, _on_line, _on_return, _on_exception,
                 _on_quit, None, builtins.__import__)
    if _has("set_stop_once"):
        # `catch` stops once per exception, where it is raised (or first predicted unhandled),
        # not again in each frame it unwinds through.
        quorrel.set_stop_once(1)
    _Session.initialised = True


def _apply_engine():
    engine = _Session.engine or _default_engine()
    if _has("set_trace_engine"):
        try:
            quorrel.set_trace_engine(engine)
        except (ValueError, RuntimeError):
            pass


# Core callbacks: module functions that forward to the debugger that owns the core.

def _on_idle():
    pass


def _on_quit():
    pass


def _on_line(frame, report):
    owner = _Session.owner
    if owner is not None:
        owner._core_stop("line", frame, None, report)


def _on_return(frame, report):
    owner = _Session.owner
    if owner is not None:
        owner._core_stop("return", frame, None, report)


def _on_exception(frame, exc_info, report):
    owner = _Session.owner
    if owner is not None:
        owner._core_stop("exception", frame, exc_info, report)


def _on_call(frame, report):
    owner = _Session.owner
    if owner is not None:
        owner._core_stop("call", frame, None, report)


class _Mirror(object):
    """One pdb breakpoint as the core holds it."""
    __slots__ = ("key", "core_id", "seen_hits")

    def __init__(self, key, core_id):
        self.key = key
        self.core_id = core_id
        self.seen_hits = 0


class Pdb(_BasePdb):
    """pdb.Pdb whose tracing is the quorrel core."""

    # What each pdb breakpoint is in the core, shared like bdb's own breakpoint store.
    _mirrors = {}          # bdb.Breakpoint -> _Mirror
    _by_core_id = {}       # core id -> bdb.Breakpoint
    _slow_breaks = False   # some breakpoint lies in code without a file: pdb's own check decides

    def __init__(self, *args, **kwargs):
        _BasePdb.__init__(self, *args, **kwargs)
        self.catch_mode = EXC_NEVER
        self._armed = ("cont", None)
        self._core_checked = False
        self._caught = None
        self._tracing = False
        self._step_thread = None
        self._fired = ()
        self._nested = False

    # ---- running a program --------------------------------------------------------------

    def _start(self, frame=None):
        """Start the core: over the stack up to and including frame, or (None) from the next
        call on, which becomes the bottom frame."""
        _ensure_core()
        if _Session.owner is not self and quorrel.get_tracing():
            quorrel.stop_trace()
        _Session.owner = self
        if not quorrel.get_tracing():
            _apply_engine()
        quorrel.set_exception_mode(self.catch_mode)
        self._reconcile()
        self._tracing = True
        self._step_thread = threading.current_thread()
        quorrel.set_call_cb(_on_call)
        if _has("set_trace_threads"):
            quorrel.set_trace_threads(1)
        else:
            # Threads started from now on run the core through the interpreter's trampoline.
            threading.settrace(quorrel.trace_dispatch)
        self._arm(None, reconcile=False)
        if frame is None:
            quorrel.start_trace(FULL_STACK_LIMIT - 1, FULL_STACK_LIMIT)
        else:
            _sync_line_numbers(frame)
            quorrel.start_trace(0, _frame_depth(frame))

    def _stop(self):
        if not self._tracing:
            return
        self._tracing = False
        # The core goes first: any Python code run while it traces would be debugged.
        if _Session.owner is self:
            if quorrel.get_tracing():
                quorrel.stop_trace()
            else:
                sys.settrace(None)
        if not _has("set_trace_threads"):
            threading.settrace(None)
        if _Session.owner is self:
            quorrel.set_call_cb(None)
            # The finished run's frames (bdb's botframe and the rest) go with their debugger.
            _Session.owner = None
        self._caught = None
        self._armed = ("cont", None)

    def run(self, cmd, globals=None, locals=None):
        if globals is None:
            import __main__
            globals = __main__.__dict__
        if locals is None:
            locals = globals
        self.reset()
        if isinstance(cmd, str):
            cmd = compile(cmd, "<string>", "exec")
        self._start()
        try:
            exec(cmd, globals, locals)
        except BdbQuit:
            pass
        finally:
            self.quitting = True
            self._stop()

    def runeval(self, expr, globals=None, locals=None):
        if globals is None:
            import __main__
            globals = __main__.__dict__
        if locals is None:
            locals = globals
        self.reset()
        self._start()
        try:
            return eval(expr, globals, locals)
        except BdbQuit:
            pass
        finally:
            self.quitting = True
            self._stop()

    def runcall(self, func, *args, **kwds):
        self.reset()
        self._start()
        res = None
        try:
            res = func(*args, **kwds)
        except BdbQuit:
            pass
        finally:
            self.quitting = True
            self._stop()
        return res

    def set_trace(self, frame=None):
        if frame is None:
            frame = sys._getframe().f_back
        if self._tracing and _Session.owner is self and quorrel.get_tracing():
            # Already debugging (Ctrl-C, or a second breakpoint()): just stop soon.
            self.set_step()
            self._arm(None)
            return
        self.reset()
        bottom = frame
        while bottom.f_back is not None:
            bottom = bottom.f_back
        self.botframe = bottom
        if SET_TRACE_STOPS_AT_ONCE:
            self._set_stopinfo(None, None)
            with _Session.lock:
                self.user_line(frame)
            if self.quitting:
                return
            self._start(frame)
            self._arm(frame, reconcile=False)
            return
        self.set_step()
        self._start(frame)

    def set_quit(self):
        # As bdb, but the core stays: BdbQuit leaves through its callback, and whoever started
        # the run stops it.
        self.stopframe = self.botframe
        self.returnframe = None
        self.quitting = True

    def set_continue(self):
        # bdb leaves tracing when no breakpoint is left; the core's free run costs next to
        # nothing, and it still has to see exceptions for `catch`.
        self._set_stopinfo(self.botframe, None, -1)

    def _set_trace_opcodes(self, trace_opcodes):
        # Instruction stepping is not offered; the core never asks for opcode events.
        self.trace_opcodes = False

    def _set_caller_tracefunc(self, *args):
        # The core traces every frame of the debugged stack already.
        pass

    def do_debug(self, arg):
        # The recursive debugger runs on the interpreter's own tracing; ours resumes after it.
        # Under the monitoring engine the core keeps hearing events while the recursive
        # debugger runs; its stops are passed by until it is done.
        saved = sys.gettrace()
        pdb.Pdb = _BasePdb
        self._nested = True
        try:
            _BasePdb.do_debug(self, arg)
        finally:
            self._nested = False
            pdb.Pdb = _patched_class[0] or _BasePdb
            sys.settrace(saved)

    do_debug.__doc__ = _BasePdb.do_debug.__doc__

    def do_catch(self, arg):
        """catch [never | always | unhandled]
        Without argument, show when the program stops on exceptions.
        never: only when stepping, as pdb does (the default); always: at
        every exception where it is raised; unhandled: where an exception
        is raised that no handler in the program will catch, before the
        stack unwinds. Each exception stops once."""
        arg = arg.strip()
        if not arg:
            names = dict((v, k) for k, v in CATCH_MODES.items())
            self.message("catch %s" % names[self.catch_mode])
            return
        if arg not in CATCH_MODES:
            self.error("catch takes never, always or unhandled, not %r" % arg)
            return
        self.catch_mode = CATCH_MODES[arg]
        if _Session.initialised and _Session.owner is self:
            quorrel.set_exception_mode(self.catch_mode)
        self.message("catch %s" % arg)

    if sys.version_info[0] < 3:
        def message(self, msg):
            print(msg, file=self.stdout)

        def error(self, msg):
            print("***", msg, file=self.stdout)

    # ---- the core's stops ---------------------------------------------------------------

    core_stops = 0  # stops the core reported, over all instances (the test_pdb runner shows it)

    def _core_stop(self, kind, frame, exc_info, report):
        Pdb.core_stops += 1
        if self._nested or _is_own_frame(frame):
            return  # our own code after tracing started: the core's command stays
        with _Session.lock:
            fired = self._take_report(report)
            self._pull_hits()
            if threading.current_thread() is not self._step_thread:
                # Stepping belongs to the thread the user is stepping in; another thread stops
                # at its breakpoints and, under `catch`, its exceptions, and then becomes it.
                if not self._other_thread_stop(kind, frame, exc_info, fired):
                    return
            elif kind == "line":
                self._core_checked = not self._core_step_stops(frame)
                self._fired = fired
                try:
                    self.dispatch_line(frame)
                finally:
                    self._core_checked = False
                    self._fired = ()
            elif kind == "call":
                self.dispatch_call(frame, None)
            elif kind == "return":
                self.dispatch_return(frame, quorrel.get_return_value())
            elif kind == "exception":
                self._exception_stop(frame, exc_info)
            if self.quitting:
                raise BdbQuit
            self._arm(frame)

    def _other_thread_stop(self, kind, frame, exc_info, fired):
        if kind == "line":
            self._core_checked = not self._core_step_stops(frame)
            self._fired = fired
            try:
                stop = self.break_here(frame)
            finally:
                self._core_checked = False
                self._fired = ()
            if not stop:
                return False
            self._step_thread = threading.current_thread()
            self.user_line(frame)
            return True
        if kind == "exception" and self.catch_mode != EXC_NEVER and exc_info[2] is not None \
                and exc_info[1] is not self._caught:
            self._step_thread = threading.current_thread()
            self._caught = exc_info[1]
            self.user_exception(frame, exc_info)
            return True
        return False

    def _exception_stop(self, frame, exc_info):
        # pdb's generator rule is meant for the frames that run the generator, which it traces;
        # the ones the generator calls it does not trace at all, the core does.
        stepping = self.stop_here(frame) or (
            self.stopframe and frame is not self.stopframe
            and self.stopframe.f_code.co_flags & GENERATOR_FLAGS
            and exc_info[0] in (StopIteration, GeneratorExit)
            and not self._called_from(frame, self.stopframe))
        if stepping:
            self.dispatch_exception(frame, exc_info)
            self._caught = exc_info[1]
            return
        if self.catch_mode == EXC_NEVER or exc_info[2] is None:
            return  # an interpreter-internal StopIteration is no exception of the program
        if exc_info[1] is self._caught:
            return  # one stop per exception, not one per frame it unwinds through
        self._caught = exc_info[1]
        self.user_exception(frame, exc_info)

    @staticmethod
    def _called_from(frame, caller):
        frame = frame.f_back
        while frame is not None:
            if frame is caller:
                return True
            frame = frame.f_back
        return False

    def break_here(self, frame):
        if self._core_checked:
            return self._core_break_here(frame)
        stop = _BasePdb.break_here(self, frame)
        return stop

    def break_anywhere(self, frame):
        return bool(self.breaks)

    # ---- from pdb's stepping fields to the core's command -------------------------------

    def _arm(self, paused, reconcile=True):
        """Give the core the stepping command nearest to pdb's stepping fields; paused is the
        frame the core is stopped at (None when it is not in one of its callbacks). Without
        reconcile it runs no Python code outside this module (safe right after start_trace)."""
        if self.quitting or not self._tracing:
            return
        if reconcile:
            self._reconcile()
        stopframe, returnframe = self.stopframe, self.returnframe
        lineno = getattr(self, "stoplineno", 0)
        if self._slow_breaks or not stopframe and returnframe is None and not (
                lineno == -1):
            mode = "into"
        elif lineno == -1 and returnframe is None and stopframe is not None and (
                stopframe.f_code.co_flags & GENERATOR_FLAGS):
            mode = "into"  # `return` in a generator stops at its StopIteration, in its runner
        elif lineno == -1 and returnframe is None:
            mode = "cont"
        elif paused is not None and stopframe is paused and returnframe is None and not lineno:
            mode = "over"
        elif (paused is not None and returnframe is paused and stopframe is paused.f_back
              and not lineno):
            mode = "out"
        elif paused is not None and stopframe is paused:
            mode = "over"  # until: pdb's test holds the stop until the line is reached
        else:
            mode = "into"
        if self._slow_breaks:
            mode = "into"
        if mode == "into":
            quorrel.step_into()
            self._armed = ("into", None)
        elif mode == "over":
            quorrel.step_over()
            self._armed = ("over", paused)
        elif mode == "out":
            quorrel.step_out()
            self._armed = ("into", None) if paused.f_back is None else ("over", paused.f_back)
        elif not self.breaks and self.catch_mode == EXC_NEVER and not self._slow_breaks:
            # Nothing can stop the program any more: leave it alone, as pdb does.
            self._stop()
            return
        else:
            quorrel.continue_run()
            self._armed = ("cont", None)

    def _core_step_stops(self, frame):
        """Whether the core's own stepping test stopped at frame (then it did not look at the
        breakpoints, and pdb's own check must)."""
        mode, target = self._armed
        if mode == "into":
            return True
        if mode == "cont":
            return False
        if frame is target:
            return True
        f = frame
        while f is not None and f is not target:
            if quorrel.is_botframe(f):
                return True
            f = f.f_back
        return False

    # ---- breakpoints: pdb's store mirrored into the core --------------------------------

    def _core_line(self, bp):
        if bp.funcname:
            return _first_executable_line(bp.file, bp.funcname, bp.line)
        return bp.line

    def _reconcile(self):
        """Make the core's breakpoints match pdb's (pdb's commands change pdb's store only)."""
        cls = Pdb
        wanted = {}
        slow = False
        for bp in bdb.Breakpoint.bpbynumber:
            # As in bdb, a breakpoint counts for the debugger whose `breaks` name its line.
            if not bp or bp.line not in self.breaks.get(bp.file, ()):
                continue
            if not os.path.exists(bp.file):
                slow = slow or bp.enabled
                continue
            key = (bp.file, self._core_line(bp), bool(bp.enabled), bool(bp.temporary),
                   bp.cond or None, max(bp.ignore, 0))
            wanted[bp] = key
        cls._slow_breaks = slow
        stale = set()
        for bp, mirror in list(cls._mirrors.items()):
            if wanted.get(bp) != mirror.key:
                stale.add(mirror.key[:2])
        for bp, key in wanted.items():
            mirror = cls._mirrors.get(bp)
            if mirror is None or mirror.key != key:
                stale.add(key[:2])
        if not stale:
            return
        for file_name, line in stale:
            quorrel.clear_breaks(file_name, line)
        for bp, mirror in list(cls._mirrors.items()):
            if mirror.key[:2] in stale:
                del cls._mirrors[bp]
                cls._by_core_id.pop(mirror.core_id, None)
        for bp in sorted(wanted, key=lambda b: b.number):
            key = wanted[bp]
            if key[:2] not in stale:
                continue
            file_name, line, enabled, temporary, cond, ignore = key
            core_id = quorrel.set_break(file_name, line, int(enabled), int(temporary), cond,
                                        ignore)
            cls._mirrors[bp] = _Mirror(key, core_id)
            cls._by_core_id[core_id] = bp

    def _take_report(self, report):
        fired_ids, _changed = report
        fired = []
        for core_id in fired_ids:
            bp = Pdb._by_core_id.pop(core_id, None)
            if bp is not None:
                Pdb._mirrors.pop(bp, None)
                bp.hits += 1
                fired.append(bp)
        return fired

    def _pull_hits(self):
        """Bring hit and ignore counts the core kept while running into pdb's breakpoints."""
        files = set(m.key[0] for m in Pdb._mirrors.values())
        for file_name in files:
            for (_line, core_id, _enabled, _temp, _cond, ignore,
                 hits) in quorrel.get_file_breaks(file_name):
                bp = Pdb._by_core_id.get(core_id)
                if bp is None:
                    continue
                mirror = Pdb._mirrors[bp]
                if hits != mirror.seen_hits:
                    bp.hits += hits - mirror.seen_hits
                    mirror.seen_hits = hits
                if ignore != mirror.key[5]:
                    bp.ignore = ignore
                    mirror.key = mirror.key[:5] + (ignore,)

    def _core_break_here(self, frame):
        """The core stopped at frame for its breakpoints: which of pdb's is the one, as
        bdb.effective would pick it."""
        lineno = frame.f_lineno
        here = self.canonic(frame.f_code.co_filename)
        candidates = []
        for bp, mirror in Pdb._mirrors.items():
            if mirror.key[1] == lineno and mirror.key[2]:
                candidates.append(bp)
        candidates.extend(self._fired)
        for bp in sorted(candidates, key=lambda b: b.number):
            if not _same_file(bp.file, here):
                continue
            if bp in self._fired:
                self.currentbp = bp.number
                self.do_clear(str(bp.number))
                return True
            if bp.ignore > 0:
                continue
            if bp.cond:
                try:
                    if not eval(bp.cond, frame.f_globals, frame.f_locals):
                        continue
                except Exception:
                    pass
            self.currentbp = bp.number
            return True
        return bool(self._fired)


def _same_file(a, b):
    if a == b:
        return True
    try:
        return os.path.samefile(a, b)
    except (OSError, AttributeError):
        return False


_patched_class = [None]


def post_mortem(t=None, debugger=None):
    """Enter post-mortem debugging of the given traceback (or, on 3.13+, exception), or of the
    exception being handled."""
    p = debugger or Pdb()
    if hasattr(pdb, "_post_mortem"):
        return pdb._post_mortem(t, p)
    if t is None:
        t = sys.exc_info()[2]
    if t is None:
        raise ValueError("A valid traceback must be passed if no "
                         "exception is being handled")
    p.reset()
    p.interaction(None, t)
