"""A scripted session of the console debugger on run_sample.py, typed as a user would.

Runs `python -m quorreldb examples/run_sample.py`, waits for each prompt, echoes the next
command and sends it, so the transcript reads like an interactive session.
"""
from __future__ import print_function

import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
PROMPT = b"(Pdb) "

COMMANDS = [
    "break sample_program.py:8, item == 'pear'",  # only the bulk discount on pears
    "tbreak sample_program.basket_total",
    "continue",                 # the temporary breakpoint at the first line of basket_total
    "next",
    "next",
    "step",                     # into price()
    "where",
    "args",
    "return",                   # to price()'s return, with its value
    "retval",
    "continue",                 # to the conditional breakpoint
    "p item, quantity, cost",
    "display cost",
    "next",
    "break",                    # the listing, with hit counts kept by the core
    "catch",
    "continue",
    "quit",
]


def main():
    env = dict(os.environ, PYTHONUNBUFFERED="1")
    # The debugger's package lives in the repository root.
    paths = [os.path.dirname(HERE)] + [os.path.abspath(p) for p in
                                       env.get("PYTHONPATH", "").split(os.pathsep) if p]
    env["PYTHONPATH"] = os.pathsep.join(paths)
    proc = subprocess.Popen([sys.executable, "-m", "quorreldb", os.path.join(HERE, "run_sample.py")],
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, env=env, cwd=HERE)
    out = getattr(sys.stdout, "buffer", sys.stdout)
    pending = list(COMMANDS)
    seen = b""
    while True:
        byte = proc.stdout.read(1)
        if not byte:
            break
        out.write(byte)
        seen = (seen + byte)[-len(PROMPT):]
        if seen == PROMPT:
            command = pending.pop(0) if pending else "quit"
            out.write(command.encode() + b"\n")
            out.flush()
            proc.stdin.write(command.encode() + b"\n")
            proc.stdin.flush()
    out.flush()
    return proc.wait()


if __name__ == "__main__":
    sys.exit(main())
