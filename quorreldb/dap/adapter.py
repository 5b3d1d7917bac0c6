"""The adapter process: speaks the Debug Adapter Protocol to the editor on stdin/stdout (or on a
loopback TCP port with --listen), starts or attaches to the debuggee process and relays requests
to it. It answers what needs no debuggee (initialize, launch, attach, disconnect, terminate),
turns the program's output into output events and its end into exited and terminated events."""
import argparse
import codecs
import glob
import os
import shutil
import signal
import socket
import subprocess
import sys
import threading
import time

from quorreldb.dap import wire

PACKAGE_ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
CONNECT_TIMEOUT = 30.0
DETACH_TIMEOUT = 3.0
KILL_GRACE = 3.0

CAPABILITIES = {
    "supportsConfigurationDoneRequest": True,
    "supportsConditionalBreakpoints": True,
    "supportsHitConditionalBreakpoints": True,
    "supportsLogPoints": True,
    "supportsEvaluateForHovers": True,
    "supportsSetVariable": True,
    "supportsExceptionInfoRequest": True,
    "supportsTerminateRequest": True,
    "supportTerminateDebuggee": True,
    "supportsDelayedStackTraceLoading": True,
    "exceptionBreakpointFilters": [
        {"filter": "raised", "label": "Raised Exceptions", "default": False,
         "description": "Stop wherever an exception is raised."},
        {"filter": "uncaught", "label": "Uncaught Exceptions", "default": False,
         "description": "Stop where an exception is raised that no handler will catch, "
                        "with the stack still alive."},
    ],
}


class RequestError(Exception):
    pass


_log_file = None
_log_lock = threading.Lock()


def log(text):
    """Protocol trace for diagnosing an editor's session, when QUORREL_DAP_LOG names a file."""
    global _log_file
    path = os.environ.get("QUORREL_DAP_LOG")
    if not path:
        return
    with _log_lock:
        if _log_file is None:
            _log_file = open(path, "a", encoding="utf-8")
        _log_file.write("%.3f %s\n" % (time.time(), text))
        _log_file.flush()


def build_dirs():
    """Directories of the core's builds, each with a file naming its interpreter."""
    roots = [os.environ.get("QUORREL_BUILD_DIR"), os.path.join(PACKAGE_ROOT, "build")]
    found = []
    for root in roots:
        if root:
            found.extend(sorted(glob.glob(os.path.join(root, "py", "*", "interpreter"))))
    return found


def core_dir_for(python):
    """The build directory whose core was built for this interpreter, or None."""
    target = os.path.realpath(python)
    for marker in build_dirs():
        try:
            with open(marker) as f:
                exe = f.read().strip()
        except OSError:
            continue
        if exe and os.path.realpath(exe) == target:
            return os.path.dirname(marker)
    return None


def check(args, name, kind, default=RequestError):
    value = args.get(name, default)
    if value is RequestError:
        raise RequestError("missing argument '%s'" % name)
    if value is default:
        return value
    if isinstance(value, bool) and bool not in (kind if isinstance(kind, tuple) else (kind,)):
        raise RequestError("argument '%s' has the wrong type" % name)
    if not isinstance(value, kind):
        raise RequestError("argument '%s' has the wrong type" % name)
    return value


class Client:
    """The editor's side: framed messages in, framed messages out with our own numbering."""

    def __init__(self, read, write):
        self._read, self._write = read, write
        self.lock = threading.Lock()
        self.seq = 0
        self.open = True

    def messages(self):
        reader = wire.MessageReader()
        while True:
            try:
                data = self._read()
            except OSError:
                data = b""
            if not data:
                log("client: end of input")
                return
            for message in reader.feed(data):
                log("client -> %r" % (message,))
                yield message

    def send(self, message):
        with self.lock:
            if not self.open:
                return
            self.seq += 1
            message = dict(message, seq=self.seq)
            log("client <- %r" % (message,))
            try:
                self._write(wire.encode(message))
            except (OSError, ValueError) as exc:
                log("client: write failed: %s" % exc)
                self.open = False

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


