"""Cost of one exception unwinding through a deep stack, per exception mode.

An exception raised at depth D and caught at the bottom: every frame it leaves gets an exception
event, and mode 2 asks at each one whether something up to the bottom frame will catch it. The
rows give the time for one such exception in milliseconds, untraced and in modes 0 and 2 (the
last with the ratio to mode 0), then for an exception that escapes the bottom frame in mode 2,
where it stops in every frame (the stop callback just continues), with and without stop-once.

    PYTHONPATH=build/py/<tag> python bench/unwind_bench.py [--depths 1000,2000] [--repeat R]
"""
from __future__ import print_function

import sys
import time

import quorrel

try:
    import builtins
except ImportError:
    import __builtin__ as builtins

clock = time.perf_counter if hasattr(time, "perf_counter") else time.time


def noop(*args):
    return None


def on_stop(*args):
    quorrel.continue_run()


def dive(depth):
    if depth == 0:
        raise KeyError("deep")
    dive(depth - 1)


def caught(depth):
    try:
        dive(depth)
    except KeyError:
        pass


def escaping(depth):
    dive(depth)


def stack_depth():
    depth, frame = 0, sys._getframe(1)
    while frame is not None:
        depth, frame = depth + 1, frame.f_back
    return depth


def run(mode, func, depth, stop_once=0):
    """Seconds for one call of func(depth) as the bottom frame, traced in mode (None: untraced)."""
    if mode is not None:
        quorrel.init(0, 0, 0, 0, mode, 0, noop, on_stop, on_stop, on_stop, noop, None,
                     builtins.__import__)
        quorrel.set_stop_once(stop_once) if hasattr(quorrel, "set_stop_once") else None
        quorrel.continue_run()
        quorrel.start_trace(stack_depth() + 1, 0xffffff)  # func's frame is the bottom frame
    start = clock()
    try:
        func(depth)
    except KeyError:
        pass
    elapsed = clock() - start
    if mode is not None:
        quorrel.stop_trace()
        quorrel.destroy()
    return elapsed


def median(values):
    return sorted(values)[len(values) // 2]


def main():
    args = sys.argv[1:]
    depths = [1000, 2000, 4000, 8000]
    repeat = 3
    if "--depths" in args:
        depths = [int(d) for d in args[args.index("--depths") + 1].split(",")]
    if "--repeat" in args:
        repeat = int(args[args.index("--repeat") + 1])
    sys.setrecursionlimit(max(depths) + 200)
    print("python %s; one exception through D frames, ms (median of %d)"
          % (sys.version.split()[0], repeat))
    print("%6s %10s %10s %10s %8s %14s %14s" % ("depth", "untraced", "mode 0", "mode 2",
                                               "2 / 0", "escape, mode 2", "+ stop-once"))
    for depth in depths:
        row = [median([run(mode, caught, depth) for _ in range(repeat)])
               for mode in (None, 0, 2)]
        row.append(median([run(2, escaping, depth) for _ in range(repeat)]))
        row.append(median([run(2, escaping, depth, 1) for _ in range(repeat)]))
        print("%6d %10.1f %10.1f %10.1f %7.1fx %14.1f %14.1f"
              % (depth, row[0] * 1e3, row[1] * 1e3, row[2] * 1e3, row[2] / row[1],
                 row[3] * 1e3, row[4] * 1e3))


if __name__ == "__main__":
    main()
