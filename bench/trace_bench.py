"""Cost of tracing the same workload untraced, under the core and under bdb.

Prints, per configuration, the median of several runs as a ratio to the untraced run measured
in the same process (untraced and traced runs back to back, order alternated).

    PYTHONPATH=build/py/<tag> python bench/trace_bench.py [--n N] [--repeat R] [--only TEXT]

--only runs just the rows whose name contains TEXT.
"""
from __future__ import print_function

import bdb
import os
import shutil
import sys
import tempfile
import threading
import time
import types

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import bench_floor  # noqa: E402
import quorrel  # noqa: E402
import workload  # noqa: E402

try:
    import builtins
except ImportError:
    import __builtin__ as builtins

WORKLOAD_FILE = os.path.join(HERE, "workload.py")
OTHER_FILE = os.path.join(HERE, "not_the_workload.py")


def unknown_copy():
    """The workload compiled under a name that is no file: code the core's file tables do not
    know, so every event at a breakpoint's line number works out the frame's name again."""
    with open(WORKLOAD_FILE) as source:
        code = compile(source.read(), os.path.join(HERE, "no_such_dir", "workload.py"), "exec")
    namespace = {}
    exec(code, namespace)
    return namespace["workload"]


def marked_line(mark):
    with open(WORKLOAD_FILE) as source:
        for number, text in enumerate(source, 1):
            if text.rstrip().endswith(mark):
                return number


def workload_lines():
    code_objects = [workload.workload.__code__, workload.mix.__code__]
    lines = set()
    for code in code_objects:
        lines.update(range(code.co_firstlineno, code.co_firstlineno + 8))
    return sorted(lines)


MANY_CODES = 12000
MANY_SOURCE = "def f(x):\n    return (x * 31 + 7) & 0xffff\n"
MANY_BODY_LINE = 2


class ManyCodes(object):
    """Modules of 12,000 functions, each with a code object of its own, all compiled from one
    real file: the scan when tracing starts enters every one in the code cache, and each line
    event at a breakpoint's line number looks the running code up there."""

    def __init__(self):
        self.directory = tempfile.mkdtemp(prefix="quorrel_bench_")
        self.path = os.path.join(self.directory, "many.py")
        with open(self.path, "w") as out:
            out.write(MANY_SOURCE)
        self.count = 0

    def module(self):
        self.count += 1
        module = types.ModuleType("quorrel_bench_many_%d" % self.count)
        module.__file__ = self.path
        for i in range(MANY_CODES):
            namespace = {"__file__": self.path}
            exec(compile(MANY_SOURCE, self.path, "exec"), namespace)
            setattr(module, "f%d" % i, namespace["f"])
        sys.modules[module.__name__] = module
        return module

    def functions(self, module):
        return [getattr(module, "f%d" % i) for i in range(MANY_CODES)]

    def close_modules(self):
        for name in [m for m in sys.modules if m.startswith("quorrel_bench_many_")]:
            del sys.modules[name]

    def close(self):
        self.close_modules()
        shutil.rmtree(self.directory, True)


def call_round_robin(functions, n):
    total = 0
    count = len(functions)
    for i in range(n):
        total = functions[i % count](total)
    return total


def many_codes_runners(many, dropped):
    """(traced, untraced) runners over 12,000 live functions; with dropped, 12,000 more are
    registered when tracing starts and freed at once, so the first sweep meets 12,000 stale
    entries spread among the live ones. Only the calls are timed, not the scan."""

    def traced(n, breaks):
        live = many.functions(many.module())
        doomed = many.module() if dropped else None
        core_setup(breaks)
        quorrel.continue_run()
        quorrel.start_trace(0, 0xffffff)  # the scan: not timed
        if doomed is not None:
            del sys.modules[doomed.__name__]
            doomed.__dict__.clear()
        start = time.perf_counter() if hasattr(time, "perf_counter") else time.time()
        call_round_robin(live, n)
        quorrel.stop_trace()
        elapsed = (time.perf_counter() if hasattr(time, "perf_counter") else time.time()) - start
        quorrel.destroy()
        many.close_modules()
        return elapsed

    def untraced(n, breaks):
        live = many.functions(many.module())
        start = time.perf_counter() if hasattr(time, "perf_counter") else time.time()
        call_round_robin(live, n)
        elapsed = (time.perf_counter() if hasattr(time, "perf_counter") else time.time()) - start
        many.close_modules()
        return elapsed
    return traced, untraced


def noop(*args):
    return None


def reinstalled(n):
    """The workload after the program installs the thread's trace function again from Python,
    as doctest does on every run."""
    sys.settrace(sys.gettrace())
    return workload.workload(n)


def core_setup(breaks, commands=()):
    queue = list(commands)

    def on_stop(frame, report):
        getattr(quorrel, queue.pop(0) if queue else "continue_run")()

    def on_exception(frame, arg, report):
        quorrel.continue_run()
    quorrel.init(0, 0, 0, 0, 0, 0, noop, on_stop, on_stop, on_exception, noop, None,
                 builtins.__import__)
    for file_name, line, cond in breaks:
        quorrel.set_break(file_name, line, 1, 0, cond, 0)


