"""The breakpoint store, the break decision with conditions and counts, the change report,
and the exception ignore list."""
from __future__ import print_function

import sys
import threading
import unittest

import quorrel
from fixtures import bp_target, cond_target
from support import FULL_STACK_LIMIT, Session, SessionTest

FILE = bp_target.__file__[:-1] if bp_target.__file__.endswith((".pyc", ".pyo")) \
    else bp_target.__file__


def line_of(marker):
    with open(FILE) as source:
        for number, text in enumerate(source, 1):
            if text.rstrip().endswith("# " + marker):
                return number
    raise LookupError(marker)


LOOP, RETURN, RAISE, THROUGH, OTHER = [line_of(m) for m in
                                       ("LOOP", "RETURN", "RAISE", "THROUGH", "OTHER")]


class StoreTest(SessionTest):
    def setUp(self):
        Session()

    def test_set_list_and_clear(self):
        first = quorrel.set_break(FILE, 10, 1, 0, None, 0)
        second = quorrel.set_break(FILE, 10, 1, 1, "x > 1", 3)
        other = quorrel.set_break(FILE, 12, 0, 0, "", -2)
        self.assertEqual((first, second, other), (1, 2, 3))
        self.assertEqual(quorrel.get_breaks(FILE, 10),
                         [(2, 1, 1, "x > 1", 3, 0), (1, 1, 0, None, 0, 0)])
        self.assertEqual(sorted(quorrel.get_file_breaks(FILE)),
                         [(10, 1, 1, 0, None, 0, 0), (10, 2, 1, 1, "x > 1", 3, 0),
                          (12, 3, 0, 0, "", -2, 0)])
        self.assertEqual(quorrel.get_breaks(FILE.upper(), 10), [])
        quorrel.clear_breaks(FILE, 10)
        self.assertEqual(quorrel.get_breaks(FILE, 10), [])
        quorrel.clear_all_breaks("ignored", 1)
        self.assertEqual(quorrel.get_file_breaks(FILE), [])
        self.assertEqual(quorrel.set_break(FILE, 10, 1, 0, None, 0), 4)

    def test_changes_in_place(self):
        quorrel.set_break(FILE, 5, 256, 257, "a", 0)
        self.assertEqual(quorrel.get_breaks(FILE, 5), [(1, 0, 1, "a", 0, 0)])
        edits = [
            (quorrel.enable_breaks, (FILE, 5, 7), (1, 1, 1, "a", 0, 0)),
            (quorrel.ignore_breaks, (FILE, 5, -4), (1, 1, 1, "a", -4, 0)),
            (quorrel.set_breaks_cond, (FILE, 5, "b == 2"), (1, 1, 1, "b == 2", -4, 0)),
            (quorrel.set_breaks_cond, (FILE, 5, ""), (1, 1, 1, None, -4, 0)),
            (quorrel.enable_breaks, (FILE, 5, 0), (1, 0, 1, None, -4, 0)),
            (quorrel.enable_breaks, ("other.py", 5, 1), (1, 0, 1, None, -4, 0)),
        ]
        for func, args, expected in edits:
            func(*args)
            self.assertEqual(quorrel.get_breaks(FILE, 5), [expected], func.__name__)

    def test_argument_errors(self):
        cases = [
            (quorrel.set_break, (FILE, 1, 1, 0, 5, 0)),
            (quorrel.set_break, (FILE, "1", 1, 0, None, 0)),
            (quorrel.clear_breaks, (FILE,)),
            (quorrel.get_file_breaks, (3,)),
            (quorrel.set_breaks_cond, (FILE, 1, None)),
            (quorrel.ignore_exception_loc, (FILE, None)),
            (quorrel.set_exception_mode, ("2",)),
            (quorrel.break_here, (None,)),
        ]
        for func, args in cases:
            self.assertRaises(TypeError, func, *args)
        # a rejected condition stores nothing and uses up no id
        self.assertEqual(quorrel.set_break(FILE, 1, 1, 0, None, 0), 1)

    def test_reset_clears_breaks_and_ignores_and_keeps_settings(self):
        quorrel.set_break(FILE, 3, 1, 0, None, 0)
        quorrel.set_exception_mode(3)
        quorrel.ignore_exception_loc(FILE, RAISE)
        quorrel.reset()
        self.assertEqual(quorrel.get_file_breaks(FILE), [])
        self.assertEqual(quorrel.get_exception_mode(), 3)
        self.assertEqual(quorrel.set_break(FILE, 3, 1, 0, None, 0), 1)

    def test_breakpoints_keep_optimised_tracing_alive(self):
        Session(optimize_frames=1, optimize_without_breaks=1)
        quorrel.start_trace(0, FULL_STACK_LIMIT)
        quorrel.set_break(FILE, 1, 0, 0, None, 0)  # even a disabled one
        quorrel.continue_run()
        self.assertEqual(quorrel.get_tracing(), 1)
        quorrel.clear_all_breaks()
        quorrel.continue_run()
        self.assertEqual(quorrel.get_tracing(), 0)
        quorrel.set_break(FILE, 1, 1, 0, None, 0)  # restarts tracing that was requested
        self.assertEqual(quorrel.get_tracing(), 1)
        quorrel.set_break(FILE, 2, 0, 0, None, 0)
        quorrel.stop_trace()
        quorrel.enable_breaks(FILE, 2, 1)
        self.assertEqual(quorrel.get_tracing(), 1)
        quorrel.stop_trace()


