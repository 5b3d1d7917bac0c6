"""The console debugger against the interpreter's own pdb, as ratios to the untraced run.

Rows: a breakpoint whose condition is always false on a hot line; running to a breakpoint at the
end of a line-heavy workload. Each debugger runs the workload from its first line with
`continue`, as a user would. Untraced and debugged runs alternate in one process; the figure is
the median ratio. "overhead x" is how many times pdb's overhead (ratio - 1) is ours (">N" when ours
is within run-to-run noise; N is then a lower bound).

    PYTHONPATH=build/py/<tag>:. python bench/console_bench.py [--n N] [--repeat R]
"""
from __future__ import print_function

import bdb
import os
import pdb
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import console_workload  # noqa: E402
import quorreldb  # noqa: E402

try:
    from StringIO import StringIO
except ImportError:
    from io import StringIO

# Below this overhead (as a fraction of the untraced time) a ratio is within run-to-run noise.
NOISE = 0.05
WORKLOAD_FILE = os.path.abspath(console_workload.__file__).replace(".pyc", ".py")


def marked_line(marker):
    with open(WORKLOAD_FILE) as source:
        for number, text in enumerate(source, 1):
            if text.rstrip().endswith("# " + marker):
                return number
    raise LookupError(marker)


def debugged(debugger_class, function, n, line, cond):
    """Run function(n) under a fresh debugger: stop at its first line, set the breakpoint,
    continue; continue again when the breakpoint stops."""
    commands = "break %s:%d%s\ncontinue\ncontinue\ncontinue\n" % (
        WORKLOAD_FILE, line, ", " + cond if cond else "")
    sink = StringIO()
    debugger = debugger_class(stdin=StringIO(commands), stdout=sink)
    debugger.use_rawinput = 0
    start = time.perf_counter() if hasattr(time, "perf_counter") else time.time()
    debugger.runcall(function, n)
    elapsed = (time.perf_counter() if hasattr(time, "perf_counter") else time.time()) - start
    clear_breakpoints()
    if cond is None and "console_workload.py(%d)" % line not in sink.getvalue():
        raise AssertionError("%s never stopped at the breakpoint" % debugger_class.__module__)
    return elapsed


def clear_breakpoints():
    """bdb's store is shared by every instance (clearBreakpoints arrived in 3.10)."""
    if hasattr(bdb.Breakpoint, "clearBreakpoints"):
        bdb.Breakpoint.clearBreakpoints()
    else:
        bdb.Breakpoint.next = 1
        bdb.Breakpoint.bplist = {}
        bdb.Breakpoint.bpbynumber = [None]


def untraced(function, n):
    clock = time.perf_counter if hasattr(time, "perf_counter") else time.time
    start = clock()
    function(n)
    return clock() - start


def median(values):
    values = sorted(values)
    return values[len(values) // 2]


def measure(function, n, line, cond, repeat):
    ratios = {"quorreldb": [], "pdb": []}
    for i in range(repeat):
        order = [("quorreldb", quorreldb.Pdb), ("pdb", pdb.Pdb)]
        if i % 2:
            order.reverse()
        for name, cls in order:
            base = untraced(function, n)
            ratios[name].append(debugged(cls, function, n, line, cond) / base)
    return median(ratios["quorreldb"]), median(ratios["pdb"])


def main():
    n = 100000
    repeat = 3
    args = sys.argv[1:]
    if "--n" in args:
        n = int(args[args.index("--n") + 1])
    if "--repeat" in args:
        repeat = int(args[args.index("--repeat") + 1])
    rows = [
        ("false condition on a hot line", console_workload.hot_loop, marked_line("CONDITION"),
         "i < 0"),
        ("run to a breakpoint at the end", console_workload.line_heavy, marked_line("END"),
         None),
    ]
    engine = os.environ.get("QUORRELDB_ENGINE") or quorreldb.console._default_engine()
    print("console debugger, %s (engine %s), n=%d, median of %d"
          % (sys.version.split()[0], engine, n, repeat))
    print("%-34s %10s %10s %12s" % ("", "quorreldb", "pdb", "overhead x"))
    for title, function, line, cond in rows:
        ours, theirs = measure(function, n, line, cond, repeat)
        if ours - 1 < NOISE:
            # No overhead above the run-to-run noise: the factor is a lower bound.
            factor = ">%.0fx" % ((theirs - 1) / NOISE)
        else:
            factor = "%.1fx" % ((theirs - 1) / (ours - 1))
        print("%-34s %9.2fx %9.2fx %12s" % (title, ours, theirs, factor))


if __name__ == "__main__":
    main()
