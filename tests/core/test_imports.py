"""The import hook: forwarding to the interpreter's import, import_cb, registration of imported
files, and re-arming tracing that the program removed."""
from __future__ import print_function

import gc
import os
import shutil
import sys
import tempfile
import threading
import unittest

import quorrel
from support import settrace_only, FULL_STACK_LIMIT, Session, SessionTest, builtins

import fixtures.imports_pkg.sub  # imported before any test: later imports are found loaded
from fixtures.imports_pkg import rearm

PACKAGE = "fixtures.imports_pkg"
REARM_FILE = rearm.__file__[:-1] if rearm.__file__.endswith((".pyc", ".pyo")) else rearm.__file__
with open(REARM_FILE) as _source:
    REARM_SOURCE = _source.read()


def line_of(marker):
    for number, text in enumerate(REARM_SOURCE.splitlines(), 1):
        if text.rstrip().endswith("# " + marker):
            return number
    raise LookupError(marker)


AFTER, LOOP = line_of("AFTER"), line_of("LOOP")
SENTINEL = object()


def ours(objects):
    """The fixture modules and the sentinel among imported objects: the import system may
    import modules of its own on the way (3.x reads sources through _io)."""
    return [o for o in objects
            if o is SENTINEL or getattr(o, "__name__", "").startswith("fixtures")]


def our_names(imported):
    return [name for name, result in imported if result in ours([result])]


def forget(name):
    """Makes the next import of a fixture module a first import."""
    sys.modules.pop(name, None)
    package = sys.modules.get(PACKAGE)
    short = name.rsplit(".", 1)[1]
    if package is not None and short in package.__dict__:
        delattr(package, short)


class HookTest(SessionTest):
    """Each test starts from the interpreter's own __import__, wrapped to record what it was
    asked and what it returned; init puts the hook in front of it."""

    def setUp(self):
        self.original = builtins.__import__
        self.addCleanup(setattr, builtins, "__import__", self.original)
        self.imported = []
        self.received = []

        def default_import(*args):
            if args == ("quorrel_sentinel",):
                result = SENTINEL
            else:
                result = self.original(*args)
            self.imported.append((args[0], result))
            return result

        self.default_import = default_import

    def session(self, import_cb="record", **settings):
        if import_cb == "record":
            import_cb = self.received.append
        builtins.__import__ = self.default_import  # what init takes as default_import
        session = Session(use_import_hook=1, import_cb=import_cb, **settings)
        self.assertIs(builtins.__import__, quorrel.import_hook)
        del self.imported[:]  # init's own imports
        return session


class ForwardingTest(HookTest):
    def test_results_pass_through(self):
        for import_cb in (None, "record"):
            self.session(import_cb)
            del self.imported[:]
            import fixtures.imports_pkg.sub
            from fixtures.imports_pkg import sub
            got = [quorrel.import_hook("quorrel_sentinel"), fixtures, sub]
            self.assertIs(got[0], SENTINEL)
            # "import a.b" hands back the top package, a from-list import the package itself
            self.assertEqual(our_names(self.imported),
                             [PACKAGE + ".sub", PACKAGE, "quorrel_sentinel"])
            self.assertEqual(ours(result for _, result in self.imported),
                             [sys.modules["fixtures"], fixtures.imports_pkg, SENTINEL])
            self.assertIs(sub, sys.modules[PACKAGE + ".sub"])
            expected = [] if import_cb is None else [sys.modules["fixtures"],
                                                     fixtures.imports_pkg, SENTINEL]
            self.assertEqual(ours(self.received), expected)
            quorrel.destroy()

    def test_failing_import(self):
        self.session()
        try:
            self.original("quorrel_no_such_module")
        except ImportError:
            expected = sys.exc_info()[1]
        try:
            import quorrel_no_such_module  # noqa: F401
        except ImportError:
            raised = sys.exc_info()[1]
        else:
            self.fail("the import succeeded")
        self.assertIs(type(raised), type(expected))
        self.assertEqual(str(raised), str(expected))
        self.assertEqual(ours(self.received), [])
        self.assertRaises(TypeError, quorrel.import_hook)  # what __import__ itself raises

    def test_import_inside_import_cb(self):
        def import_cb(module):
            self.received.append(module)
            forget(PACKAGE + ".extra")
            from fixtures.imports_pkg import extra  # noqa: F401
        self.session(import_cb)
        import fixtures.imports_pkg.sub  # noqa: F401
        self.assertEqual(our_names(self.imported), [PACKAGE + ".sub", PACKAGE])
        self.assertEqual(self.received, [sys.modules["fixtures"]])
        import fixtures.imports_pkg.sub  # noqa: F401,F811 - the callback runs again
        self.assertEqual(ours(self.received), [sys.modules["fixtures"]] * 2)

    def test_import_cb_errors_are_dropped(self):
        def import_cb(module):
            self.received.append(module)
            raise ValueError("from import_cb")
        self.session(import_cb)
        for _ in range(2):
            import fixtures.imports_pkg.sub  # noqa: F401
        self.assertEqual(ours(self.received), [sys.modules["fixtures"]] * 2)

    def test_set_import_cb(self):
        self.session()
        quorrel.set_import_cb(None)
        import fixtures.imports_pkg.sub  # noqa: F401
        self.assertEqual(self.received, [])
        quorrel.set_import_cb(42)  # accepted; the next import fails to call it, silently
        import fixtures.imports_pkg.sub  # noqa: F401,F811
        quorrel.set_import_cb(self.received.append)
        self.assertRaises(TypeError, quorrel.set_import_cb)
        import fixtures.imports_pkg.sub  # noqa: F401,F811
        self.assertEqual(ours(self.received), [sys.modules["fixtures"]])

    def test_callback_replacing_itself(self):
        def import_cb(module):
            quorrel.set_import_cb(None)
            self.received.append(module)
        self.session(import_cb)
        del import_cb
        import fixtures.imports_pkg.sub  # noqa: F401
        import fixtures.imports_pkg.sub  # noqa: F401,F811
        self.assertEqual(self.received, [sys.modules["fixtures"]])


