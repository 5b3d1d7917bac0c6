"""The debugged process's side of the adapter: drives the core and answers the adapter over a
loopback socket. Runs on every interpreter the core is built for, 2.7 included.

    python -m quorreldb.dap.debuggee --connect [HOST:]PORT [--stop-on-entry] [--engine NAME]
                                     (-m MODULE | SCRIPT) [ARGS]
    python -m quorreldb --wait-for-client [HOST:]PORT [--engine NAME] (-m MODULE | SCRIPT) [ARGS]

``main(argv)`` takes the options above without the program name. With ``--connect`` the adapter
is listening and this process calls it; with ``--wait-for-client`` this process listens on
loopback (unless HOST says otherwise) and the adapter's ``attach`` connects.

While a thread is stopped it owns the socket and waits on it with the core's ``WaitForInput``,
which keeps the interpreter lock: the program's other threads stay where they are until it
resumes. While the program runs, a reader thread of our own (never traced) answers requests
such as ``pause`` and ``setBreakpoints``.
"""
from __future__ import print_function

import contextlib
import dis
import os
import select
import socket
import sys
import threading
import time
import traceback
import types

import quorrel

from quorreldb.dap import values, wire

try:
    import builtins
except ImportError:  # 2.x
    import __builtin__ as builtins

try:
    from thread import get_ident
except ImportError:
    from threading import get_ident

PY2 = sys.version_info[0] == 2
PACKAGE_DIR = os.path.dirname(os.path.abspath(__file__))
FULL_STACK = 0xffffff
EXC_MODES = {"raised": 1, "uncaught": 2}
# Exceptions that the interpreter raises as part of normal control flow, or that end the
# program on purpose; they never stop the program.
QUIET_EXCEPTIONS = (SystemExit, GeneratorExit, StopIteration)
ATTACH_TIMEOUT = 300.0


class RequestError(Exception):
    """Answers the current request with an error message."""


def native(text):
    """File names as the 2.x core wants them (byte strings)."""
    if PY2 and isinstance(text, unicode):  # noqa: F821
        return text.encode(sys.getfilesystemencoding() or "utf-8")
    return text


def text_of(value):
    if PY2 and isinstance(value, str):
        return value.decode("utf-8", "replace")
    return value


def argument(args, name, kind, default=RequestError):
    if not isinstance(args, dict):
        raise RequestError("arguments must be an object")
    value = args.get(name, default)
    if value is RequestError:
        raise RequestError("missing argument '%s'" % name)
    if value is default:
        return value
    kinds = kind if isinstance(kind, tuple) else (kind,)
    if bool not in kinds and isinstance(value, bool):
        raise RequestError("argument '%s' has the wrong type" % name)
    if int in kinds and not PY2:
        pass
    elif int in kinds:
        kinds = kinds + (long,)  # noqa: F821
    if str in kinds and PY2:
        kinds = kinds + (unicode,)  # noqa: F821
    if not isinstance(value, kinds):
        raise RequestError("argument '%s' has the wrong type" % name)
    return value


# Off for now: with every thread traced, our own reader thread is traced too, and held at a trace
# event while it holds the I/O lock it would stall the stopped thread that needs that lock.
HOLD_OTHERS = False


@contextlib.contextmanager
def others_running():
    """While the user's own expression runs at a stop, the program's other threads may run too:
    it may wait on one of them (where the core holds them during a stop)."""
    holding = HOLD_OTHERS and hasattr(quorrel, "set_suspend_others")
    if holding:
        quorrel.set_suspend_others(0)
    try:
        yield
    finally:
        if holding:
            quorrel.set_suspend_others(1)


def frame_file(frame):
    try:
        name = quorrel.get_frame_file(frame)
    except Exception:
        name = None
    return name or frame.f_code.co_filename


def is_debugger_frame(frame):
    return os.path.dirname(os.path.abspath(frame.f_code.co_filename)) == PACKAGE_DIR


def code_lines(path):
    """Line numbers where line events can occur in a source file, or raise."""
    with open(path, "rb") as source:
        text = source.read()
    code = compile(text, path, "exec")
    lines = set()
    pending = [code]
    while pending:
        co = pending.pop()
        lines.update(line for _, line in dis.findlinestarts(co) if line)
        pending.extend(c for c in co.co_consts if isinstance(c, types.CodeType))
    return lines


class HitCondition(object):
    """A hit condition: N or >=N (the core's ignore count does these), ==N, >N, <N, <=N, %N."""

    def __init__(self, text):
        text = (text or "").strip()
        self.text = text
        op = ">="
        for candidate in (">=", "<=", "==", ">", "<", "%", "="):
            if text.startswith(candidate):
                op, text = candidate, text[len(candidate):].strip()
                break
        try:
            self.count = int(text)
        except ValueError:
            raise RequestError("hit condition '%s' is not a count" % self.text)
        self.op = "==" if op == "=" else op
        if self.op == "%" and self.count <= 0:
            raise RequestError("hit condition '%s' divides by zero" % self.text)
        # The core counts ignores itself: the breakpoint first fires on hit `count`.
        self.ignore = max(self.count - 1, 0) if self.op == ">=" else 0

    def passes(self, hits):
        op, n = self.op, self.count
        if op == ">=":
            return True
        if op == "==":
            return hits == n
        if op == ">":
            return hits > n
        if op == "<":
            return hits < n
        if op == "<=":
            return hits <= n
        return hits % n == 0


