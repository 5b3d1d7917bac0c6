"""Raise-time prediction of whether an except clause will catch an exception
(exception mode kExcUnhandledStop), and the bottom frame's block rule that holds in every mode."""
from __future__ import print_function

import gc
import sys
import unittest

import quorrel
from fixtures import handled_cases
from fixtures import unhandled_cases as cases
from support import Session, SessionTest, noop

NEVER_STOP, ALWAYS_STOP, UNHANDLED_STOP = 0, 1, 2
PY2 = sys.version_info[0] == 2
PY3 = not PY2


class ExceptionRecorder(Session):
    """Records each exception stop as (function of the event, class, function that raised)."""

    def __init__(self, exception_mode):
        Session.__init__(self, exception_mode=exception_mode)
        self.exceptions = []

    def _exception(self, frame, arg, report):
        traceback = arg[2]
        while traceback.tb_next is not None:
            traceback = traceback.tb_next
        self.exceptions.append((frame.f_code.co_name, arg[0],
                                traceback.tb_frame.f_code.co_name))
        quorrel.continue_run()

    def _line(self, frame, report):
        quorrel.continue_run()


def run_case(mode, func, cls):
    """The exception stops of one run of func(cls) as the bottom frame."""
    session = ExceptionRecorder(mode)
    try:
        session.run(func, cls)
    except Exception:
        pass  # escaping is the point of half the cases
    finally:
        session.close()
    return session.exceptions


def reported_at_raise(func, cls):
    """Whether mode 2 stopped for cls in the frame that raised it."""
    return any(kind is cls and where == raiser
               for where, kind, raiser in run_case(UNHANDLED_STOP, func, cls))


class HandlerPredictionTest(SessionTest):
    def check(self, table):
        wrong = []
        for case, cls, handled in table:
            func = getattr(cases, case)
            if reported_at_raise(func, cls) == handled:
                wrong.append("%s(%s): expected %s" % (case, cls.__name__,
                                                      "handled" if handled else "reported"))
        self.assertEqual(wrong, [])

    def test_clause_forms(self):
        self.check([
            ("bare_except", ValueError, True),
            ("named_class", KeyError, True),
            ("named_class", ValueError, False),
            ("named_then_bare", ValueError, True),
            ("tuple_of_classes", ValueError, True),
            ("tuple_of_classes", TypeError, False),
            ("tuple_with_dotted_names", OSError, True),
            ("tuple_with_dotted_names", KeyError, True),
            ("tuple_with_dotted_names", TypeError, False),
            ("name_bound_to_tuple", ValueError, True),
            ("module_attribute", OSError, True),
            ("module_attribute", ValueError, False),
            ("nested_attribute", KeyError, True),
            ("builtin_base_class", KeyError, True),
            ("builtin_base_class", ValueError, False),
        ])

    def test_names_in_every_namespace(self):
        self.check([
            ("fast_local", KeyError, True),
            ("fast_local", ValueError, False),
            ("fast_local_tuple", OSError, True),
            ("attribute_of_self", KeyError, True),
            ("attribute_of_self", ValueError, False),
            ("class_body", KeyError, True),
            ("class_body", ValueError, False),
            ("class_body_builtin", KeyError, True),
            ("class_body_builtin", ValueError, False),
            ("module_level_code", KeyError, True),
            ("module_level_code", ValueError, False),
        ])

    def test_names_that_cannot_be_found_do_not_match(self):
        self.check([
            ("global_module_unbound", OSError, False),
            ("local_module_unbound", OSError, False),
            ("unbound_element_then_match", KeyError, True),
            ("unbound_element_then_match", ValueError, False),
            ("missing_attribute_then_match", KeyError, True),
        ])

    def test_unreadable_clause_and_later_ones_do_not_catch(self):
        self.check([
            ("call_in_clause", KeyError, False),
            ("call_then_named", KeyError, False),
            ("call_then_bare", ValueError, False),
            ("named_then_call", KeyError, True),
            ("call_inside_named_outside", KeyError, True),
        ])

    def test_finally_and_with_never_catch(self):
        self.check([
            ("finally_only", KeyError, False),
            ("with_only", KeyError, False),
            ("finally_inside_named", KeyError, True),
            ("with_inside_named", KeyError, True),
            ("inner_miss_outer_hit", KeyError, True),
            ("inner_miss_outer_hit", TypeError, False),
        ])

    def test_raised_in_a_handler(self):
        self.check([
            ("raise_in_handler", KeyError, False),
            ("raise_in_handler_outer_hit", KeyError, True),
            ("raise_in_finally_outer_hit", KeyError, True),
        ])

    def test_handlers_in_callers_up_to_the_bottom_frame(self):
        self.check([
            ("caught_by_caller", KeyError, True),
            ("caught_by_caller", ValueError, False),
            ("caught_two_frames_up", KeyError, True),
            ("caught_inside_comprehension", KeyError, True),
            ("caught_around_generator", KeyError, True),
        ])

    def test_arguments_that_need_extended_arg(self):
        self.check([
            ("big_first_clause", KeyError, True),
            ("big_first_clause", TypeError, False),
            ("many_names", KeyError, True),
            ("many_names", ValueError, False),
        ])

    def test_handler_outside_the_bottom_frame_does_not_count(self):
        # run_case catches everything, but outside the bottom frame: the exception stops at
        # the raise and in every frame it leaves.
        stops = run_case(UNHANDLED_STOP, cases.passes_through, KeyError)
        self.assertEqual([where for where, kind, raiser in stops],
                         ["raise_it", "passes_through"])

    def test_handled_exception_runs_on_untouched(self):
        # The clause lookups neither run the handler nor leave an error behind.
        session = ExceptionRecorder(UNHANDLED_STOP)
        try:
            self.assertEqual(session.run(cases.tuple_with_dotted_names, OSError), "tuple")
            self.assertEqual(session.run(cases.attribute_of_self, KeyError), "self.error")
            self.assertRaises(NameError, session.run, cases.unbound_element_then_match,
                              KeyError)
        finally:
            session.close()
        # Only the interpreter's own failure to evaluate the last clause stops.
        self.assertEqual([kind for where, kind, raiser in session.exceptions], [NameError])