class DecisionTest(SessionTest):
    def run_loop(self, passes, session=None):
        session = session or Session()
        quorrel.continue_run()  # no stop at the first line: only breakpoints stop
        session.run(bp_target.count_to, passes)
        return [(e, r) for e, r in zip(session.stops(), session.reports)]

    def test_counting_cases(self):
        # (breakpoints as (enabled, temporary, cond, ignore), passes,
        #  expected stops, expected listing afterwards newest first)
        cases = [
            ("two at one place, one ignoring",
             [(1, 0, None, 2), (1, 0, None, 0)], 1, 1,
             [(2, 1, 0, None, 0, 1), (1, 1, 0, None, 1, 1)]),
            ("temporary stops once", [(1, 1, None, 0)], 3, 1, []),
            ("temporary ignoring once", [(1, 1, None, 1)], 3, 1, []),
            ("false condition", [(1, 0, "i > 100", 2)], 3, 0, [(1, 1, 0, "i > 100", 2, 3)]),
            ("raising condition", [(1, 0, "no_such_name", 5)], 2, 2,
             [(1, 1, 0, "no_such_name", 5, 2)]),
            ("condition on locals", [(1, 0, "i == 1", 0)], 3, 1, [(1, 1, 0, "i == 1", 0, 3)]),
            ("disabled", [(0, 0, "True", 0)], 2, 0, [(1, 0, 0, "True", 0, 0)]),
        ]
        for name, breaks, passes, stops, listing in cases:
            session = Session()
            for enabled, temporary, cond, ignore in breaks:
                quorrel.set_break(FILE, LOOP, enabled, temporary, cond, ignore)
            stopped = self.run_loop(passes, session)
            self.assertEqual(len([s for s in stopped if s[0][0] == "line"]), stops, name)
            self.assertEqual(quorrel.get_breaks(FILE, LOOP), listing, name)
            quorrel.reset()

    def test_change_report_lists_fired_and_changed_records(self):
        quorrel_ids = {}
        session = Session()
        quorrel_ids["ignoring"] = quorrel.set_break(FILE, LOOP, 1, 0, None, 1)
        quorrel_ids["temporary"] = quorrel.set_break(FILE, LOOP, 1, 1, None, 1)
        quorrel_ids["plain"] = quorrel.set_break(FILE, RETURN, 1, 0, None, 0)
        self.run_loop(2, session)
        reports = [r for r in session.reports]
        # pass 1: both ignore counts consumed, no stop; pass 2: temporary fires;
        # then the return line stops with nothing changed.
        self.assertEqual(reports[0], ([quorrel_ids["temporary"]], [
            (FILE, LOOP, quorrel_ids["ignoring"], 1, 0, None, 0, 2)]))
        self.assertEqual(reports[1], ([], []))

    def test_stopping_tracing_at_a_breakpoint_ends_tracing(self):
        def on_stop(session, kind, frame):
            quorrel.stop_trace()
        session = Session(on_stop=on_stop)
        quorrel.set_break(FILE, LOOP, 1, 0, None, 0)
        quorrel.continue_run()
        self.assertEqual(session.run(bp_target.count_to, 3), 3)
        self.assertEqual(session.stops(), [("line", "count_to", 3)])
        self.assertIsNone(sys.gettrace())
        self.assertEqual(quorrel.get_breaks(FILE, LOOP), [(1, 1, 0, None, 0, 1)])

    def test_break_here_answers_without_counting(self):
        seen = []

        def on_stop(session, kind, frame):
            seen.append(quorrel.break_here(frame))
            quorrel.continue_run()
        session = Session(on_stop=on_stop)
        quorrel.set_break(FILE, LOOP, 1, 1, None, 5)
        quorrel.set_break(FILE, RETURN, 1, 0, None, 0)
        quorrel.step_into()
        session.run(bp_target.count_to, 1)
        self.assertEqual(seen, [False, True])  # first line, then the return line
        self.assertEqual(quorrel.get_breaks(FILE, LOOP), [(1, 1, 1, None, 4, 1)])


