"""Every Python-visible function, called with arguments of the wrong kinds, raises an ordinary
exception: no crash, no SystemError, nothing left pending."""
from __future__ import print_function

import os
import subprocess
import sys
import textwrap
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))

CHILD = textwrap.dedent("""
    from __future__ import print_function
    import itertools, sys
    sys.path.insert(0, %(here)r)
    import quorrel
    from support import Session

    frame = sys._getframe()
    POOL = [None, 0, -1, 2 ** 40, 2 ** 70, 1.5, "x", "", "a" * 5000, b"bytes", u"\\u20ac",
            bytearray(4), (), [], {}, object(), frame, len]
    # Functions whose success changes the run (tracing, exit, waiting) are called only with
    # arguments they must refuse.
    SAFE_ONLY = {"start_trace", "exitfunc", "destroy", "reset", "WaitForInput", "init",
                 "import_hook", "set_import_cb", "trace_dispatch"}

    def calls():
        for size in range(4):
            for args in itertools.product(POOL, repeat=size):
                yield args

    def refuses(func, args):
        try:
            func(*args)
        except SystemError:
            raise
        except Exception:
            return True
        return False

    def sweep():
        count = 0
        for name in sorted(n for n in dir(quorrel) if not n.startswith("_")):
            func = getattr(quorrel, name)
            for args in calls():
                if name in SAFE_ONLY and not refuses_quietly(name, args):
                    continue
                refuses(func, args)
                count += 1
                if sys.gettrace() is not None:
                    quorrel.stop_trace()
        return count

    def refuses_quietly(name, args):
        # Only argument shapes these functions must reject: wrong count or obviously wrong
        # first item.
        if name == "start_trace":
            return not (len(args) == 2 and all(type(a) is int for a in args))
        if name in ("exitfunc", "destroy", "reset"):
            return False
        if name == "WaitForInput":
            return not (len(args) == 2 and hasattr(args[0], "fileno"))
        if name == "init":
            return len(args) != 13
        if name == "import_hook":
            return not args or not isinstance(args[0], str) or args[0] == ""
        if name == "set_import_cb":
            return False
        if name == "trace_dispatch":
            return not (len(args) == 3 and args[0] is frame)
        return True

    total = sweep()
    Session()
    quorrel.continue_run()
    total += sweep()
    quorrel.destroy()
    print("ok", total)
""")


class BadInputTest(unittest.TestCase):
    def test_no_function_crashes_on_arguments_of_the_wrong_kind(self):
        child = subprocess.Popen([sys.executable, "-c", CHILD % {"here": HERE}],
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        out, err = child.communicate()
        self.assertEqual(child.returncode, 0, err.decode("utf-8", "replace")[-3000:])
        self.assertTrue(out.decode().startswith("ok"), out)


if __name__ == "__main__":
    unittest.main()
