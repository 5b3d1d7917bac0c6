"""The exit path: quit_cb at the bottom frame's return and at interpreter exit, and the
program's own exit function."""
from __future__ import print_function

import os
import subprocess
import sys
import tempfile
import textwrap
import unittest

PROLOGUE = """
from __future__ import print_function
import sys, quorrel
try:
    import builtins
except ImportError:
    import __builtin__ as builtins
def say(*words):
    sys.stdout.write(" ".join(words) + "\\n")
    sys.stdout.flush()
def noop(*args):
    pass
def on_line(frame, report):
    quorrel.continue_run()
def init(optimize=0):
    quorrel.init(0, optimize, optimize, 0, 0, 0, noop, on_line, noop, noop,
                 lambda: say("quit"), None, builtins.__import__)
def program():
    x = 1
    return x
def traced_program():
    quorrel.start_trace(50, 0xffffff)
    program()
"""


def run_child(body):
    with tempfile.NamedTemporaryFile("w", suffix=".py", delete=False) as script:
        script.write(PROLOGUE + textwrap.dedent(body))
    try:
        child = subprocess.Popen([sys.executable, script.name], stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, env=os.environ.copy())
        out, err = child.communicate()
    finally:
        os.unlink(script.name)
    return child.returncode, out.decode().split(), err.decode()


class ExitTest(unittest.TestCase):
    def test_quit_callback_cases(self):
        cases = [
            ("bottom return and exit", "init()\ntraced_program()\nsay('end')",
             ["quit", "end", "quit"]),
            ("tracing optimised away", "init(1)\ntraced_program()\nsay('end')",
             ["end", "quit"]),
            ("autoquit off", "init()\nquorrel.set_autoquit(0)\ntraced_program()\nsay('end')",
             ["end", "quit"]),
            ("program exit function runs once after quit",
             "sys.exitfunc = lambda: say('program-exit')\ninit()\nsay('end')",
             ["end", "quit", "program-exit"]),
            ("exitfunc replaced after init",
             "init()\nsys.exitfunc = lambda: say('replaced')\nsay('end')",
             ["end", "replaced"]),
            ("a failed second init keeps the exit path",
             "sys.exitfunc = lambda: say('program-exit')\ninit()\n"
             "try:\n    quorrel.init(0)\nexcept TypeError:\n    say('refused')",
             ["refused", "quit", "program-exit"]),
            ("destroy gives the exit function back",
             "sys.exitfunc = lambda: say('program-exit')\ninit()\nquorrel.destroy()",
             ["program-exit"]),
        ]
        for name, body, expected in cases:
            code, words, err = run_child(body)
            self.assertEqual((code, words), (0, expected), name + ": " + err)

    def test_failing_program_exit_function_is_reported_on_stderr(self):
        code, words, err = run_child("""
            def failing():
                raise RuntimeError("exit trouble")
            sys.exitfunc = failing
            init()
            quorrel.exitfunc()
            say("again")
            quorrel.exitfunc()
        """)
        self.assertEqual(words, ["quit", "again", "quit", "quit"])
        self.assertIn("Error in sys.exitfunc (called from debugger core):\n", err)
        self.assertIn("RuntimeError: exit trouble", err)
        self.assertEqual(err.count("RuntimeError: exit trouble"), 1)

    def test_set_autoquit_argument_error(self):
        code, words, err = run_child("""
            init()
            try:
                quorrel.set_autoquit("no")
            except TypeError as e:
                say("TypeError")
            say(str(quorrel.exiting_on_exception()))
        """)
        self.assertEqual(words, ["TypeError", "0", "quit"])


if __name__ == "__main__":
    unittest.main()
