"""Command line: our own options first, then pdb's own main() with our class in its place."""
from __future__ import absolute_import, print_function

import sys

USAGE_EXTRA = """\
quorreldb options (before pdb's):
  --engine settrace|monitoring   the core's trace engine (monitoring: 3.12+)
  --wait-for-client [HOST:]PORT script [args]   run script as the debuggee of an editor's
                                 debug adapter (quorreldb.dap), waiting for it to connect"""


def _split_own_options(argv):
    """(engine or None, argv for the adapter's debuggee or None, the rest for pdb)."""
    engine = None
    rest = []
    i = 0
    while i < len(argv):
        arg = argv[i]
        if arg in ("--wait-for-client", "--connect"):
            return engine, argv[i:], None
        if arg == "--engine" or arg.startswith("--engine="):
            if "=" in arg:
                engine = arg.split("=", 1)[1]
            elif i + 1 < len(argv):
                i += 1
                engine = argv[i]
            else:
                engine = ""
            i += 1
            continue
        if arg in ("-c", "--command", "-m"):
            # pdb's options with a value: the value is not ours to read.
            rest.extend(argv[i:i + 2])
            i += 2
            if arg == "-m":
                rest.extend(argv[i:])
                break
            continue
        if not arg.startswith("-"):
            rest.extend(argv[i:])  # the script and its arguments
            break
        rest.append(arg)
        i += 1
    return engine, None, rest


def main(argv=None):
    import pdb

    import quorreldb.console as console

    if argv is None:
        argv = sys.argv[1:]
    engine, debuggee_argv, rest = _split_own_options(list(argv))
    if debuggee_argv is not None:
        try:
            from quorreldb.dap import debuggee
        except ImportError as exc:
            print("quorreldb: --wait-for-client needs the editor adapter (quorreldb.dap), "
                  "which is not installed here: %s" % exc, file=sys.stderr)
            sys.exit(2)
        if engine is not None:
            debuggee_argv = ["--engine", engine] + debuggee_argv
        return debuggee.main(debuggee_argv)
    if engine is not None:
        try:
            console.set_engine(engine)
        except ValueError as exc:
            print("quorreldb: %s" % exc, file=sys.stderr)
            sys.exit(2)
    if "-h" in rest or "--help" in rest:
        print(USAGE_EXTRA)
    console._patched_class[0] = console.Pdb
    pdb.Pdb = console.Pdb
    sys.argv[:] = [sys.argv[0] if sys.argv else "quorreldb"] + rest
    return pdb.main()