class RegistrationTest(HookTest):
    def test_pending_breakpoint_matches_module_imported_while_tracing(self):
        tmp = tempfile.mkdtemp(prefix="qimports")
        self.addCleanup(shutil.rmtree, tmp, True)
        link = os.path.join(tmp, "link")
        os.symlink(os.path.dirname(os.path.abspath(REARM_FILE)), link)
        for resolve in (1, 0):
            session = self.session(resolve_break_files=resolve)
            quorrel.set_break(os.path.join(link, os.path.basename(REARM_FILE)), LOOP, 1, 0,
                              None, 0)
            forget(PACKAGE + ".rearm")
            quorrel.continue_run()
            quorrel.start_trace(0, FULL_STACK_LIMIT)
            try:
                from fixtures.imports_pkg import rearm as fresh
                fresh.count(2)
            finally:
                quorrel.stop_trace()
            self.assertIsNot(fresh, rearm)
            self.assertEqual([(e[0], e[1]) for e in session.stops()], [("line", "count")] * 2,
                             resolve)
            quorrel.destroy()


class RearmTest(HookTest):
    """A program that removes the trace function while tracing is wanted gets it back at its
    next import in the traced thread; one that installs its own keeps it."""

    @settrace_only("cannot lose its events to sys.settrace")
    def test_lost_tracing_comes_back_at_the_next_import(self):
        def other_tracer(frame, event, arg):
            return None
        cases = [
            # (hook installed, what the program installs, thread trace function after the
            #  import, stops): a frame already traced keeps reporting its lines to the core
            # while any thread trace function is installed, as in the interpreter's protocol.
            (True, None, quorrel.trace_dispatch, 1),
            (True, other_tracer, other_tracer, 1),  # the program's own trace function is kept
            (False, None, None, 0),
        ]
        for hooked, replacement, expected_after, stops in cases:
            if hooked:
                session = self.session()
            else:
                builtins.__import__ = self.default_import
                session = Session(use_import_hook=0)
            quorrel.set_break(REARM_FILE, AFTER, 1, 0, None, 0)
            quorrel.continue_run()
            before, after, _ = session.run(rearm.lose_then_import, replacement)
            sys.settrace(None)
            self.assertIs(before, replacement)
            self.assertIs(after, expected_after)
            self.assertEqual(len(session.stops()), stops, (hooked, replacement))
            quorrel.destroy()

    @settrace_only("cannot lose its events to sys.settrace")
    def test_only_the_traced_thread_rearms(self):
        self.session()
        quorrel.continue_run()
        quorrel.start_trace(0, FULL_STACK_LIMIT)
        try:
            sys.settrace(None)
            worker = threading.Thread(target=__import__, args=(PACKAGE + ".sub",))
            worker.start()
            worker.join()
            lost = sys.gettrace()
            __import__(PACKAGE + ".sub")
            back = sys.gettrace()
        finally:
            quorrel.stop_trace()
        self.assertEqual((lost, back), (None, quorrel.trace_dispatch))

    def test_stopped_tracing_stays_stopped(self):
        self.session(optimize_frames=1, optimize_without_breaks=1)
        quorrel.start_trace(0, FULL_STACK_LIMIT)
        quorrel.continue_run()  # no breakpoints: tracing is switched off
        self.assertEqual(quorrel.get_tracing(), 0)
        __import__(PACKAGE + ".sub")
        quorrel.start_trace(0, FULL_STACK_LIMIT)
        quorrel.stop_trace()
        __import__(PACKAGE + ".sub")
        self.assertEqual((quorrel.get_tracing(), sys.gettrace()), (0, None))


@unittest.skipUnless(hasattr(sys, "gettotalrefcount"),
                     "needs a debug interpreter (sys.gettotalrefcount)")
class RefcountTest(HookTest):
    REPEAT = 20

    def test_imports_leave_no_references_behind(self):
        def failing_cb(module):
            raise ValueError(module)

        def imports():
            self.session(failing_cb, resolve_break_files=1)
            import fixtures.imports_pkg.sub  # noqa: F401
            from fixtures.imports_pkg import extra  # noqa: F401
            quorrel.import_hook("quorrel_sentinel")
            try:
                import quorrel_no_such_module  # noqa: F401
            except ImportError:
                pass
            quorrel.set_import_cb(None)
            self.assertRaises(TypeError, quorrel.set_import_cb)
            quorrel.destroy()
            del self.imported[:], self.received[:]

        for _ in range(3):
            imports()
        gc.collect()
        before = sys.gettotalrefcount()
        for _ in range(self.REPEAT):
            imports()
        gc.collect()
        growth = sys.gettotalrefcount() - before
        self.assertLess(growth, self.REPEAT, "imports leak %d references in %d runs"
                        % (growth, self.REPEAT))


if __name__ == "__main__":
    unittest.main()
