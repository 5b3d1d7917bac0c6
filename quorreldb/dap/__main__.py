import sys

if sys.version_info < (3, 8):
    sys.exit("python -m quorreldb.dap needs Python 3.8 or later; the program it debugs may "
             "run on any interpreter the core is built for (launch option 'python')")

from quorreldb.dap.adapter import main  # noqa: E402

sys.exit(main())