class LateFileTest(SessionTest):
    """A breakpoint set through a symbolic link on a file that does not exist yet."""

    def test_breakpoint_matches_once_the_file_appears(self):
        import os
        import shutil
        import tempfile
        if not hasattr(os, "symlink"):
            self.skipTest("no symbolic links on this platform")
        root = tempfile.mkdtemp()
        try:
            real = os.path.join(root, "real")
            os.mkdir(real)
            os.symlink(real, os.path.join(root, "link"))
            through_link = os.path.join(root, "link", "late_module.py")
            session = Session()
            quorrel.set_break(through_link, LOOP, 1, 0, None, 0)
            quorrel.continue_run()
            session.run(bp_target.count_to, 2)  # same line number, other file: no stop
            self.assertEqual(session.stops(), [])
            with open(os.path.join(real, "late_module.py"), "w") as module:
                module.write(open(FILE).read())
            sys.path.insert(0, real)
            try:
                late_module = __import__("late_module")
            finally:
                sys.path.remove(real)
                sys.modules.pop("late_module", None)
            session.run(late_module.count_to, 2)
            self.assertEqual([e[:2] for e in session.stops()], [("line", "count_to")] * 2)
        finally:
            shutil.rmtree(root)


class ChainChangeTest(SessionTest):
    """Conditions run Python code that may change the very chain being checked."""

    def run_with_condition_helper(self, helper):
        bp_target.helper = helper
        try:
            session = Session()
            quorrel.set_break(FILE, LOOP, 1, 0, None, 0)
            quorrel.set_break(FILE, LOOP, 1, 1, "helper()", 0)
            quorrel.set_break(FILE, LOOP, 1, 0, "helper()", 1)
            self.assertEqual(session.run(bp_target.count_to, 3), 3)
            return session
        finally:
            del bp_target.helper

    def test_condition_clears_its_own_line(self):
        session = self.run_with_condition_helper(
            lambda: quorrel.clear_breaks(FILE, LOOP) or True)
        self.assertEqual(quorrel.get_breaks(FILE, LOOP), [])
        self.assertEqual(session.reports[1:], [])

    def test_condition_clears_everything(self):
        self.run_with_condition_helper(lambda: quorrel.clear_all_breaks() or True)
        self.assertEqual(quorrel.get_file_breaks(FILE), [])

    def test_another_thread_clears_during_a_condition(self):
        def clear_from_thread():
            worker = threading.Thread(target=quorrel.clear_all_breaks)
            worker.start()
            worker.join()
            return True
        self.run_with_condition_helper(clear_from_thread)
        self.assertEqual(quorrel.get_file_breaks(FILE), [])

    def test_stop_elsewhere_during_a_condition_after_a_temporary_fired(self):
        # The temporary fires first in the chain; the condition after it lets a stop happen
        # elsewhere (another traced thread would do the same), whose change report takes the
        # fired record off the change list while the outer check still has it in its chain.
        # Then the condition sets a breakpoint (its text may land in memory just freed), or
        # clears the line, fired record included.
        cases = [
            ("sets another", lambda: quorrel.set_break(FILE, OTHER, 0, 0, "x" * 100, 0), True),
            ("clears the line", lambda: quorrel.clear_breaks(FILE, LOOP), False),
        ]
        for name, then, kept_after in cases:
            stopped_inside = []

            def stop_elsewhere():
                if not stopped_inside:
                    stopped_inside.append(True)
                    quorrel.step_into()
                    quorrel.trace_dispatch(sys._getframe(), "line", None)
                    then()
                return False
            bp_target.helper = stop_elsewhere
            try:
                session = Session()
                kept = quorrel.set_break(FILE, LOOP, 1, 0, "helper()", 0)
                fired = quorrel.set_break(FILE, LOOP, 1, 1, None, 0)
                quorrel.continue_run()
                self.assertEqual(session.run(bp_target.count_to, 2), 1, name)
            finally:
                del bp_target.helper
            self.assertEqual(session.reports[0], ([fired], []), name)
            self.assertEqual([e[:2] for e in session.stops()],
                             [("line", "stop_elsewhere"), ("line", "count_to")], name)
            self.assertEqual([b[0] for b in quorrel.get_breaks(FILE, LOOP)],
                             [kept] if kept_after else [], name)
            quorrel.destroy()

    def test_record_cleared_while_on_the_change_list(self):
        session = Session()
        quorrel.set_break(FILE, LOOP, 1, 0, None, 1)
        session.run(bp_target.count_to, 1)  # consumes the ignore count: on the change list
        quorrel.clear_breaks(FILE, LOOP)
        quorrel.step_into()
        session.run(bp_target.count_to, 1)
        self.assertEqual(session.reports[-1], ([], []))


