"""Debug adapter benchmark: for each interpreter built for, the time from `launch` to the first
breakpoint stop at the end of a line-heavy program, as a ratio to running the program untraced
(process start included in both), and the round-trip time of a step (`next` request to `stopped`
event). Runs the adapter on the interpreter running this script (3.8+).

    python3 bench/dap_bench.py [--runs N] [--build DIR] [PYTHON...]
"""
import argparse
import glob
import os
import select
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, ROOT)
from quorreldb.dap import wire  # noqa: E402

PROGRAM = """\
def work(n):
    total = 0
    for i in range(n):
        total += i * i %% 7
        if total > 1000000:
            total -= 1000000
    return total


result = work(%d)
done = result  # the breakpoint
for k in range(1000):
    done += 1
"""
STEPS = 50


class Adapter(object):
    def __init__(self, env):
        self.proc = subprocess.Popen([sys.executable, "-m", "quorreldb.dap"], cwd=ROOT, env=env,
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.reader = wire.MessageReader()
        self.queue = []
        self.seq = 0

    def send(self, command, **args):
        self.seq += 1
        self.proc.stdin.write(wire.encode({"type": "request", "seq": self.seq, "command": command,
                                           "arguments": args}))
        self.proc.stdin.flush()
        return self.seq

    def wait(self, test, timeout=120):
        end = time.time() + timeout
        while True:
            for i, m in enumerate(self.queue):
                if test(m):
                    return self.queue.pop(i)
            if time.time() > end:
                raise RuntimeError("adapter gave no answer")
            select.select([self.proc.stdout], [], [], 1)
            data = os.read(self.proc.stdout.fileno(), 65536)
            if not data:
                raise RuntimeError("adapter ended")
            self.queue.extend(m for m in self.reader.feed(data) if isinstance(m, dict))

    def event(self, name):
        return self.wait(lambda m: m.get("type") == "event" and m.get("event") == name)

    def response(self, seq):
        m = self.wait(lambda m: m.get("type") == "response" and m.get("request_seq") == seq)
        if not m.get("success"):
            raise RuntimeError(m.get("message"))
        return m

    def close(self):
        try:
            self.send("disconnect")
        except OSError:
            pass
        self.proc.stdin.close()
        self.proc.wait(10)


def debugged_run(python, program, line, env, steps):
    adapter = Adapter(env)
    try:
        adapter.response(adapter.send("initialize", adapterID="bench"))
        start = time.perf_counter()
        launch = adapter.send("launch", program=program, python=python)
        adapter.event("initialized")
        adapter.response(adapter.send("setBreakpoints", source={"path": program},
                                      breakpoints=[{"line": line}]))
        adapter.response(adapter.send("configurationDone"))
        adapter.response(launch)
        stopped = adapter.event("stopped")
        elapsed = time.perf_counter() - start
        thread = stopped["body"]["threadId"]
        trips = []
        for _ in range(steps):
            t0 = time.perf_counter()
            adapter.send("next", threadId=thread)
            adapter.event("stopped")
            trips.append(time.perf_counter() - t0)
        return elapsed, trips
    finally:
        adapter.close()


def untraced_run(python, program):
    start = time.perf_counter()
    subprocess.check_call([python, program])
    return time.perf_counter() - start


def interpreters(build):
    out = []
    for marker in sorted(glob.glob(os.path.join(build, "py", "*", "interpreter"))):
        if marker.split(os.sep)[-2].endswith("-dbg"):
            continue  # a debug interpreter's timings mean nothing
        with open(marker) as f:
            out.append(f.read().strip())
    return out


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--iterations", type=int, default=2000000)
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("pythons", nargs="*")
    opts = parser.parse_args()
    env = dict(os.environ, QUORREL_BUILD_DIR=opts.build, PYTHONPATH=ROOT)
    with tempfile.TemporaryDirectory() as tmp:
        program = os.path.join(tmp, "line_heavy.py")
        with open(program, "w") as f:
            f.write(PROGRAM % opts.iterations)
        # The same program with an empty loop: what starting up costs, traced or not.
        empty = os.path.join(tmp, "line_light.py")
        with open(empty, "w") as f:
            f.write(PROGRAM % 0)
        line = PROGRAM.splitlines().index("done = result  # the breakpoint") + 1
        print("launch to first breakpoint after %d loop iterations (median of %d, process start "
              "included), and step round trip (median of %d steps)"
              % (opts.iterations, opts.runs, STEPS))
        print("'loop ratio' leaves out start-up: (debugged - debugged empty loop) / "
              "(untraced - untraced empty loop)")
        print("%-42s %9s %9s %7s %9s %9s %7s %8s" % ("interpreter", "untraced", "debugged", "ratio",
                                                   "empty", "empty dbg", "loop", "step"))
        for python in opts.pythons or interpreters(opts.build):
            plain, debugged, plain0, debugged0, trips = [], [], [], [], []
            for run in range(opts.runs):
                order = (0, 1) if run % 2 == 0 else (1, 0)
                for which in order:
                    if which == 0:
                        plain.append(untraced_run(python, program))
                        plain0.append(untraced_run(python, empty))
                    else:
                        elapsed, steps = debugged_run(python, program, line, env,
                                                      STEPS if run == 0 else 0)
                        debugged.append(elapsed)
                        trips.extend(steps)
                        debugged0.append(debugged_run(python, empty, line, env, 0)[0])
            p, d = statistics.median(plain), statistics.median(debugged)
            p0, d0 = statistics.median(plain0), statistics.median(debugged0)
            print("%-42s %8.3fs %8.3fs %6.2fx %8.3fs %8.3fs %6.2fx %6.2fms"
                  % (python, p, d, d / p, p0, d0, (d - d0) / max(p - p0, 1e-9),
                     statistics.median(trips) * 1000))
            sys.stdout.flush()
    return 0


if __name__ == "__main__":
    sys.exit(main())
