"""Raise-time handler prediction against the interpreter itself.

Generated programs run twice: untraced, to learn which exception escaped the entry function
and which clause caught each of the others; and under the core in mode kExcUnhandledStop, to
learn which exceptions it reported. An exception must be reported exactly when it escapes,
except when an unreadable clause (a call in the class expression), or a clause after one in
the same try statement, caught it: then reporting it is the expected answer.
"""
from __future__ import print_function

import os
import shutil
import sys
import tempfile
import unittest

import quorrel
import program_gen
from support import Session, SessionTest

PROGRAMS = 500
EXCEPTION_MODE_UNHANDLED = 2


class RaiseRecorder(Session):
    """Records every exception stop: (identity of the exception, raise point)."""

    def __init__(self, **settings):
        Session.__init__(self, exception_mode=EXCEPTION_MODE_UNHANDLED, **settings)
        self.raises = []

    def _exception(self, frame, arg, report):
        value, traceback = arg[1], arg[2]
        while traceback.tb_next is not None:
            traceback = traceback.tb_next
        point = (traceback.tb_frame.f_code.co_filename, traceback.tb_lineno)
        ident = value.args[0] if getattr(value, "args", None) else repr(value)
        self.raises.append((ident, point))
        quorrel.continue_run()

    def _line(self, frame, report):
        quorrel.continue_run()


def load(program, path):
    namespace = {"__name__": "generated_%d" % program.seed}
    code = compile(program.source, path, "exec")
    exec(code, namespace)
    return namespace


def escaped_identity(namespace):
    try:
        namespace["f0"]()
    except Exception as exc:
        return exc.args[0] if exc.args else repr(exc)
    return None


def run_untraced(program, path):
    namespace = load(program, path)
    escaped = escaped_identity(namespace)
    return namespace["RAISED"], namespace["CAUGHT"], escaped


def run_traced(program, path):
    namespace = load(program, path)
    session = RaiseRecorder()
    try:
        escaped = escaped_identity_traced(session, namespace)
    finally:
        session.close()
    return session.raises, escaped, namespace["RAISED"]


def escaped_identity_traced(session, namespace):
    try:
        session.run(namespace["f0"])
    except Exception as exc:
        return exc.args[0] if exc.args else repr(exc)
    return None


class Tally(object):
    def __init__(self):
        self.programs = self.readable = self.readable_agreeing = 0
        self.exceptions = self.agreeing = self.by_unreadable = 0
        self.escaped = self.reported = 0
        self.failures = []

    def summary(self):
        return ("%d programs (%d with readable clauses only: %d agree); %d exceptions raised, "
                "%d escaped, %d reported; %d agree with the interpreter, %d reported because "
                "an unreadable clause caught them, %d disagree"
                % (self.programs, self.readable, self.readable_agreeing, self.exceptions,
                   self.escaped, self.reported, self.agreeing, self.by_unreadable,
                   len(self.failures)))


def compare(program, path, tally):
    raised, caught, escaped = run_untraced(program, path)
    reports, traced_escaped, traced_raised = run_traced(program, path)
    tally.programs += 1
    if traced_raised != raised or traced_escaped != escaped:
        tally.failures.append("seed %d: the traced run took another path (%r, %r) than the "
                              "untraced one (%r, %r)" % (program.seed, traced_raised,
                                                         traced_escaped, raised, escaped))
        return
    reported = set(ident for ident, point in reports)
    catchers = {}
    for clause, ident in caught:
        catchers.setdefault(ident, set()).add(clause)
    program_agrees = True
    for ident in raised:
        tally.exceptions += 1
        escapes = ident == escaped
        is_reported = ident in reported
        tally.escaped += escapes
        tally.reported += is_reported
        if escapes == is_reported:
            tally.agreeing += 1
            continue
        program_agrees = False
        if is_reported and catchers.get(ident, set()) & program.tainted:
            tally.by_unreadable += 1
            continue
        points = sorted(set(point[1] for i, point in reports if i == ident))
        tally.failures.append(
            "seed %d: %s %s (caught by clauses %s, reported at lines %s)\n%s"
            % (program.seed, ident, "escaped but was not reported" if escapes
               else "was reported but did not escape", sorted(catchers.get(ident, [])),
               points, numbered(program.source)))
    stray = reported - set(raised)
    if stray:
        program_agrees = False
        tally.failures.append("seed %d: reported exceptions the program never raised: %r"
                              % (program.seed, sorted(stray)))
    if program.readable:
        tally.readable += 1
        tally.readable_agreeing += program_agrees


def numbered(source):
    return "\n".join("%4d  %s" % (i + 1, line) for i, line in enumerate(source.splitlines()))


class DifferentialTest(SessionTest):
    def setUp(self):
        self.directory = tempfile.mkdtemp(prefix="quorrel-gen-")

    def tearDown(self):
        SessionTest.tearDown(self)
        shutil.rmtree(self.directory, ignore_errors=True)

    def test_reports_exactly_the_exceptions_that_escape(self):
        tally = Tally()
        for seed in range(PROGRAMS):
            program = program_gen.generate(seed)
            path = os.path.join(self.directory, "gen_%d.py" % seed)
            with open(path, "w") as stream:
                stream.write(program.source)
            compare(program, path, tally)
        sys.stderr.write("\n[%s %s] %s\n" % (os.environ.get("QUORREL_TAG", "?"),
                                             sys.version.split()[0], tally.summary()))
        # Agreement proves little unless plenty of exceptions both escape and get caught, and
        # some are caught by unreadable clauses.
        self.assertGreater(tally.escaped, PROGRAMS // 4, tally.summary())
        self.assertGreater(tally.exceptions - tally.escaped, PROGRAMS, tally.summary())
        self.assertGreater(tally.by_unreadable, 0, tally.summary())
        self.assertEqual(tally.failures, [], "\n\n".join(tally.failures[:3]))
        self.assertEqual(tally.readable_agreeing, tally.readable)


if __name__ == "__main__":
    unittest.main()