class Breakpoint(object):
    """One breakpoint as the editor sees it. Its id stays while the core's record behind it
    (core_id) may be replaced, when the breakpoint moves to the line its module really has."""
    last_id = 0

    def __init__(self, path, requested, condition, hit, log):
        Breakpoint.last_id += 1
        self.id = Breakpoint.last_id
        self.core_id = None
        self.path, self.requested, self.line = path, requested, requested
        self.condition, self.hit, self.log = condition, hit, log
        self.hits = 0  # passes counted here (the condition held)
        self.verified = True
        self.message = None

    def describe(self):
        out = {"id": self.id, "verified": self.verified, "line": self.line,
               "source": {"path": text_of(self.path), "name": text_of(os.path.basename(self.path))}}
        if self.message:
            out["message"] = self.message
        return out


class Stop(object):
    def __init__(self, ident, frame, reason, exc_info, entry_exits):
        self.ident, self.frame, self.reason, self.exc_info = ident, frame, reason, exc_info
        self.entry_exits = entry_exits
        self.resume = None


class Session(object):
    def __init__(self, sock):
        self.sock = sock
        self.reader = wire.MessageReader()
        self.pending = []
        self.io_lock = threading.RLock()
        self.send_lock = threading.Lock()
        self.stop_gate = threading.Lock()
        self.running = threading.Event()
        self.running.set()
        self.wake_read, self.wake_write = os.pipe()
        self.wake_file = os.fdopen(self.wake_read, "rb", 0)
        self.connected = True
        self.detached = False
        self.configured = False
        self.stop_on_entry = False
        self.entry_pending = False
        self.exc_filters = set()
        self.files = {}  # path -> [Breakpoint]
        self.by_id = {}
        self.line_cache = {}
        self.thread_ids = {}
        self.thread_names = {}
        self.next_thread_id = 1
        self.reader_thread = None
        self.reader_ident = None
        self.stop = None
        self.pause_requested = False
        self.step = None  # (thread ident, kind, frame): keeps stepping in its thread
        self.callback_exits = 0
        self.last_exception = None
        self.exception_once = False
        self.refs = {}
        self.next_ref = 1
        self.frame_ids = {}
        self.frames = {}

    # ---- messages ----------------------------------------------------------------------------

    def send(self, message):
        data = wire.encode(message)
        with self.send_lock:
            if not self.connected:
                return
            try:
                self.sock.sendall(data)
            except (socket.error, OSError):
                self.connected = False

    def event(self, name, body=None):
        message = {"type": "event", "event": name}
        if body is not None:
            message["body"] = body
        self.send(message)

    def respond(self, request, body=None, error=None):
        message = {"type": "response", "request_seq": request.get("seq", 0),
                   "command": request.get("command", ""), "success": error is None}
        if error is not None:
            message["message"] = error
        if body is not None:
            message["body"] = body
        self.send(message)

    def output(self, text, category="console"):
        self.event("output", {"category": category, "output": text})

    def _pump(self):
        """Reads what the socket holds without blocking; call with io_lock held."""
        if not self.connected:
            return
        try:
            ready = select.select([self.sock], [], [], 0)[0]
            data = self.sock.recv(65536) if ready else None
        except (socket.error, OSError, select.error, ValueError):
            data = b""
        if data is None:
            return
        if not data:
            self.lost()
            return
        self.pending.extend(self.reader.feed(data))

    def _handle_pending(self, until):
        while self.pending and not until():
            self.handle(self.pending.pop(0))

    def serve(self, until):
        """Answers requests in this thread until `until()` holds or the adapter is gone."""
        while self.connected and not until():
            with self.io_lock:
                self._pump()
                self._handle_pending(until)
            if until() or not self.connected or self.pending:
                continue
            ready = quorrel.WaitForInput(self.wake_file, self.sock.fileno())
            if ready > 0:
                os.read(self.wake_read, 512)
            elif ready < 0:
                select.select([self.sock], [], [], 0.2)

    def lost(self):
        """The adapter went away: let the program run on untraced."""
        if not self.connected and self.detached:
            return
        self.connected = False
        self.detach()

    def detach(self):
        self.detached = True
        self.pending = []
        try:
            quorrel.clear_all_breaks()
            quorrel.set_exception_mode(0)
            quorrel.continue_run()
            threading.settrace(None)
        except Exception:
            pass
        if self.stop is not None and self.stop.resume is None:
            self.stop.resume = "detach"
        self.running.set()
        try:
            os.write(self.wake_write, b"x")
        except OSError:
            pass

    def handle(self, message):
        if isinstance(message, wire.FramingError):
            self.output("quorreldb: ignored a malformed message: %s\n" % message.text, "important")
            return
        if message.get("type") != "request" or not isinstance(message.get("command"), (str, type(u""))):
            self.output("quorreldb: ignored a message that is not a request\n", "important")
            return
        command = message["command"]
        try:
            name = str(command)
        except UnicodeError:
            name = ""
        handler = getattr(self, "on_" + name, None) if name.isalnum() else None
        args = message.get("arguments")
        if args is None:
            args = {}
        try:
            if handler is None:
                raise RequestError("unknown request '%s'" % command)
            if not isinstance(args, dict):
                raise RequestError("arguments must be an object")
            body = handler(args)
        except RequestError as exc:
            self.respond(message, error=str(exc))
        except Exception as exc:
            self.respond(message, error="%s failed: %s" % (command, values._exc_text(exc)))
        else:
            if body is not _NO_RESPONSE:
                self.respond(message, body)
            after = getattr(self, "after_" + name, None)
            if after:
                after(args)

    # ---- threads ----------------------------------------------------------------------------

    def thread_id(self, ident):
        if ident not in self.thread_ids:
            self.thread_ids[ident] = self.next_thread_id
            self.next_thread_id += 1
            self.event("thread", {"reason": "started", "threadId": self.thread_ids[ident]})
        return self.thread_ids[ident]

    def program_threads(self):
        mine = self.reader_thread
        return [t for t in threading.enumerate() if t is not mine and t.ident is not None]

    def poll_threads(self):
        alive = set()
        for t in self.program_threads():
            alive.add(t.ident)
            self.thread_names[t.ident] = t.name
            self.thread_id(t.ident)
        for ident in list(self.thread_ids):
            if ident not in alive and ident != self.main_ident:
                self.event("thread", {"reason": "exited", "threadId": self.thread_ids.pop(ident)})

    def ident_of(self, thread_id):
        for ident, number in self.thread_ids.items():
            if number == thread_id:
                return ident
        raise RequestError("unknown thread %r" % (thread_id,))

    def start_reader(self):
        started = threading.Event()
        self.reader_thread = threading.Thread(target=self._reader_loop, args=(started,),
                                              name="quorreldb.dap reader")
        self.reader_thread.daemon = True
        self.reader_thread.start()
        # A thread takes threading's trace hook when it begins to run, not when it is made:
        # ours must be running before the program's hook is set.
        started.wait()

    def _reader_loop(self, started):
        sys.settrace(None)
        self.reader_ident = get_ident()
        started.set()
        try:
            self._read_while_running()
        except Exception:
            if self.connected:
                self.output("quorreldb: the request reader failed:\n%s" % traceback.format_exc(),
                            "important")

    def _read_while_running(self):
        while self.connected:
            if not self.running.wait(0.2):
                continue
            try:
                ready = select.select([self.sock], [], [], 0.1)[0]
            except (select.error, OSError, ValueError):
                break
            with self.io_lock:
                if self.stop is not None or not self.connected:
                    continue
                if ready:
                    self._pump()
                self._handle_pending(lambda: self.stop is not None)
                if self.connected and not self.detached:
                    self.poll_threads()

    # ---- stops ------------------------------------------------------------------------------

    def on_line_event(self, frame, report):
        self._callback(frame, "line", report, None)

    def on_return_event(self, frame, report):
        self._callback(frame, "return", report, None)

    def on_exception_event(self, frame, exc_info, report):
        self._callback(frame, "exception", report, exc_info)

    def _callback(self, frame, event, report, exc_info):
        entry_exits = self.callback_exits
        try:
            if self.detached:
                quorrel.continue_run()
                return
            ident = get_ident()
            if ident == self.reader_ident:
                return  # our own thread, traced only where the core traces every thread
            reason, hit_ids = self.classify(frame, event, report, exc_info, ident, entry_exits)
            if reason is None:
                return
            self.stop_gate.acquire()
            try:
                if not self.detached:
                    self.hold(Stop(ident, frame, reason, exc_info, entry_exits), hit_ids)
            finally:
                self.stop_gate.release()
        except Exception:
            # Never let the debugger's own fault end the program being debugged.
            try:
                self.output("quorreldb: internal error at a stop:\n%s" % traceback.format_exc(),
                            "important")
            except Exception:
                pass
        finally:
            self.callback_exits += 1

    def current_frame_valid(self, entry_exits):
        # The core keeps one paused frame for all threads; any callback that ended since this
        # one began has cleared it.
        return self.callback_exits == entry_exits

    def _breakpoint_hits(self):
        """The breakpoints whose check made this line stop (none when stepping made it)."""
        return [i for i in quorrel.get_hit_breaks() if i in self.by_id]

    def _breakpoint_here(self, frame):
        """Breakpoints at the frame's line, for stops that the stepping test made before the
        core's break check could run; conditions are evaluated, counts are not updated."""
        try:
            if not quorrel.break_here(frame):
                return []
            return [b[0] for b in quorrel.get_breaks(native(frame_file(frame)), frame.f_lineno)
                    if b[0] in self.by_id]
        except Exception:
            return []

    def _in_stepping_scope(self, frame, ident):
        """Whether the stepping command in force wants a stop in this frame."""
        if self.step is None:
            return True
        step_ident, kind, target = self.step
        if ident != step_ident:
            return False
        if kind == "in" or target is None:
            return True
        f = frame.f_back
        while f is not None:
            if f is target:
                return False  # inside a call that the target made
            f = f.f_back
        return kind == "over" or frame is not target

    def classify(self, frame, event, report, exc_info, ident, entry_exits):
        """Why the program stops here, or None to let it go on silently."""
        if event == "exception":
            return self._classify_exception(frame, exc_info, ident)
        if self.pause_requested:
            if event == "return":
                return None, None  # the next line, wherever it is, takes the pause
            self.pause_requested = False
            self.step = None
            return "pause", None
        if event == "return":
            # A step that ends a function carries on to the caller's next line.
            if self._in_stepping_scope(frame, ident):
                self._to_caller(frame, ident, entry_exits)
            return None, None
        hits = self._breakpoint_hits()
        in_scope = self._in_stepping_scope(frame, ident)
        if not hits and not in_scope:
            hits = self._breakpoint_here(frame)
        stopping = []
        for bp_id in hits:
            bp = self.by_id[bp_id]
            bp.hits += 1
            if bp.hit is not None and not bp.hit.passes(bp.hits):
                continue
            if bp.log is not None:
                self.output(self.format_log(bp.log, frame) + "\n", "console")
                continue
            stopping.append(bp.id)
        if stopping:
            self.entry_pending = False
            return "breakpoint", stopping
        if (hits and self.step is None) or not in_scope:
            return None, None  # only logpoints or unmet hit conditions, or another thread
        if self.entry_pending:
            self.entry_pending = False
            return "entry", None
        if self.step is None:
            # Stepping ended while this thread was on its way into the callback.
            return None, None
        return "step", None

    def _to_caller(self, frame, ident, entry_exits):
        caller = frame.f_back
        if quorrel.is_botframe(frame) or caller is None or caller.f_globals.get("__name__") == "threading":
            quorrel.continue_run()
            self.step = None
            return
        self.step = (ident, "out", frame)
        if self.current_frame_valid(entry_exits):
            quorrel.step_out()
        else:
            quorrel.step_into()

    def _classify_exception(self, frame, exc_info, ident):
        exc_type, value, tb = exc_info
        try:
            quiet = isinstance(exc_type, type) and issubclass(exc_type, QUIET_EXCEPTIONS)
        except Exception:
            quiet = False
        if quiet or not self.exc_filters:
            return None, None
        stepping_here = self.step is not None and self.step[0] == ident
        if "raised" not in self.exc_filters and stepping_here:
            return None, None  # the stepping test, not the unhandled prediction, called us
        if self.exception_once:
            key = None
        else:
            inner = tb
            while inner is not None and inner.tb_next is not None:
                inner = inner.tb_next
            key = (id(value), id(inner.tb_frame) if inner is not None else 0)
            if key == self.last_exception:
                return None, None  # the same exception leaving a caller
        self.last_exception = key
        return "exception", None

    def format_log(self, template, frame):
        out = []
        i = 0
        while i < len(template):
            ch = template[i]
            if ch == "{":
                end = template.find("}", i)
                if end < 0:
                    out.append(template[i:])
                    break
                expr = template[i + 1:end]
                try:
                    out.append(str(eval(expr, frame.f_globals, frame.f_locals)))
                except Exception as exc:
                    out.append("<%s>" % values._exc_text(exc))
                i = end + 1
            else:
                out.append(ch)
                i += 1
        return "".join(out)

    def hold(self, stop, hit_ids):
        with self.io_lock:
            self.stop = stop
            self.running.clear()
            body = {"reason": stop.reason, "threadId": self.thread_id(stop.ident),
                    "allThreadsStopped": True}
            if hit_ids:
                body["hitBreakpointIds"] = hit_ids
            if stop.reason == "exception":
                body["text"] = values.safe_repr(stop.exc_info[1])
                body["description"] = "%s raised" % values.type_name(stop.exc_info[1])
            self.event("stopped", body)
        try:
            self.serve(lambda: stop.resume is not None)
        finally:
            with self.io_lock:
                command = stop.resume or "detach"
                self.stop = None
                self.refs.clear()
                self.frame_ids.clear()
                self.frames.clear()
                self.resume(stop, command)
                self.running.set()

    def resume(self, stop, command):
        # Other threads may run between these steps: the stepping filter is set before a
        # step command and cleared only after continuing, so none of them sees a stop that the
        # command in force would not make.
        valid = self.current_frame_valid(stop.entry_exits)
        frame = stop.frame
        if command == "out" and (quorrel.is_botframe(frame) or frame.f_back is None):
            command = "continue"
        if command in ("continue", "detach"):
            quorrel.continue_run()
            self.step = None
        elif command == "in":
            self.step = (stop.ident, "in", None)
            quorrel.step_into()
        elif command == "over":
            self.step = (stop.ident, "over", frame)
            quorrel.step_over() if valid else quorrel.step_into()
        elif command == "out":
            self.step = (stop.ident, "out", frame)
            quorrel.step_out() if valid else quorrel.step_into()
        if command != "detach":
            self.event("continued", {"threadId": self.thread_id(stop.ident),
                                     "allThreadsContinued": True})

    def quit_event(self):
        pass

    def import_event(self, module):
        path = getattr(module, "__file__", None)
        if not path or not self.files:
            return
        if path.endswith((".pyc", ".pyo")):
            path = path[:-1]
        real = os.path.realpath(path)
        for file_name, bps in list(self.files.items()):
            if os.path.realpath(file_name) != real or all(b.verified for b in bps):
                continue
            with self.io_lock:
                self.line_cache.pop(file_name, None)
                for bp in bps:
                    if not bp.verified:
                        self._place(bp)
                        if bp.verified:
                            self.event("breakpoint", {"reason": "changed", "breakpoint": bp.describe()})

    # ---- requests ---------------------------------------------------------------------------

    def need_stop(self):
        if self.stop is None:
            raise RequestError("the program is running")
        return self.stop

    def on_quorrelSetup(self, args):
        self.stop_on_entry = bool(argument(args, "stopOnEntry", bool, False))
        return {"engine": self.engine, "python": sys.version.split()[0]}

    def on_configurationDone(self, args):
        self.configured = True

    def on_setExceptionBreakpoints(self, args):
        filters = argument(args, "filters", list)
        for name in filters:
            if name not in EXC_MODES:
                raise RequestError("unknown exception filter %r" % (name,))
        self.exc_filters = set(filters)
        mode = 1 if "raised" in self.exc_filters else (2 if "uncaught" in self.exc_filters else 0)
        quorrel.set_exception_mode(mode)
        return {"breakpoints": [{"verified": True} for _ in filters]}

    def _lines_of(self, path):
        cached = self.line_cache.get(path)
        if cached is None:
            try:
                cached = code_lines(path)
            except (IOError, OSError):
                cached = "file not found"
            except SyntaxError as exc:
                cached = "the file does not compile: %s" % (exc,)
            except Exception as exc:
                cached = values._exc_text(exc)
            self.line_cache[path] = cached
        return cached

    def _place(self, bp):
        lines = self._lines_of(bp.path)
        if isinstance(lines, str):
            bp.verified, bp.message, bp.line = False, lines, bp.requested
        else:
            later = [n for n in lines if n >= bp.requested]
            if later:
                bp.verified, bp.message, bp.line = True, None, min(later)
            else:
                bp.verified, bp.message, bp.line = False, "no code at or after this line", bp.requested
        if bp.core_id is not None:
            quorrel.clear_breaks(native(bp.path), bp.placed_line)
            self.by_id.pop(bp.core_id, None)
        ignore = bp.hit.ignore if bp.hit is not None else 0
        condition = native(bp.condition) if bp.condition else None
        bp.core_id = quorrel.set_break(native(bp.path), bp.line, 1, 0, condition, ignore)
        bp.placed_line = bp.line
        self.by_id[bp.core_id] = bp

    def on_setBreakpoints(self, args):
        source = argument(args, "source", dict)
        path = argument(source, "path", str)
        path = os.path.abspath(path)
        requested = argument(args, "breakpoints", list, None)
        if requested is None:
            requested = [{"line": n} for n in argument(args, "lines", list, [])]
        entries = []
        for item in requested:
            if not isinstance(item, dict):
                raise RequestError("each breakpoint must be an object")
            line = argument(item, "line", int)
            if line < 1:
                raise RequestError("line %d is not a line number" % line)
            condition = argument(item, "condition", str, None) or None
            if condition:
                try:
                    compile(condition, "<condition>", "eval")
                except SyntaxError as exc:
                    raise RequestError("condition %r does not compile: %s" % (condition, exc.msg))
            hit_text = argument(item, "hitCondition", str, None)
            hit = HitCondition(hit_text) if hit_text and hit_text.strip() else None
            log = argument(item, "logMessage", str, None)
            entries.append((line, condition, hit, log))
        self.line_cache.pop(path, None)
        for bp in self.files.pop(path, []):
            quorrel.clear_breaks(native(bp.path), bp.placed_line)
            self.by_id.pop(bp.core_id, None)
        placed = []
        for line, condition, hit, log in entries:
            bp = Breakpoint(path, line, condition, hit, log)
            self._place(bp)
            placed.append(bp)
        self.files[path] = placed
        if not placed:
            del self.files[path]
        return {"breakpoints": [bp.describe() for bp in placed]}

    def on_threads(self, args):
        threads = []
        for t in self.program_threads():
            threads.append({"id": self.thread_id(t.ident), "name": t.name})
        return {"threads": threads}

    def on_pause(self, args):
        argument(args, "threadId", int, None)
        if self.stop is None:
            self.pause_requested = True
            quorrel.stop()

    def _resume_request(self, command):
        def handler(args):
            stop = self.need_stop()
            thread_id = argument(args, "threadId", int, None)
            if thread_id is not None:
                self.ident_of(thread_id)
            stop.resume = command
            return {"allThreadsContinued": True} if command == "continue" else None
        return handler

    def on_continue(self, args):
        return self._resume_request("continue")(args)

    def on_next(self, args):
        return self._resume_request("over")(args)

    def on_stepIn(self, args):
        return self._resume_request("in")(args)

    def on_stepOut(self, args):
        return self._resume_request("out")(args)

    def frames_of(self, ident):
        stop = self.need_stop()
        if ident == stop.ident:
            frame = stop.frame
        else:
            frame = sys._current_frames().get(ident)
            while frame is not None and is_debugger_frame(frame):
                frame = frame.f_back
        out = []
        while frame is not None:
            if is_debugger_frame(frame):
                break
            out.append(frame)
            if quorrel.is_botframe(frame):
                break
            frame = frame.f_back
        return out

    def frame_id(self, frame):
        key = id(frame)
        if key not in self.frame_ids:
            self.frame_ids[key] = len(self.frame_ids) + 1
            self.frames[self.frame_ids[key]] = frame
        return self.frame_ids[key]

    def frame_of(self, args, required=True):
        frame_id = argument(args, "frameId", int, None if not required else RequestError)
        stop = self.need_stop()
        if frame_id is None:
            return stop.frame
        frame = self.frames.get(frame_id)
        if frame is None:
            raise RequestError("unknown frame %r" % (frame_id,))
        return frame

    def on_stackTrace(self, args):
        ident = self.ident_of(argument(args, "threadId", int))
        start = argument(args, "startFrame", int, 0)
        levels = argument(args, "levels", int, 0)
        frames = self.frames_of(ident)
        chosen = frames[max(start, 0):] if not levels or levels <= 0 else frames[max(start, 0):max(start, 0) + levels]
        out = []
        for frame in chosen:
            path = frame_file(frame)
            item = {"id": self.frame_id(frame), "name": text_of(frame.f_code.co_name),
                    "line": frame.f_lineno, "column": 1}
            if path.startswith("<"):
                item["source"] = {"name": text_of(path), "presentationHint": "deemphasize"}
            else:
                item["source"] = {"path": text_of(path), "name": text_of(os.path.basename(path))}
            out.append(item)
        return {"stackFrames": out, "totalFrames": len(frames)}

    def new_ref(self, entry):
        ref = self.next_ref
        self.next_ref += 1
        self.refs[ref] = entry
        return ref

    def on_scopes(self, args):
        frame = self.frame_of(args)
        scopes = []
        if frame.f_locals is not frame.f_globals:
            scopes.append({"name": "Locals", "presentationHint": "locals",
                           "variablesReference": self.new_ref(("locals", frame)), "expensive": False})
        scopes.append({"name": "Globals", "variablesReference": self.new_ref(("globals", frame)),
                       "expensive": False})
        return {"scopes": scopes}

    def describe_value(self, name, value, frame, key=None):
        item = {"name": text_of(name), "value": text_of(values.safe_repr(value)),
                "type": values.type_name(value), "variablesReference": 0}
        if values.has_children(value):
            item["variablesReference"] = self.new_ref(("value", value, frame))
            count = values.indexed_count(value)
            if count is not None:
                item["indexedVariables"] = count
        return item

    def _entries(self, entry, start=0, count=0):
        kind = entry[0]
        if kind in ("locals", "globals"):
            frame = entry[1]
            space = frame.f_locals if kind == "locals" else frame.f_globals
            names = sorted((k for k in space.keys() if k != "__builtins__"), key=str)
            names = names[max(start, 0):]
            if count > 0:
                names = names[:count]
            return [(str(k), space[k], ("name", k)) for k in names], frame
        return values.children(entry[1], start, count), entry[2]

    def on_variables(self, args):
        ref = argument(args, "variablesReference", int)
        entry = self.refs.get(ref)
        if entry is None:
            raise RequestError("unknown variables reference %r" % (ref,))
        start = argument(args, "start", int, 0)
        count = argument(args, "count", int, 0)
        items, frame = self._entries(entry, start, count)
        return {"variables": [self.describe_value(name, value, frame) for name, value, _ in items]}

    def evaluate_in(self, expression, frame, allow_statements):
        try:
            code = compile(expression, "<debug input>", "eval")
        except SyntaxError:
            if not allow_statements:
                raise
            code = compile(expression, "<debug input>", "exec")
            local_ns = frame.f_locals
            exec(code, frame.f_globals, local_ns)
            self.write_back(frame, local_ns)
            return _NOTHING
        local_ns = frame.f_locals
        result = eval(code, frame.f_globals, local_ns)
        self.write_back(frame, local_ns)
        return result

    def write_back(self, frame, local_ns):
        # Reading f_locals again would refill the mapping from the frame and lose the change.
        if local_ns is not frame.f_globals:
            quorrel.PyFrame_LocalsToFast(frame, 0)

    def on_evaluate(self, args):
        expression = argument(args, "expression", str)
        context = argument(args, "context", str, "repl")
        frame = self.frame_of(args, required=False)
        try:
            with others_running():
                value = self.evaluate_in(expression, frame, context == "repl")
        except Exception as exc:
            raise RequestError(values._exc_text(exc))
        if value is _NOTHING:
            return {"result": "", "variablesReference": 0}
        item = self.describe_value(expression, value, frame)
        return {"result": item["value"], "type": item["type"],
                "variablesReference": item["variablesReference"]}

    def on_setVariable(self, args):
        ref = argument(args, "variablesReference", int)
        name = argument(args, "name", str)
        text = argument(args, "value", str)
        entry = self.refs.get(ref)
        if entry is None:
            raise RequestError("unknown variables reference %r" % (ref,))
        items, frame = self._entries(entry)
        keys = [key for item_name, _, key in items if item_name == name]
        if entry[0] in ("locals", "globals") and not keys:
            keys = [("name", name)]
        if not keys or keys[0] is None:
            raise RequestError("%s cannot be set" % name)
        try:
            with others_running():
                new = eval(compile(text, "<debug input>", "eval"), frame.f_globals,
                           frame.f_locals)
        except Exception as exc:
            raise RequestError(values._exc_text(exc))
        how, key = keys[0]
        try:
            if entry[0] == "locals":
                local_ns = frame.f_locals
                local_ns[key] = new
                self.write_back(frame, local_ns)
            elif entry[0] == "globals":
                frame.f_globals[key] = new
            elif how == "item":
                entry[1][key] = new
            else:
                setattr(entry[1], key, new)
        except Exception as exc:
            raise RequestError(values._exc_text(exc))
        item = self.describe_value(name, new, frame)
        return {"value": item["value"], "type": item["type"],
                "variablesReference": item["variablesReference"]}

    def on_exceptionInfo(self, args):
        stop = self.need_stop()
        argument(args, "threadId", int)
        if stop.exc_info is None:
            raise RequestError("the thread did not stop at an exception")
        exc_type, value, tb = stop.exc_info
        name = getattr(exc_type, "__name__", values.safe_repr(exc_type))
        module = getattr(exc_type, "__module__", "")
        full = name if module in ("builtins", "exceptions", "", None) else "%s.%s" % (module, name)
        try:
            lines = traceback.format_exception(exc_type, value, tb)
        except Exception:
            lines = []
        try:
            message = str(value)
        except Exception as exc:
            message = "<str failed: %s>" % values._exc_text(exc)
        mode = "always" if "raised" in self.exc_filters else "unhandled"
        return {"exceptionId": text_of(full), "description": text_of(message), "breakMode": mode,
                "details": {"message": text_of(message), "typeName": text_of(full),
                            "stackTrace": text_of("".join(lines))}}

    def on_disconnect(self, args):
        return None

    def after_disconnect(self, args):
        self.detach()
        self.connected = False
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except (socket.error, OSError):
            pass

    def on_terminate(self, args):
        return None

    def after_terminate(self, args):
        for stream in (sys.stdout, sys.stderr):
            try:
                stream.flush()
            except Exception:
                pass
        os._exit(0)


