from __future__ import absolute_import

from quorreldb.cli import main

main()