class ExceptionIgnoreTest(SessionTest):
    def setUp(self):
        self.session = Session()

    def reported(self, func, mode=1):
        quorrel.set_exception_mode(mode)
        quorrel.continue_run()
        del self.session.events[:]
        try:
            self.session.run(func)
        except (KeyError, ValueError):
            pass
        return [e[1] for e in self.session.stops("exception")]

    def test_ignored_raising_place_is_never_reported(self):
        self.assertEqual(self.reported(bp_target.pass_through), ["raise_here", "pass_through"])
        quorrel.ignore_exception_loc(FILE, RAISE)
        quorrel.ignore_exception_loc(FILE, RAISE)
        self.assertEqual(self.reported(bp_target.pass_through), [])
        quorrel.ignore_exception_loc(FILE, RAISE)
        self.assertEqual(self.reported(bp_target.pass_through, mode=0), [])

    def test_only_the_raising_place_counts(self):
        quorrel.ignore_exception_loc(FILE, OTHER)
        self.assertEqual(self.reported(bp_target.catch_other), ["raise_here", "catch_other"])
        quorrel.ignore_exception_loc(FILE, THROUGH)
        self.assertEqual(self.reported(bp_target.pass_through),
                         ["raise_here", "pass_through"])

    def test_cleared_ignores_are_reported_again(self):
        quorrel.ignore_exception_loc(FILE, RAISE)
        quorrel.clear_exception_ignores()
        self.assertEqual(self.reported(bp_target.pass_through), ["raise_here", "pass_through"])

    def test_mode_is_stored_unchecked(self):
        quorrel.set_exception_mode(3)
        self.assertEqual(quorrel.get_exception_mode(), 3)
        self.assertEqual(self.reported(bp_target.raise_here, mode=3), ["raise_here"])


if __name__ == "__main__":
    unittest.main()