def run_core(n, breaks, func=None, engine="settrace", commands=()):
    if engine != quorrel.get_trace_engine():
        quorrel.set_trace_engine(engine)
    core_setup(breaks, commands)
    quorrel.continue_run()
    start = time.perf_counter() if hasattr(time, "perf_counter") else time.time()
    quorrel.start_trace(0, 0xffffff)
    (func or workload.workload)(n)
    quorrel.stop_trace()
    elapsed = (time.perf_counter() if hasattr(time, "perf_counter") else time.time()) - start
    quorrel.destroy()
    return elapsed


class QuietBdb(bdb.Bdb):
    def user_line(self, frame):
        self.set_continue()

    def user_call(self, frame, args):
        pass

    def user_return(self, frame, value):
        pass


def clear_bdb_breaks():
    # bdb keeps its breakpoints on the class, shared by every instance.
    bdb.Breakpoint.next = 1
    bdb.Breakpoint.bplist = {}
    bdb.Breakpoint.bpbynumber = [None]


def run_bdb(n, breaks):
    debugger = QuietBdb()
    for file_name, line, cond in breaks:
        debugger.set_break(file_name, line, cond=cond)
    debugger.botframe = None
    start = time.perf_counter() if hasattr(time, "perf_counter") else time.time()
    debugger.set_continue()
    sys.settrace(debugger.trace_dispatch)
    workload.workload(n)
    sys.settrace(None)
    elapsed = (time.perf_counter() if hasattr(time, "perf_counter") else time.time()) - start
    clear_bdb_breaks()
    return elapsed


def run_settrace_floor(n, breaks):
    start = time.perf_counter() if hasattr(time, "perf_counter") else time.time()
    sys.settrace(bench_floor.noop_trace)
    workload.workload(n)
    sys.settrace(None)
    return (time.perf_counter() if hasattr(time, "perf_counter") else time.time()) - start


def run_c_floor(n, breaks):
    start = time.perf_counter() if hasattr(time, "perf_counter") else time.time()
    bench_floor.install_c_hook()
    workload.workload(n)
    bench_floor.remove_c_hook()
    return (time.perf_counter() if hasattr(time, "perf_counter") else time.time()) - start


def run_monitoring_floor(n, breaks):
    """A do-nothing sys.monitoring tool that switches off every location it is told about."""
    monitoring = sys.monitoring
    events = monitoring.events
    disable = monitoring.DISABLE
    tool = monitoring.PROFILER_ID

    def off(*args):
        return disable

    def off_global(*args):
        return None
    local = (events.LINE, events.JUMP, events.PY_START, events.PY_RESUME, events.PY_RETURN,
             events.PY_YIELD, events.STOP_ITERATION)
    others = (events.PY_THROW, events.PY_UNWIND, events.RAISE)
    monitoring.use_tool_id(tool, "floor")
    mask = 0
    for event in local + others:
        monitoring.register_callback(tool, event, off if event in local else off_global)
        mask |= event
    start = time.perf_counter()
    monitoring.set_events(tool, mask)
    monitoring.restart_events()
    workload.workload(n)
    monitoring.set_events(tool, 0)
    elapsed = time.perf_counter() - start
    monitoring.free_tool_id(tool)
    return elapsed


def run_plain(n, breaks, func=None):
    start = time.perf_counter() if hasattr(time, "perf_counter") else time.time()
    (func or workload.workload)(n)
    return (time.perf_counter() if hasattr(time, "perf_counter") else time.time()) - start


def run_threads(n, count, busy, engine=None):
    """The workload in the main thread while `count` other threads wait on a lock (idle) or run
    the workload too (busy); the time until every busy thread is done. With an engine, every
    thread is traced, those threads included (they are running when tracing starts)."""
    go, release = threading.Event(), threading.Event()

    def worker():
        go.wait()
        if busy:
            workload.workload(n)
        else:
            release.wait()
    threads = [threading.Thread(target=worker) for _ in range(count)]
    for thread in threads:
        thread.start()
    if engine:
        if engine != quorrel.get_trace_engine():
            quorrel.set_trace_engine(engine)
        core_setup([])
        quorrel.set_trace_threads(1)
        quorrel.continue_run()
    start = time.perf_counter() if hasattr(time, "perf_counter") else time.time()
    if engine:
        quorrel.start_trace(0, 0xffffff)
    go.set()
    workload.workload(n)
    if busy:
        for thread in threads:
            thread.join()
    if engine:
        quorrel.stop_trace()
    elapsed = (time.perf_counter() if hasattr(time, "perf_counter") else time.time()) - start
    release.set()
    for thread in threads:
        thread.join()
    if engine:
        quorrel.destroy()
    return elapsed