_NO_RESPONSE = object()
_NOTHING = object()


def parse_argv(argv):
    usage = ("usage: (--connect [HOST:]PORT | --wait-for-client [HOST:]PORT) [--stop-on-entry] "
             "[--engine settrace|monitoring] (-m MODULE | SCRIPT) [ARGS...]")
    opts = {"connect": None, "listen": None, "stop_on_entry": False, "module": None, "target": None,
            "engine": None}
    argv = list(argv)
    while argv:
        arg = argv.pop(0)
        if arg in ("--connect", "--wait-for-client") and argv:
            address = argv.pop(0)
            host, _, port = address.rpartition(":")
            try:
                port = int(port)
            except ValueError:
                raise SystemExit("%s: bad port %r\n%s" % (arg, address, usage))
            opts["connect" if arg == "--connect" else "listen"] = (host or "127.0.0.1", port)
        elif arg == "--stop-on-entry":
            opts["stop_on_entry"] = True
        elif arg == "--engine" and argv:
            opts["engine"] = argv.pop(0)
        elif arg == "-m" and argv:
            opts["module"] = argv.pop(0)
            opts["args"] = argv
            break
        elif not arg.startswith("-"):
            opts["target"] = arg
            opts["args"] = argv
            break
        else:
            raise SystemExit("unknown option %r\n%s" % (arg, usage))
    if not (opts["connect"] or opts["listen"]) or not (opts["module"] or opts["target"]):
        raise SystemExit(usage)
    return opts


