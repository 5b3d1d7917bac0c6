from __future__ import absolute_import

import sys

from quorreldb.cli import main

sys.exit(main())