class ConditionScopeTest(SessionTest):
    """A condition sees the frame's globals and its locals as the frame's f_locals shows them,
    however few names the core reads for it."""
    FILE = cond_target.__file__[:-1] if cond_target.__file__.endswith((".pyc", ".pyo")) \
        else cond_target.__file__

    def line(self, marker):
        with open(self.FILE) as source:
            for number, text in enumerate(source, 1):
                if text.rstrip().endswith("# " + marker):
                    return number
        raise LookupError(marker)

    def reference_stops(self, line, cond):
        """Where a trace function evaluating cond in frame.f_globals and frame.f_locals
        stops (true or raising), and how often the line ran."""
        stops, hits = [], [0]
        code = compile(cond, "<string>", "eval")

        def trace(frame, event, arg):
            if event == "line" and frame.f_lineno == line and \
                    frame.f_code.co_filename.startswith(self.FILE):
                hits[0] += 1
                try:
                    stop = eval(code, frame.f_globals, frame.f_locals)
                except Exception:
                    stop = True
                if stop:
                    stops.append(frame.f_code.co_name)
            return trace
        sys.settrace(trace)
        try:
            cond_target.drive()
        finally:
            sys.settrace(None)
        return stops, hits[0]

    def core_stops(self, line, cond):
        stops = []

        def on_stop(session, kind, frame):
            stops.append(frame.f_code.co_name)
            quorrel.continue_run()
        session = Session(on_stop=on_stop)
        quorrel.set_break(self.FILE, line, 1, 0, cond, 0)
        quorrel.continue_run()
        session.run(cond_target.drive)
        quorrel.destroy()
        return stops

    def test_conditions_see_what_f_locals_shows(self):
        # (marker, condition, stops expected where the interpreter's f_locals shows the same
        # names everywhere, else None)
        cases = [
            ("BODY", "value == 2", 1),
            ("BODY", "captured == 3 and value > 1", 2),  # a cell variable
            ("BODY", "LIMIT < value", 1),  # a global
            ("BODY", "len(items) == value", 1),  # a builtin
            ("BODY", "shadowed == 'local' and value == 1", 1),  # a local shadows a global
            ("BODY", "later == 'global' and value == 3", 1),  # a local not bound yet
            ("BODY", "no_such_name", 3),  # an error stops
            ("BODY", "inner() == 3 and value == 3", 1),
            ("BODY", "sorted(locals()) == ['captured', 'inner', 'items', 'shadowed', "
                     "'total', 'value'] and value == 1", 1),
            ("BODY", "sorted(vars()) == sorted(dir()) and 'total' in dir() and value == 2", 1),
            ("BODY", "eval('value') == 3", 1),
            ("BODY", "sys._getframe().f_locals['total'] == 3", 1),
            ("BODY", "any(v > 2 for v in items) and value == 2", 1),
            # Inside a comprehension the condition's own names are globals, unless the
            # interpreter runs it inline (2.7, and 3.12 on for lists).
            ("BODY", "[v for v in items if v == value] == [2]", None),
            ("FREE", "base == 10 and x == 2", 1),  # a free variable
            ("FREE", "sorted(locals()) == ['base', 'x'] and x == 1", 1),
            # 3.12 runs the comprehension in its function's frame and leaves its variable
            # out of f_locals, so there the condition raises on every pass.
            ("COMPREHENSION", "limit == 3 and value == 2", None),
        ]
        for marker, cond, expected in cases:
            line = self.line(marker)
            reference, hits = self.reference_stops(line, cond)
            self.assertTrue(hits, (marker, cond))
            if expected is not None:
                self.assertEqual(len(reference), expected, (marker, cond))
            self.assertEqual(self.core_stops(line, cond), reference, (marker, cond))

    def test_names_written_into_f_locals_at_a_stop_are_seen(self):
        lines = []

        def on_stop(session, kind, frame):
            lines.append(frame.f_lineno)
            if frame.f_lineno == start:
                frame.f_locals["injected"] = 2
            quorrel.continue_run()
        start, body = self.line("START"), self.line("BODY")
        session = Session(on_stop=on_stop)
        quorrel.set_break(self.FILE, start, 1, 0, None, 0)
        quorrel.set_break(self.FILE, body, 1, 0, "value == injected", 0)
        quorrel.continue_run()
        session.run(cond_target.scopes, [1, 2, 3])
        self.assertEqual(lines, [start, body])

    @unittest.skipIf(sys.version_info < (3, 8), "no assignment expressions before 3.8")
    def test_assignment_expression_writes_as_f_locals_does(self):
        session = Session()
        quorrel.set_break(self.FILE, self.line("BODY"), 1, 0, "(total := total + 100) < 0", 0)
        quorrel.continue_run()
        result = session.run(cond_target.scopes, [1, 2, 3])
        # Only a write-through f_locals (3.13 on) lets the condition change the variable.
        self.assertEqual(result, 3 + (306 if sys.version_info >= (3, 13) else 6))