class Session:
    def __init__(self, client):
        self.client = client
        self.lock = threading.Lock()
        self.debuggee = None
        self.process = None
        self.launched = False
        self.forwarded = {}
        self.next_seq = 0
        self.exit_code = None
        self.terminated = False
        self.exited_sent = False
        self.debuggee_gone = False
        self.ended = threading.Event()
        self.output_threads = []
        self.stderr_tail = []

    # ---- the editor's requests ---------------------------------------------------------------

    def run(self):
        try:
            for message in self.client.messages():
                self.dispatch(message)
                if self.ended.is_set():
                    break
        finally:
            self.shutdown()

    def dispatch(self, message):
        if isinstance(message, wire.FramingError):
            self.client.event("output", {"category": "important",
                                         "output": "quorreldb.dap: ignored a malformed message: %s\n" % message.text})
            return
        if message.get("type") != "request" or not isinstance(message.get("command"), str) \
                or not isinstance(message.get("seq"), int):
            if isinstance(message.get("seq"), int):
                self.client.respond(message, error="not a request")
            else:
                self.client.event("output", {"category": "important",
                                             "output": "quorreldb.dap: ignored a message that is not a request\n"})
            return
        command = message["command"]
        args = message.get("arguments", {})
        try:
            if args is None:
                args = {}
            if not isinstance(args, dict):
                raise RequestError("arguments must be an object")
            handler = getattr(self, "on_" + command, None) if command.isalnum() else None
            if handler is not None:
                handler(message, args)
            elif self.debuggee is not None:
                self.forward(message)
            else:
                raise RequestError("no program is being debugged yet: '%s' needs launch or attach"
                                   % command)
        except RequestError as exc:
            self.client.respond(message, error=str(exc))
        except Exception as exc:  # a fault of ours answers this request only
            self.client.respond(message, error="%s failed: %s: %s" % (command, type(exc).__name__, exc))

    def on_initialize(self, request, args):
        self.client.respond(request, CAPABILITIES)

    def _start_check(self):
        if self.debuggee is not None or self.process is not None:
            raise RequestError("a program is already being debugged")

    def on_launch(self, request, args):
        self._start_check()
        program = check(args, "program", str, None)
        module = check(args, "module", str, None)
        if bool(program) == bool(module):
            raise RequestError("launch needs exactly one of 'program' and 'module'")
        argv = check(args, "args", list, [])
        if not all(isinstance(a, str) for a in argv):
            raise RequestError("argument 'args' must be a list of strings")
        cwd = check(args, "cwd", str, None) or None
        if cwd is not None and not os.path.isdir(cwd):
            raise RequestError("cwd %r is not a directory" % cwd)
        env_changes = check(args, "env", dict, {})
        if not all(isinstance(v, (str, type(None))) for v in env_changes.values()):
            raise RequestError("argument 'env' must map names to strings")
        stop_on_entry = check(args, "stopOnEntry", bool, False)
        engine = check(args, "engine", str, None)
        if engine not in (None, "settrace", "monitoring"):
            raise RequestError("engine must be 'settrace' or 'monitoring'")
        python = check(args, "python", (str, list), None) or sys.executable
        if isinstance(python, list):
            if not python or not all(isinstance(p, str) for p in python):
                raise RequestError("argument 'python' must be a path or a list of strings")
            python, python_args = python[0], python[1:]
        else:
            python_args = []
        resolved = shutil.which(python) or python
        if not os.path.isfile(resolved):
            raise RequestError("interpreter %r not found" % python)
        core_dir = check(args, "quorrelPath", str, None) or core_dir_for(resolved)
        if program:
            program = os.path.join(cwd or os.getcwd(), program)
            if not os.path.isfile(program):
                raise RequestError("program %r not found" % program)

        env = dict(os.environ)
        for name, value in env_changes.items():
            if value is None:
                env.pop(name, None)
            else:
                env[name] = value
        path = [p for p in (core_dir, PACKAGE_ROOT, env.get("PYTHONPATH")) if p]
        env["PYTHONPATH"] = os.pathsep.join(path)
        env["PYTHONUNBUFFERED"] = "1"

        server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        server.bind(("127.0.0.1", 0))
        server.listen(1)
        port = server.getsockname()[1]
        command = [resolved] + python_args + ["-m", "quorreldb.dap.debuggee",
                                              "--connect", "127.0.0.1:%d" % port]
        if engine:
            command += ["--engine", engine]
        command += ["-m", module] if module else [program]
        command += argv
        try:
            self.process = subprocess.Popen(command, cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        except OSError as exc:
            server.close()
            raise RequestError("cannot start %s: %s" % (resolved, exc))
        self.launched = True
        self._pipe(self.process.stdout, "stdout")
        self._pipe(self.process.stderr, "stderr")
        try:
            conn = self._accept(server)
        finally:
            server.close()
        if conn is None:
            self._kill()
            for t in self.output_threads:
                t.join(2)
            tail = "".join(self.stderr_tail)[-2000:]
            self.process = None
            hint = "" if core_dir else " (no core build found for %s; set quorrelPath)" % resolved
            raise RequestError("the debuggee did not start%s%s" % (hint, (":\n" + tail) if tail else ""))
        self._connected(conn, request, stop_on_entry)
        threading.Thread(target=self._wait_process, name="process waiter", daemon=True).start()

    def _accept(self, server):
        server.settimeout(0.1)
        deadline = time.monotonic() + CONNECT_TIMEOUT
        while time.monotonic() < deadline:
            try:
                conn, _ = server.accept()
                conn.settimeout(None)
                return conn
            except socket.timeout:
                if self.process.poll() is not None:
                    return None
        return None

    def on_attach(self, request, args):
        self._start_check()
        host = check(args, "host", str, "127.0.0.1") or "127.0.0.1"
        port = check(args, "port", int, None)
        connect = check(args, "connect", dict, None)
        if connect is not None:
            host = check(connect, "host", str, host)
            port = check(connect, "port", int, port)
        if port is None or not 0 < port < 65536:
            raise RequestError("attach needs a 'port' between 1 and 65535")
        stop_on_entry = check(args, "stopOnEntry", bool, False)
        deadline = time.monotonic() + check(args, "timeout", (int, float), 10)
        while True:
            try:
                conn = socket.create_connection((host, port), timeout=5)
                conn.settimeout(None)
                break
            except OSError as exc:
                if time.monotonic() >= deadline:
                    raise RequestError("cannot attach to %s:%d: %s" % (host, port, exc))
                time.sleep(0.1)
        self._connected(conn, request, stop_on_entry)

    def _connected(self, conn, request, stop_on_entry):
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.debuggee = conn
        self.debuggee_lock = threading.Lock()
        threading.Thread(target=self._debuggee_loop, name="debuggee reader", daemon=True).start()
        self.forward({"seq": 0, "command": "quorrelSetup", "arguments": {"stopOnEntry": stop_on_entry}},
                     internal=True)
        self.client.respond(request)
        self.client.event("initialized")

    def on_disconnect(self, request, args):
        terminate = check(args, "terminateDebuggee", bool, self.launched)
        if self.debuggee is not None and not (terminate and self.launched):
            done = self.forward({"seq": 0, "command": "disconnect", "arguments": {}}, internal=True)
            done.wait(DETACH_TIMEOUT)
        if terminate and self.launched:
            self._kill()
        elif self.debuggee is not None:
            self._close_debuggee()
        self.client.respond(request)
        if self.process is not None:
            self._wait_process()
        self._terminated()
        self.ended.set()

    def on_terminate(self, request, args):
        if self.process is not None:
            self.client.respond(request)
            self._kill(gracefully=True)
        elif self.debuggee is not None:
            self.forward(request)
        else:
            raise RequestError("no program is being debugged")

    # ---- the debuggee ------------------------------------------------------------------------

    def forward(self, request, internal=False):
        done = threading.Event()
        with self.lock:
            self.next_seq += 1
            seq = self.next_seq
            self.forwarded[seq] = (request, internal, done)
            gone = self.debuggee_gone
        if gone:
            self._answer(seq, None)
            return done
        message = {"type": "request", "seq": seq, "command": request["command"],
                   "arguments": request.get("arguments") or {}}
        try:
            with self.debuggee_lock:
                self.debuggee.sendall(wire.encode(message))
        except OSError:
            self._answer(seq, None)
        return done

    def _answer(self, seq, response):
        with self.lock:
            entry = self.forwarded.pop(seq, None)
        if entry is None:
            return
        request, internal, done = entry
        if not internal:
            if response is None:
                self.client.respond(request, error="the debuggee has ended")
            else:
                out = dict(response, request_seq=request["seq"], command=request["command"])
                out.pop("seq", None)
                self.client.send(out)
        done.set()

    def _debuggee_loop(self):
        reader = wire.MessageReader()
        conn = self.debuggee
        while True:
            try:
                data = conn.recv(65536)
            except OSError:
                data = b""
            if not data:
                break
            for message in reader.feed(data):
                if isinstance(message, wire.FramingError):
                    continue
                if message.get("type") == "response":
                    self._answer(message.get("request_seq"), message)
                elif message.get("type") == "event":
                    if message.get("event") == "quorrelExited":
                        self.exit_code = (message.get("body") or {}).get("exitCode")
                        continue
                    message.pop("seq", None)
                    self.client.send(message)
        with self.lock:
            self.debuggee_gone = True
            pending = list(self.forwarded)
        for seq in pending:
            self._answer(seq, None)
        if self.process is None:  # attached: the connection is all we know of the program
            if self.exit_code is not None:
                self.client.event("exited", {"exitCode": self.exit_code})
            self._terminated()

    def _close_debuggee(self):
        try:
            self.debuggee.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass

    def _pipe(self, stream, category):
        def pump():
            decoder = codecs.getincrementaldecoder("utf-8")("replace")
            fd = stream.fileno()
            while True:
                try:
                    data = os.read(fd, 65536)
                except OSError:
                    data = b""
                text = decoder.decode(data, final=not data)
                if text:
                    if category == "stderr":
                        self.stderr_tail.append(text)
                        del self.stderr_tail[:-50]
                    self.client.event("output", {"category": category, "output": text})
                if not data:
                    return
        thread = threading.Thread(target=pump, name=category + " pump", daemon=True)
        thread.start()
        self.output_threads.append(thread)

    def _wait_process(self):
        code = self.process.wait()
        for t in self.output_threads:
            t.join(5)
        if code < 0:
            code = 128 - code  # killed by a signal, as a shell reports it
        with self.lock:
            first = not self.exited_sent
            self.exited_sent = True
        if first:
            self.client.event("exited", {"exitCode": code})
        self._terminated()

    def _kill(self, gracefully=False):
        process = self.process
        if process is None or process.poll() is not None:
            return
        if not gracefully:
            process.kill()
            return
        process.send_signal(signal.SIGTERM)

        def finish():
            try:
                process.wait(KILL_GRACE)
            except subprocess.TimeoutExpired:
                process.kill()
        threading.Thread(target=finish, daemon=True).start()

    def _terminated(self):
        with self.lock:
            if self.terminated:
                return
            self.terminated = True
        self.client.event("terminated")

    def shutdown(self):
        """The editor is gone or said goodbye: leave nothing running that we started."""
        if self.launched:
            self._kill()
        if self.debuggee is not None:
            self._close_debuggee()


def serve_stdio():
    stdin = sys.stdin.buffer
    stdout = sys.stdout.buffer
    sys.stdout = sys.stderr  # a stray print must not corrupt the protocol stream
    fd = stdin.fileno()

    def write(data):
        stdout.write(data)
        stdout.flush()
    Session(Client(lambda: os.read(fd, 65536), write)).run()


def serve_tcp(host, port):
    server = socket.socket(socket.AF_INET6 if ":" in host else socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind((host, port))
    server.listen(1)
    sys.stderr.write("quorreldb.dap: listening on %s:%d\n" % (host, server.getsockname()[1]))
    sys.stderr.flush()
    while True:
        conn, _ = server.accept()

        def write(data, conn=conn):
            conn.sendall(data)
        try:
            Session(Client(lambda conn=conn: conn.recv(65536), write)).run()
        finally:
            conn.close()


def main(argv=None):
    parser = argparse.ArgumentParser(prog="python -m quorreldb.dap",
                                     description="Debug Adapter Protocol server on the quorrel core.")
    parser.add_argument("--listen", metavar="[HOST:]PORT",
                        help="serve clients over TCP instead of stdin/stdout (host 127.0.0.1 "
                             "unless given)")
    opts = parser.parse_args(argv)
    if opts.listen:
        host, _, port = opts.listen.rpartition(":")
        try:
            port = int(port)
        except ValueError:
            parser.error("--listen: bad port %r" % opts.listen)
        try:
            serve_tcp(host.strip("[]") or "127.0.0.1", port)
        except KeyboardInterrupt:
            return 0
        return 0
    serve_stdio()
    return 0
