"""Runs the interpreter's own test_pdb with quorreldb.Pdb in place of pdb.Pdb.

Doctests and unit tests run in this process with pdb.Pdb replaced; the tests that start
`python -m pdb` get the replacement from the shim directory's sitecustomize. Tests listed in
test_pdb_exclusions.txt for this interpreter are skipped with their reason. Prints the pass
count; exits non-zero when any test that is not excluded fails.
"""
from __future__ import absolute_import, print_function

import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SHIM = os.path.join(HERE, "shim")
EXCLUSIONS = os.path.join(HERE, "test_pdb_exclusions.txt")


def version_matches(spec):
    """'all', '3.12', '3.8-3.10', '3.11+', or a comma list of these."""
    here = sys.version_info[:2]

    def parse(text):
        major, minor = text.split(".")
        return int(major), int(minor)

    for part in spec.split(","):
        part = part.strip()
        if part == "all":
            return True
        if part.endswith("+"):
            if here >= parse(part[:-1]):
                return True
        elif "-" in part:
            low, high = part.split("-")
            if parse(low) <= here <= parse(high):
                return True
        elif here == parse(part):
            return True
    return False


def load_exclusions():
    """{test name: reason} for this interpreter. Lines: `name | versions | reason`."""
    excluded = {}
    with open(EXCLUSIONS) as listing:
        for line in listing:
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            name, versions, reason = [field.strip() for field in line.split("|", 2)]
            if version_matches(versions):
                excluded[name] = reason
    return excluded


def flatten(suite):
    for test in suite:
        if isinstance(test, unittest.TestSuite):
            for inner in flatten(test):
                yield inner
        else:
            yield test


def short_name(test):
    """test_pdb_basic_commands, or PdbTestCase.test_run_module."""
    name = test.id()
    for prefix in ("test.test_pdb.",):
        if name.startswith(prefix):
            name = name[len(prefix):]
    return name


class Skipped(unittest.TestCase):
    def __init__(self, name, reason):
        unittest.TestCase.__init__(self, "runTest")
        self._name, self._reason = name, reason

    def id(self):
        return "test.test_pdb." + self._name

    def __str__(self):
        return self._name

    def runTest(self):
        self.skipTest(self._reason)


def main():
    import tempfile
    baseline = "--baseline" in sys.argv  # the interpreter's own pdb, for comparison
    if baseline:
        sys.argv.remove("--baseline")
    os.environ["QUORRELDB_AS_PDB"] = "0" if baseline else "1"
    path = [os.path.abspath(p) for p in os.environ.get("PYTHONPATH", "").split(os.pathsep) if p]
    os.environ["PYTHONPATH"] = os.pathsep.join([SHIM] + path)
    sys.path[:0] = [SHIM] + path
    # The subprocess tests write scripts into the current directory.
    import atexit
    import shutil
    scratch = tempfile.mkdtemp(prefix="quorreldb-test-pdb-")
    os.chdir(scratch)
    atexit.register(shutil.rmtree, scratch, True)

    import pdb

    if not baseline:
        import quorreldb.console
        quorreldb.console._patched_class[0] = quorreldb.console.Pdb
        pdb.Pdb = quorreldb.console.Pdb

    try:
        from test import test_pdb
    except ImportError as exc:
        print("skipped: this interpreter ships no test_pdb (%s); on Debian it comes with "
              "libpython%d.%d-testsuite" % ((exc,) + sys.version_info[:2]))
        return 77
    loader = unittest.TestLoader()
    suite = loader.loadTestsFromModule(test_pdb)
    if not hasattr(test_pdb, "load_tests"):
        # 2.7 runs its doctests from test_main().
        import doctest
        suite.addTest(doctest.DocTestSuite(test_pdb))
    excluded = load_exclusions()
    only = sys.argv[1:]
    tests = []
    seen = set()
    for test in flatten(suite):
        name = short_name(test)
        seen.add(name)
        if only and not any(o in name for o in only):
            continue
        if name in excluded:
            tests.append(Skipped(name, excluded[name]))
        else:
            tests.append(test)
    stale = sorted(set(excluded) - seen)
    runner = unittest.TextTestRunner(verbosity=2 if os.environ.get("VERBOSE") else 1,
                                     stream=sys.stdout)
    result = runner.run(unittest.TestSuite(tests))
    ran = result.testsRun
    failed = len(result.failures) + len(result.errors)
    skipped = len(result.skipped)
    print("test_pdb on %s: %d passed, %d failed, %d skipped (of them %d excluded)"
          % (sys.version.split()[0], ran - failed - skipped, failed, skipped,
             sum(1 for t in tests if isinstance(t, Skipped))))
    if not baseline:
        import quorreldb.console
        # The point of the run: the stops came from the core, not from sys.settrace.
        print("stops reported by the core: %d" % quorreldb.console.Pdb.core_stops)
        if ran - skipped > 0 and quorreldb.console.Pdb.core_stops == 0:
            print("the core reported no stop: the debugger under test was not ours")
            return 1
    if stale and not only:
        print("exclusions naming no test here: %s" % ", ".join(stale))
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
