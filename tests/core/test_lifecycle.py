"""init, reset, destroy and the module's function table."""
from __future__ import print_function

import subprocess
import sys
import textwrap
import unittest

import quorrel
from support import FULL_STACK_LIMIT, PY3, Session, SessionTest, builtins, noop

FUNCTIONS = """init reset destroy set_exception_mode get_exception_mode ignore_exception_loc
clear_exception_ignores is_botframe set_break clear_breaks enable_breaks ignore_breaks
set_breaks_cond get_breaks get_file_breaks clear_all_breaks break_here step_into step_over
step_out continue_run stop start_trace stop_trace get_tracing trace_dispatch set_import_cb
set_autoquit import_hook exiting_on_exception exitfunc set_idle_period get_frame_file
GetUserName WaitForInput CopyIntoBuffer PyFrame_LocalsToFast""".split()
# Functions added since, after the original ones.
ADDED = """set_trace_engine get_trace_engine set_call_cb get_return_value get_hit_breaks
            set_stop_once get_stop_once
            set_trace_threads set_suspend_others""".split()


def init_args(**overrides):
    names = ["idle_period", "optimize_frames", "optimize_without_breaks", "use_import_hook",
             "exception_mode", "resolve_break_files", "idle_cb", "line_cb", "return_cb",
             "exception_cb", "quit_cb", "import_cb", "default_import"]
    values = dict(zip(names, [0] * 6 + [noop] * 5 + [None, builtins.__import__]))
    values.update(overrides)
    return [values[n] for n in names]


class ModuleTableTest(unittest.TestCase):
    def test_functions_registered_in_order_with_doc_strings(self):
        public = [n for n in vars(quorrel) if not n.startswith("__")]
        if PY3:  # 2.x module dicts do not keep insertion order
            self.assertEqual(public[:len(FUNCTIONS)], FUNCTIONS)
        self.assertEqual(sorted(public), sorted(FUNCTIONS + ADDED))
        for name in FUNCTIONS + ADDED:
            self.assertTrue(getattr(quorrel, name).__doc__, name)
        self.assertTrue(quorrel.init.__doc__.startswith("Initialize the tracer:  This must"))
        self.assertIsNone(quorrel.__doc__)


class InitTest(SessionTest):
    def test_argument_checks_in_order(self):
        cases = [
            (dict(idle_cb=1, quit_cb=2), "idle_cb must be callable"),
            (dict(line_cb=None), "line_cb must be callable"),
            (dict(return_cb="x"), "return_cb must be callable"),
            (dict(exception_cb=3), "exception_cb must be callable"),
            (dict(quit_cb=4, default_import=5), "quit_cb must be callable"),
            (dict(import_cb=1), "import_cb must be None or callable"),
            (dict(default_import=None), "default_import must be callable"),
        ]
        for overrides, message in cases:
            with self.assertRaises(TypeError) as caught:
                quorrel.init(*init_args(**overrides))
            self.assertEqual(str(caught.exception), message)

    def test_argument_errors_are_the_interpreters_own(self):
        with self.assertRaises(TypeError) as caught:
            quorrel.init(0, 0)
        self.assertIn("tracer_init", str(caught.exception))
        self.assertRaises(TypeError, quorrel.init, *init_args(idle_period="x"))

    def test_calls_before_a_successful_init_are_refused(self):
        # A fresh process: an earlier test's init would otherwise still count.
        child = subprocess.Popen([sys.executable, "-c", textwrap.dedent("""
            import sys, quorrel
            try:
                quorrel.init(0, 0, 0, 0, 0, 0, len, None, len, len, len, None, len)
            except TypeError as e:
                print(e)
            for call in (quorrel.reset, quorrel.step_into, quorrel.exitfunc,
                         lambda: quorrel.start_trace(0, 1),
                         lambda: quorrel.trace_dispatch(sys._getframe(), "line", None)):
                try:
                    call()
                except RuntimeError as e:
                    print(e)
            """)], stdout=subprocess.PIPE)
        out = child.communicate()[0].decode().splitlines()
        self.assertEqual(out, ["line_cb must be callable"] +
                         ["quorrel.init must be called first"] * 5)

    def test_state_after_init(self):
        quorrel.init(*init_args())
        self.assertEqual(quorrel.get_tracing(), 0)
        self.assertEqual(quorrel.exiting_on_exception(), 0)
        self.assertIs(sys.exitfunc, quorrel.exitfunc)
        self.assertEqual(quorrel.is_botframe(None), 1)

    def test_import_hook_installed_only_when_asked(self):
        original = builtins.__import__
        try:
            quorrel.init(*init_args())
            self.assertIs(builtins.__import__, original)
            quorrel.init(*init_args(use_import_hook=1))
            self.assertEqual(builtins.__import__, quorrel.import_hook)
        finally:
            builtins.__import__ = original

    def test_import_hook_equal_to_default_is_refused(self):
        with self.assertRaises(AssertionError) as caught:
            quorrel.init(*init_args(use_import_hook=1, default_import=quorrel.import_hook))
        self.assertEqual(str(caught.exception),
                         "The default import hook cannot be equal to our import hook")

    def test_repeated_init_keeps_the_programs_exitfunc(self):
        def program_exit():
            pass
        sys.exitfunc = program_exit
        quorrel.init(*init_args())
        quorrel.init(*init_args())
        quorrel.destroy()
        self.assertIs(sys.exitfunc, program_exit)
        del sys.exitfunc


class ResetDestroyTest(SessionTest):
    def test_destroy_restores_or_removes_exitfunc(self):
        self.assertFalse(hasattr(sys, "exitfunc"))
        quorrel.init(*init_args())
        quorrel.destroy()
        self.assertFalse(hasattr(sys, "exitfunc"))

        def program_exit():
            pass
        sys.exitfunc = program_exit
        quorrel.init(*init_args())
        self.assertIs(sys.exitfunc, quorrel.exitfunc)
        quorrel.destroy()
        self.assertIs(sys.exitfunc, program_exit)
        del sys.exitfunc

    def test_reset_stops_tracing_and_keeps_settings(self):
        session = Session(idle_period=0)
        quorrel.start_trace(0, FULL_STACK_LIMIT)
        self.assertEqual(quorrel.get_tracing(), 1)
        quorrel.reset()
        self.assertEqual(quorrel.get_tracing(), 0)
        self.assertIsNone(sys.gettrace())
        self.assertEqual(quorrel.is_botframe(None), 1)
        quorrel.start_trace(0, FULL_STACK_LIMIT)  # still usable: settings and callbacks kept
        self.assertEqual(quorrel.get_tracing(), 1)
        session.close()


if __name__ == "__main__":
    unittest.main()
