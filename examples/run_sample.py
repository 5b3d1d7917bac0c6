"""The program the console demo debugs: sample_program's basket, priced."""
from __future__ import print_function

import sample_program

print("basket total:", sample_program.main())
