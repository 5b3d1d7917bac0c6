"""The console debugger driven as a user drives it: commands on standard input.

Where pdb has the behaviour, the same session runs under the interpreter's own `python -m pdb`
and the transcripts must agree; what pdb lacks (catch, threads, the engine option) is checked
on its own.
"""
from __future__ import absolute_import, print_function

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(HERE, "fixtures")
PROG = os.path.join(FIXTURES, "prog.py")
PY2 = sys.version_info[0] == 2


def run_debugger(module, args, commands, env=None, cwd=None):
    """(exit status, transcript) of `python -m module args` fed the commands."""
    full_env = dict(os.environ)
    full_env["PYTHONIOENCODING"] = "utf-8"
    full_env.pop("PYTHONBREAKPOINT", None)
    full_env.update(env or {})
    proc = subprocess.Popen([sys.executable, "-m", module] + list(args), stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=full_env,
                            cwd=cwd or FIXTURES)
    out, _ = proc.communicate(("\n".join(commands) + "\n").encode("utf-8"))
    return proc.returncode, out.decode("utf-8", "replace")


def normalise(transcript):
    # The frame that runs the program is bdb's run() under pdb and ours here.
    transcript = re.sub(r"\S*(bdb|console)\.py\(\d+\)run\(\)", "<runner>", transcript)
    transcript = re.sub(r'File "\S*(bdb|console)\.py", line \d+, in run', "<runner>", transcript)
    transcript = re.sub(r"<runner>\n    exec.*\n", "<runner>\n", transcript)
    transcript = re.sub(r"<runner>\n-> exec.*\n", "<runner>\n", transcript)
    if sys.version_info < (3, 10):
        # pdb before 3.10 shows a stale line for a module frame whose trace function it removed
        # while running (its traceback says line 1); the frame's real line is shown here.
        transcript = re.sub(r'line \d+, in <module>\n    .*\n', "line N, in <module>\n", transcript)
        transcript = re.sub(r"\(\d+\)<module>\(\)\n-> .*\n", "(N)<module>()\n", transcript)
    return transcript


# Sessions that must read exactly as under pdb: (name, program arguments, commands).
SAME_AS_PDB = [
    ("break at a function, where, print, step off its end",
     ["prog.py", "3"], ["break add", "continue", "where", "p a, b", "next", "next", "next",
                        "p total", "continue", "continue", "quit"]),
    ("step into a call, return with its value, retval",
     ["prog.py", "2"], ["break 23", "continue", "step", "args", "return", "retval", "next",
                        "quit"]),
    ("until leaves a loop, jump skips lines",
     ["prog.py", "4"], ["break 22", "continue", "next", "until", "jump 26", "next", "p total",
                        "quit"]),
    ("tbreak, condition, ignore, disable, enable, clear, listing with hit counts",
     ["prog.py", "6"], ["tbreak add", "break 23", "condition 2 i == 4", "break 6",
                        "ignore 3 2", "break", "continue", "continue", "continue", "break",
                        "disable 3", "enable 3", "clear 2", "break", "continue", "p c",
                        "quit"]),
    ("breakpoint commands and display",
     ["prog.py", "3"], ["break add", "commands 1", "silent", "p a", "end", "break 25",
                        "continue", "continue", "continue", "display total", "next",
                        "next", "quit"]),
    ("generator stepping and up/down/list",
     ["prog.py", "2"], ["break 11", "continue", "up", "list", "down", "next", "next",
                        "return", "quit"]),
    ("program runs to its end and restarts",
     ["prog.py", "1"], ["continue", "next", "quit"]),
    ("uncaught exception enters post-mortem",
     ["crash.py"], ["continue", "where", "p d", "up", "p data", "quit"]),
    ("program exits with sys.exit status",
     ["-c", "continue", "prog.py", "notanumber"], ["where", "quit"]),
    ("run a module with -m and -c commands",
     ["-c", "break prog.add", "-c", "continue", "-m", "prog", "2"], ["bt", "quit"]),
]


class SameAsPdb(unittest.TestCase):
    maxDiff = None

    def test_sessions(self):
        for name, args, commands in SAME_AS_PDB:
            if PY2 and any(a.startswith("-") for a in args):
                continue  # 2.7's pdb takes neither -c nor -m
            expected = run_debugger("pdb", args, commands)
            got = run_debugger("quorreldb", args, commands)
            self.assertEqual((got[0], normalise(got[1])), (expected[0], normalise(expected[1])),
                             name)

    def test_errors_as_pdb(self):
        scratch = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, scratch)
        with open(os.path.join(scratch, "bad.py"), "w") as f:
            f.write("def broken(:\n    pass\n")
        for args in (["bad.py"], ["no_such_script.py"]):
            expected = run_debugger("pdb", args, ["quit"], cwd=scratch)
            got = run_debugger("quorreldb", args, ["quit"], cwd=scratch)
            self.assertEqual((got[0], normalise(got[1])), (expected[0], normalise(expected[1])))
        self.assertNotEqual(got[0], 0)  # the missing script


