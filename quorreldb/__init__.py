"""quorreldb: the console debugger on the quorrel core.

    python -m quorreldb [--engine settrace|monitoring] [-c command]... (-m module | script) [args]

Everything else is pdb's: its commands, help, output, exit status. Use it from a program with
quorreldb.set_trace(), quorreldb.post_mortem(), or PYTHONBREAKPOINT=quorreldb.set_trace.
"""
from __future__ import absolute_import, print_function

import sys

try:
    from quorreldb.console import Pdb, post_mortem, set_engine  # noqa: F401
except ImportError as _exc:
    # The editor adapter's own process (python -m quorreldb.dap) runs without the core; only
    # the console's names are missing there.
    if "quorrel" not in str(_exc) or "quorreldb" in str(_exc):
        raise

__all__ = ["Pdb", "set_trace", "post_mortem", "pm", "run", "runeval", "runcall", "main",
           "set_engine"]


def set_trace(*args, **kwargs):
    """Enter the debugger at the calling stack frame (header= is printed first)."""
    header = kwargs.pop("header", None)
    debugger = Pdb()
    if header is not None:
        debugger.message(header)
    debugger.set_trace(sys._getframe().f_back)


def pm():
    """Post-mortem debugging of the last uncaught exception (sys.last_traceback)."""
    post_mortem(getattr(sys, "last_exc", None) or sys.last_traceback)


def run(statement, globals=None, locals=None):
    Pdb().run(statement, globals, locals)


def runeval(expression, globals=None, locals=None):
    return Pdb().runeval(expression, globals, locals)


def runcall(*args, **kwds):
    return Pdb().runcall(*args, **kwds)


def main(argv=None):
    from quorreldb.cli import main as cli_main
    return cli_main(argv)