def stops_in_never_mode(func):
    return [where for where, kind, raiser in run_case(NEVER_STOP, func, KeyError)]


class BottomFrameBlockTest(SessionTest):
    """In mode kExcNeverStop only an exception at the bottom frame with no block there stops."""

    def test_bottom_frame_without_block_stops(self):
        for case in ("no_block", "no_block_callee_raises", "no_block_after_try",
                     "no_block_comprehension"):
            self.assertEqual(stops_in_never_mode(getattr(cases, case)), [case], case)

    def test_try_and_with_blocks_keep_it_running(self):
        for case in ("block_finally", "block_with", "block_except_that_misses"):
            self.assertEqual(stops_in_never_mode(getattr(cases, case)), [], case)

    @unittest.skipIf(PY2, "2.7 keeps a block for every loop")
    def test_loop_is_no_block(self):
        self.assertEqual(stops_in_never_mode(cases.block_in_loop), ["block_in_loop"])

    @unittest.skipUnless(PY2, "3.x keeps no block for loops")
    def test_loop_is_a_block_on_2_7(self):
        self.assertEqual(stops_in_never_mode(cases.block_in_loop), [])

    @unittest.skipIf(PY2, "2.7 pops the try block before the handler runs and pushes nothing")
    def test_except_body_is_a_block(self):
        # 3.x keeps the exception being handled on a block (an exception-table entry from
        # 3.11) for the whole except body.
        self.assertEqual(stops_in_never_mode(cases.block_in_except_body), [])

    @unittest.skipUnless(PY2, "3.x keeps a block for the exception being handled")
    def test_except_body_is_no_block_on_2_7(self):
        self.assertEqual(stops_in_never_mode(cases.block_in_except_body),
                         ["block_in_except_body"])


def exception_stops(mode, case, stop_once=0, on_stop=None):
    """(function of the event, exception class name) for each exception stop of one run of a
    handled_cases function as the bottom frame."""
    session = Session(exception_mode=mode, on_stop=on_stop)
    quorrel.set_stop_once(stop_once)
    try:
        session.run(getattr(handled_cases, case))
    except Exception:
        pass
    finally:
        quorrel.set_stop_once(0)
        session.close()
    return [(event[1], event[-1]) for event in session.stops("exception")]


class OrdinaryCodeTest(SessionTest):
    """Exceptions that the program's own code handles never stop in mode 2."""

    def test_handled_cases_do_not_stop(self):
        cases = ["for_over_next", "next_with_default", "for_over_generator", "for_over_getitem",
                 "list_of_getitem", "has_attribute", "close_generator",
                 "abandoned_generator_expression", "with_exit_true", "contextmanager_catching",
                 "suppress_matching", "assert_raises_context", "plain_tuple_clause"]
        if PY3:
            cases.append("yield_from_generator")
        wrong = [(case, stops) for case in cases
                 for stops in [exception_stops(UNHANDLED_STOP, case)] if stops]
        self.assertEqual(wrong, [])

    def test_protocol_rules_do_not_hide_real_escapes(self):
        # StopIteration from __next__ called directly, IndexError from a plain subscript and
        # AttributeError from a plain attribute load all leave the bottom frame.
        for case, cls in [("next_without_default", "StopIteration"),
                          ("subscript_getitem", "IndexError"),
                          ("load_missing_attribute", "AttributeError")]:
            stops = exception_stops(UNHANDLED_STOP, case)
            self.assertTrue(stops, case)
            self.assertEqual(stops[-1], (case, cls))

    def test_with_statements_that_let_it_through_stop(self):
        self.assertEqual(exception_stops(UNHANDLED_STOP, "with_exit_false"),
                         [("with_exit_false", "KeyError")])
        # Thrown into the generator, the exception is caught by contextlib's __exit__, which
        # hands it back to the with statement.
        self.assertEqual(exception_stops(UNHANDLED_STOP, "contextmanager_not_catching"),
                         [("contextmanager_not_catching", "KeyError")])

    def test_unreadable_clauses_still_stop(self):
        # A clause the reader cannot evaluate counts as not catching: a missed stop would lose
        # the live stack, a false one costs a continue.
        for case in ("call_in_clause", "subscript_in_clause"):
            self.assertEqual(exception_stops(UNHANDLED_STOP, case), [(case, "KeyError")], case)


