# Started processes (CPython's test_pdb runs `python -m pdb ...`) get our debugger as pdb.Pdb.
import os

if os.environ.get("QUORRELDB_AS_PDB") == "1":
    import pdb

    import quorreldb.console

    quorreldb.console._patched_class[0] = quorreldb.console.Pdb
    pdb.Pdb = quorreldb.console.Pdb