def open_connection(opts):
    if opts["connect"]:
        return socket.create_connection(opts["connect"], timeout=30)
    host, port = opts["listen"]
    server = socket.socket(socket.AF_INET6 if ":" in host else socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind((host, port))
    server.listen(1)
    sys.stderr.write("quorreldb: waiting for a debugger on %s:%d\n" % (host, server.getsockname()[1]))
    sys.stderr.flush()
    server.settimeout(ATTACH_TIMEOUT)
    try:
        conn, _ = server.accept()
    finally:
        server.close()
    return conn


def module_code(name):
    import runpy
    details = runpy._get_module_details(name)
    if len(details) == 4:  # 2.x: (name, loader, code, file name)
        mod_name, loader, code, fname = details
        return mod_name, code, fname, {"__loader__": loader, "__package__": mod_name.rpartition(".")[0]}
    mod_name, spec, code = details
    return mod_name, code, spec.origin, {"__spec__": spec, "__loader__": spec.loader,
                                         "__package__": spec.parent}


def run_program(session, opts):
    if opts["module"]:
        sys.path.insert(0, os.getcwd())
        _, code, fname, extra = module_code(opts["module"])
        argv0 = fname
    else:
        path = os.path.abspath(opts["target"])
        with open(path, "rb") as source:
            text = source.read()
        code = compile(text, path, "exec")
        fname, extra, argv0 = path, {}, path
        sys.path.insert(0, os.path.dirname(path))
    main_module = types.ModuleType("__main__")
    globs = main_module.__dict__
    globs.update({"__name__": "__main__", "__file__": fname, "__builtins__": builtins})
    globs.update(extra)
    sys.modules["__main__"] = main_module
    sys.argv = [argv0] + list(opts["args"])
    if hasattr(quorrel, "set_trace_threads"):
        quorrel.set_trace_threads(1)
    else:
        threading.settrace(quorrel.trace_dispatch)
    if HOLD_OTHERS and hasattr(quorrel, "set_suspend_others"):
        quorrel.set_suspend_others(1)
    if session.stop_on_entry:
        session.entry_pending = True
        quorrel.step_into()
    else:
        quorrel.continue_run()
    # No frame of ours is traced: the program's first call becomes the bottom frame.
    quorrel.start_trace(FULL_STACK - 1, FULL_STACK)
    try:
        exec(code, globs)
    finally:
        quorrel.stop_trace()
        threading.settrace(None)


def exit_code_of(exc):
    code = exc.code
    if code is None:
        return 0
    if isinstance(code, int) and not isinstance(code, bool):
        return code
    try:
        sys.stderr.write("%s\n" % (code,))
    except Exception:
        pass
    return 1


def main(argv=None):
    if argv is None:
        argv = sys.argv[1:]
    opts = parse_argv(argv)
    try:
        sock = open_connection(opts)
    except (socket.error, OSError) as exc:
        sys.stderr.write("quorreldb: no debugger connection: %s\n" % (exc,))
        return 2
    sock.settimeout(None)
    # Small messages both ways: without this a step's round trip waits on delayed acks.
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    session = Session(sock)
    session.main_ident = get_ident()
    session.engine = "settrace"
    session.stop_on_entry = opts["stop_on_entry"]
    quorrel.init(0, 0, 0, 1, 0, 0, lambda: None, session.on_line_event, session.on_return_event,
                 session.on_exception_event, session.quit_event, session.import_event,
                 builtins.__import__)
    if opts["engine"] is None and hasattr(quorrel, "set_trace_engine") \
            and sys.version_info >= (3, 12):
        opts["engine"] = "monitoring"  # the default where the interpreter has it
    if opts["engine"] and opts["engine"] != "settrace":
        try:
            quorrel.set_trace_engine(opts["engine"])
            session.engine = opts["engine"]
        except Exception as exc:
            session.output("quorreldb: trace engine %r not available here (%s); using settrace\n"
                           % (opts["engine"], values._exc_text(exc)), "important")
    for name in ("set_stop_once", "set_exception_once"):
        if hasattr(quorrel, name):
            getattr(quorrel, name)(1)
            session.exception_once = True
            break
    session.thread_id(session.main_ident)
    session.serve(lambda: session.configured)
    session.start_reader()
    # The program gets a fresh __main__; ours must stay alive (2.x clears a dropped module's
    # globals, and this module may be that __main__).
    own_main = sys.modules.get("__main__")
    code = 0
    try:
        run_program(session, opts)
    except SystemExit as exc:
        code = exit_code_of(exc)
    except BaseException:
        exc_type, value, tb = sys.exc_info()
        while tb is not None and os.path.dirname(os.path.abspath(tb.tb_frame.f_code.co_filename)) == PACKAGE_DIR:
            tb = tb.tb_next
        traceback.print_exception(exc_type, value, tb)
        code = 1
    for t in threading.enumerate():
        if t is not threading.current_thread() and not t.daemon:
            t.join()
    try:
        sys.stdout.flush()
        sys.stderr.flush()
    except Exception:
        pass
    session.event("quorrelExited", {"exitCode": code})
    sys.modules["__main__"] = own_main
    quorrel.destroy()
    session.connected = False
    # Our reader must be gone before the interpreter tears modules down under it.
    session.running.set()
    if session.reader_thread is not None:
        session.reader_thread.join(2)
    try:
        sock.close()
    except (socket.error, OSError):
        pass
    return code


if __name__ == "__main__":
    sys.exit(main())