class BeyondPdb(unittest.TestCase):
    def session(self, args, commands, env=None):
        status, out = run_debugger("quorreldb", args, commands, env)
        self.assertEqual(status, 0, out)
        return out

    def test_catch_unhandled_stops_at_the_raise_with_the_stack_alive(self):
        out = self.session(["crash.py"], ["catch unhandled", "continue", "where", "p d",
                                          "continue", "quit"])
        stop = re.search(r"KeyError: \(?'missing'", out).start()
        self.assertIn("crash.py(2)inner()", out[stop:])
        # The frames are still there: inner's caller is on the stack and its locals readable.
        self.assertIn("crash.py(7)outer()", out[stop:])
        self.assertIn("{'present': 1}", out[stop:])
        self.assertIn("Uncaught exception. Entering post mortem debugging", out[stop:])
        # One stop for the exception, not one per frame it unwinds through.
        self.assertEqual(out[:out.index("Traceback")].count("KeyError"), 1, out)

    def test_catch_modes_on_a_handled_exception(self):
        cases = [("never", 0), ("unhandled", 0), ("always", 1)]
        for mode, stops in cases:
            out = self.session(["prog.py", "2"], ["catch " + mode, "continue", "continue",
                                                  "quit"])
            self.assertEqual(out.count("big: 5"), stops, (mode, out))
            self.assertIn("total 8", out)
        out = self.session(["prog.py"], ["catch", "catch sometimes", "quit"])
        self.assertIn("catch never", out)
        self.assertIn("*** catch takes never, always or unhandled", out)

    def test_breakpoint_in_a_thread(self):
        out = self.session(["threads.py"], ["break work", "continue", "p n", "continue",
                                            "quit"])
        self.assertIn("threads.py(7)work()", out)
        self.assertIn("(Pdb) 7\n", out)
        self.assertIn("results [49]", out)

    def test_false_condition_never_stops_but_counts(self):
        out = self.session(["hot.py"], ["break 4, i < 0", "continue", "break", "quit"])
        self.assertNotIn("hot.py(4)loop()", out)
        self.assertIn("acc 1999000", out)

    def test_hits_of_a_false_condition_are_counted(self):
        out = self.session(["hot.py"], ["break 4, i == 1500", "continue", "break", "p i",
                                        "quit"])
        self.assertIn("breakpoint already hit 1501 times", out)
        self.assertIn("(Pdb) 1500\n", out)

    def test_breakpoint_through_a_symlink(self):
        if not hasattr(os, "symlink"):
            self.skipTest("no symbolic links on this system")
        scratch = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, scratch)
        link = os.path.join(scratch, "linked.py")
        os.symlink(PROG, link)
        out = self.session([link, "2"], ["break %s:5" % PROG, "continue", "p a", "quit"])
        self.assertIn("(Pdb) 0\n", out)

    def test_set_trace_and_post_mortem_from_a_program(self):
        if sys.version_info < (3, 7):
            self.skipTest("breakpoint() and PYTHONBREAKPOINT arrived in 3.7")
        env = {"PYTHONBREAKPOINT": "quorreldb.set_trace"}
        full_env = dict(os.environ, **env)
        proc = subprocess.Popen([sys.executable, "uses_breakpoint.py"], cwd=FIXTURES,
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, env=full_env)
        out = proc.communicate(b"p y\nnext\np y\ncontinue\n")[0].decode()
        self.assertEqual(proc.returncode, 0, out)
        self.assertIn("(Pdb) 4\n", out)
        self.assertIn("f 8", out)
        code = ("import quorreldb\ntry:\n    {}['k']\nexcept KeyError:\n"
                "    quorreldb.post_mortem()\n")
        proc = subprocess.Popen([sys.executable, "-c", code], stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        out = proc.communicate(b"where\nquit\n")[0].decode()
        self.assertIn("<string>(3)<module>()", out)

    def test_engine_option(self):
        status, out = run_debugger("quorreldb", ["--engine", "nonsense", "prog.py"], ["quit"])
        self.assertEqual(status, 2)
        self.assertIn("unknown engine", out)
        import quorrel
        if hasattr(quorrel, "set_trace_engine") and sys.version_info >= (3, 12):
            out = self.session(["--engine", "monitoring", "prog.py", "2"],
                               ["break add", "continue", "p a", "quit"])
            self.assertIn("(Pdb) 0\n", out)
        out = self.session(["--engine=settrace", "prog.py", "2"],
                           ["break add", "continue", "p a", "quit"])
        self.assertIn("(Pdb) 0\n", out)

    def test_wait_for_client_needs_the_adapter(self):
        try:
            import quorreldb.dap.debuggee  # noqa: F401
            self.skipTest("the editor adapter is installed; its own tests cover it")
        except ImportError:
            pass
        status, out = run_debugger("quorreldb", ["--wait-for-client", "5678", "prog.py"], [])
        self.assertEqual(status, 2)
        self.assertIn("--wait-for-client needs the editor adapter", out)


if __name__ == "__main__":
    unittest.main()