class ReraiseFromBottomFrameTest(SessionTest):
    """A caught exception raised again by a bare raise leaves with no exception event."""

    def test_reported_as_it_leaves(self):
        for case in ("bare_reraise", "reraise_after_handling"):
            self.assertEqual(exception_stops(UNHANDLED_STOP, case), [(case, "KeyError")], case)
            # Mode 1 stops at the raise and again as it leaves; stop-once keeps the first.
            self.assertEqual(exception_stops(ALWAYS_STOP, case), [(case, "KeyError")] * 2, case)
            self.assertEqual(exception_stops(ALWAYS_STOP, case, stop_once=1),
                             [(case, "KeyError")], case)

    def test_plain_return_and_unwinding_are_not_reraises(self):
        # Caught and returned normally: no stop. Raised outside any try: reported once, at the
        # raise, not again as it leaves.
        self.assertEqual(exception_stops(UNHANDLED_STOP, "plain_tuple_clause"), [])
        self.assertEqual(exception_stops(UNHANDLED_STOP, "raise_without_try"),
                         [("raise_without_try", "KeyError")])


class StopOnceTest(SessionTest):
    ESCAPING = [("escape_inner", "KeyError"), ("escape_middle", "KeyError"),
                ("escape_outer", "KeyError")]

    def test_default_stops_in_every_frame(self):
        for mode in (ALWAYS_STOP, UNHANDLED_STOP):
            self.assertEqual(exception_stops(mode, "escape_outer"), self.ESCAPING)

    def test_stop_once_stops_where_raised(self):
        for mode in (ALWAYS_STOP, UNHANDLED_STOP):
            self.assertEqual(exception_stops(mode, "escape_outer", stop_once=1),
                             self.ESCAPING[:1])

    def test_stepping_still_stops(self):
        def step(session, kind, frame):
            quorrel.step_into()
        stops = exception_stops(UNHANDLED_STOP, "escape_outer", stop_once=1, on_stop=step)
        self.assertEqual(stops, self.ESCAPING)

    def test_a_new_exception_stops_again(self):
        # Each raise is a new object: stop-once does not hide it.
        self.assertEqual(exception_stops(ALWAYS_STOP, "raise_twice", stop_once=1),
                         [("raise_twice", "KeyError"), ("raise_twice", "KeyError")])

    def test_bad_flag(self):
        quorrel.init(0, 0, 0, 0, 0, 0, noop, noop, noop, noop, noop, None, noop)
        self.assertRaises(ValueError, quorrel.set_stop_once, 2)
        self.assertRaises(TypeError, quorrel.set_stop_once, "1")
        self.assertRaises(TypeError, quorrel.get_stop_once, 1)
        self.assertEqual(quorrel.get_stop_once(), 0)
        quorrel.set_stop_once(1)
        self.assertEqual(quorrel.get_stop_once(), 1)
        quorrel.destroy()
        quorrel.init(0, 0, 0, 0, 0, 0, noop, noop, noop, noop, noop, None, noop)
        self.assertEqual(quorrel.get_stop_once(), 0, "each session starts with the default")


class UnwindingCostTest(SessionTest):
    def test_each_frame_reads_its_clauses_once(self):
        # Unwinding through n frames predicts once: later frames reuse the answer instead of
        # reading every outer frame's clauses again.
        depth = 40
        for case in ("deep", "deep_caught"):
            handled_cases.Probe.lookups = 0
            session = Session(exception_mode=UNHANDLED_STOP)
            try:
                session.run(getattr(handled_cases, case), depth)
            except KeyError:
                pass
            finally:
                session.close()
            self.assertLess(handled_cases.Probe.lookups, 3 * depth, case)


@unittest.skipUnless(hasattr(sys, "gettotalrefcount"),
                     "needs a debug interpreter (sys.gettotalrefcount)")
class PredictionRefcountTest(SessionTest):
    def test_prediction_leaves_no_references_behind(self):
        table = [("tuple_with_dotted_names", OSError), ("attribute_of_self", KeyError),
                 ("class_body", KeyError), ("missing_attribute_then_match", KeyError),
                 ("call_then_named", KeyError), ("caught_two_frames_up", KeyError),
                 ("fast_local", ValueError), ("block_in_except_body", KeyError)]

        def once():
            for case, cls in table:
                reported_at_raise(getattr(cases, case), cls)
        repeat = 50
        for _ in range(3):
            once()
        gc.collect()
        before = sys.gettotalrefcount()
        for _ in range(repeat):
            once()
        gc.collect()
        growth = sys.gettotalrefcount() - before
        self.assertLess(growth, repeat, "%d references left in %d runs" % (growth, repeat))


if __name__ == "__main__":
    unittest.main()