def median(values):
    values = sorted(values)
    return values[len(values) // 2]


def main():
    n = 200000
    repeat = 5
    args = sys.argv[1:]
    if "--n" in args:
        n = int(args[args.index("--n") + 1])
    if "--repeat" in args:
        repeat = int(args[args.index("--repeat") + 1])
    only = args[args.index("--only") + 1] if "--only" in args else ""
    count = 4
    if "--threads" in args:
        count = int(args[args.index("--threads") + 1])
    hot = marked_line("# HOT")
    step = marked_line("# STEP")
    copy = unknown_copy()
    never_runs = (os.path.abspath(__file__), 1, None)  # a file the workload never runs
    elsewhere = [(OTHER_FILE, line, None) for line in workload_lines()]
    false_cond = [(WORKLOAD_FILE, hot, "i < 0")]
    wide_false_cond = [(WORKLOAD_FILE, marked_line("# WIDE"), "i < 0")]
    step_over = [(WORKLOAD_FILE, step, None)]
    engines = ["settrace"]
    if hasattr(sys, "monitoring"):
        engines.append("monitoring")

    def core(engine, func=None, commands=()):
        return lambda n, breaks: run_core(n, breaks, func, engine, commands)

    def plain_wide(n, breaks):
        return run_plain(n, breaks, workload.wide)
    configurations = [
        ("floor: do-nothing C function with sys.settrace", run_settrace_floor, []),
        ("floor: do-nothing C-level hook", run_c_floor, []),
    ]
    if "monitoring" in engines:
        configurations.append(
            ("floor: do-nothing monitoring tool answering DISABLE", run_monitoring_floor, []))
    for engine in engines:
        tag = "core" if engine == "settrace" else "core[monitoring]"
        configurations += [
            (tag + ", no breakpoints", core(engine), []),
            (tag + ", breakpoints in a file that never runs", core(engine), [never_runs]),
            (tag + ", breakpoints on the workload's lines in another file", core(engine),
             elsewhere),
            (tag + ", the same, code unknown to the file tables", core(engine, copy), elsewhere),
            (tag + ", false condition on the hot line", core(engine), false_cond),
            (tag + ", no breakpoints, a loop among 23 locals", core(engine, workload.wide), [],
             plain_wide),
            (tag + ", false condition on its hot line", core(engine, workload.wide),
             wide_false_cond, plain_wide),
            (tag + ", stepping over a call to the workload", core(
                engine, workload.step_over_target, ["step_over"]), step_over),
        ]
        if engine == "settrace":
            configurations.append((tag + ", the same lines, sys.settrace(sys.gettrace()) first",
                                   core(engine, reinstalled), elsewhere))
        # Every thread traced: the untraced run has the same threads.
        for busy in (False, True):
            configurations.append((
                "%s, every thread traced, %d %s threads" % (tag, count,
                                                            "busy" if busy else "idle"),
                lambda n, breaks, e=engine, b=busy: run_threads(n, count, b, e), [],
                lambda n, breaks, b=busy: run_threads(n, count, b)))
    many = ManyCodes()
    many_breaks = [(OTHER_FILE, MANY_BODY_LINE, None)]
    traced, untraced = many_codes_runners(many, False)
    configurations.append(("core, 12,000 code objects, breakpoint at their line elsewhere",
                           traced, many_breaks, untraced))
    traced, untraced = many_codes_runners(many, True)
    configurations.append(("core, the same, 12,000 more freed as the run starts",
                           traced, many_breaks, untraced))
    configurations += [
        ("bdb, a breakpoint in a file that never runs", run_bdb, [never_runs]),
        ("bdb, false condition on the hot line", run_bdb, false_cond),
    ]
    print("python %s, n=%d, median of %d; ratio = traced / untraced" %
          (sys.version.split()[0], n, repeat))
    results = {}
    for configuration in configurations:
        name, runner, breaks = configuration[:3]
        if only not in name:
            continue
        plain_runner = configuration[3] if len(configuration) > 3 else run_plain
        ratios = []
        for r in range(repeat):
            if r % 2:
                traced, plain = runner(n, breaks), plain_runner(n, breaks)
            else:
                plain, traced = plain_runner(n, breaks), runner(n, breaks)
            ratios.append(traced / plain)
        results[name] = median(ratios)
        print("%-62s %6.2fx" % (name, results[name]))
    many.close()
    if only:
        return
    for tag in ["core" if engine == "settrace" else "core[monitoring]" for engine in engines]:
        print("%-62s %6.2f" % (tag + ", false condition / no breakpoints",
                               results[tag + ", false condition on the hot line"] /
                               results[tag + ", no breakpoints"]))
        print("%-62s %6.2f" % (tag + ", the same among 23 locals",
                               results[tag + ", false condition on its hot line"] /
                               results[tag + ", no breakpoints, a loop among 23 locals"]))
    print("%-62s %6.2f" % ("core, no breakpoints / C-level floor",
                           results["core, no breakpoints"] /
                           results["floor: do-nothing C-level hook"]))
    if "monitoring" in engines:
        print("%-62s %6.2f" % ("core[monitoring] / core, false condition on the hot line",
                               results["core[monitoring], false condition on the hot line"] /
                               results["core, false condition on the hot line"]))


if __name__ == "__main__":
    main()
