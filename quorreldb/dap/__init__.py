"""Debug Adapter Protocol front end.

The adapter (``python -m quorreldb.dap``) speaks the protocol to the editor; the program being
debugged runs in its own process under ``quorreldb.dap.debuggee``, which drives the core and
talks to the adapter over a loopback socket with the same message framing.
"""
