"""Counts the exception stops of real programs that finish normally, run under the core in
exception mode 2 (stop only on exceptions no handler will catch). Every such stop is an
exception that did not end the program: the count should be zero.

    python tools/count_exception_stops.py [--pythonpath DIR] [--only NAME] [--detail N]

Runs each program in a fresh interpreter (the one running this script), with DIR (the build's
py/<tag> directory holding the core) on its path, and prints one line per program: the number
of exception stops, and with --detail the N most frequent (class, function, file:line) of them.
A program's entry function is the bottom frame, so the driver's own frames are not counted.
"""
from __future__ import print_function

import os
import subprocess
import sys
import tempfile

PROGRAMS = ["doctest_difflib", "json_tool", "pydoc_w", "tokenize", "test_argparse",
            "test_difflib"]

CHILD = r'''
import collections, os, sys
import quorrel
try:
    import builtins
except ImportError:
    import __builtin__ as builtins

stops = collections.Counter()


def noop(*args):
    return None


def on_exception(frame, arg, report):
    tb = arg[2]
    while tb is not None and tb.tb_next is not None:
        tb = tb.tb_next
    where = tb.tb_frame if tb is not None else frame
    stops[(arg[0].__name__, where.f_code.co_name,
           "%s:%d" % (os.path.basename(where.f_code.co_filename),
                      tb.tb_lineno if tb is not None else frame.f_lineno))] += 1
    quorrel.continue_run()


def on_line(frame, report):
    quorrel.continue_run()


def stack_depth():
    depth, frame = 0, sys._getframe(1)
    while frame is not None:
        depth, frame = depth + 1, frame.f_back
    return depth


def run(entry, *args):
    quorrel.init(0, 0, 0, 0, 2, 0, noop, on_line, on_line, on_exception, noop, None,
                 builtins.__import__)
    quorrel.start_trace(stack_depth() + 1, 0xffffff)
    try:
        entry(*args)
    finally:
        quorrel.stop_trace()
        quorrel.destroy()


def silenced(func):
    def call(*args):
        devnull = open(os.devnull, "w")
        saved = sys.stdout, sys.stderr
        sys.stdout = sys.stderr = devnull
        try:
            return func(*args)
        finally:
            sys.stdout, sys.stderr = saved
            devnull.close()
    return call


@silenced
def doctest_difflib():
    import doctest, difflib
    doctest.testmod(difflib)


def json_tool(path):
    import json.tool
    out = path + ".out"
    sys.argv = ["json.tool", path, out]
    try:
        json.tool.main()
    except SystemExit:
        pass
    os.remove(out)


def make_json(path):
    import json, random
    rng = random.Random(7)
    items = [{"id": i, "name": "item %d" % i, "tags": ["a", "b", str(i % 7)],
              "value": rng.random(), "nested": {"ok": i % 2 == 0, "n": None}}
             for i in range(40000)]
    with open(path, "w") as stream:
        json.dump(items, stream)


@silenced
def pydoc_w(directory):
    import pydoc
    os.chdir(directory)
    for name in ["json", "difflib", "textwrap", "argparse", "collections", "tokenize",
                 "string", "random", "csv", "inspect"]:
        pydoc.writedoc(name)


def tokenize_files():
    import tokenize, argparse, difflib, inspect
    for module in (argparse, difflib, inspect):
        path = module.__file__.replace(".pyc", ".py")
        with open(path, "rb") as stream:
            if sys.version_info[0] >= 3:
                for token in tokenize.tokenize(stream.readline):
                    pass
            else:
                for token in tokenize.generate_tokens(stream.readline):
                    pass


@silenced
def cpython_tests(name):
    import unittest
    suite = unittest.defaultTestLoader.loadTestsFromName("test." + name)
    unittest.TextTestRunner(stream=sys.stderr, verbosity=0).run(suite)


program, work, detail = sys.argv[1], sys.argv[2], int(sys.argv[3])
if program == "json_tool":
    path = os.path.join(work, "big.json")
    make_json(path)
    run(json_tool, path)
elif program == "pydoc_w":
    run(pydoc_w, work)
elif program == "tokenize":
    run(tokenize_files)
elif program.startswith("test_"):
    run(cpython_tests, program)
else:
    run(globals()[program])
print("STOPS %d" % sum(stops.values()))
for (cls, func, where), count in stops.most_common(detail):
    print("  %6d  %s in %s at %s" % (count, cls, func, where))
'''


def main():
    args = sys.argv[1:]
    pythonpath = args[args.index("--pythonpath") + 1] if "--pythonpath" in args else None
    only = args[args.index("--only") + 1] if "--only" in args else ""
    detail = args[args.index("--detail") + 1] if "--detail" in args else "0"
    env = dict(os.environ)
    if pythonpath:
        env["PYTHONPATH"] = os.path.abspath(pythonpath)
    work = tempfile.mkdtemp(prefix="quorrel-stops-")
    child = os.path.join(work, "child.py")
    with open(child, "w") as stream:
        stream.write(CHILD)
    print("python %s" % sys.version.split()[0])
    for program in PROGRAMS:
        if only not in program:
            continue
        process = subprocess.Popen([sys.executable, child, program, work, detail], env=env,
                                   cwd=work, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        out, err = process.communicate()
        out = out.decode("utf-8", "replace")
        lines = [line for line in out.splitlines() if line.startswith(("STOPS", "  "))]
        if process.returncode != 0 or not lines:
            tail = err.decode("utf-8", "replace").strip().splitlines()[-1:]
            print("%-16s failed: %s" % (program, tail))
            continue
        print("%-16s %s" % (program, lines[0].split()[1]))
        for line in lines[1:]:
            print(line)


if __name__ == "__main__":
    main()
