"""What the end-to-end launcher tests share: the launcher's fixed texts, the
fixture log format, and a small check collector."""
from __future__ import print_function

import os
import shutil
import sys

SKIP = 77
CAPTION = 'Travik IDE Dure could not start'
BUG_ADDRESS = 'launcher-bugs@example.invalid'
KEY = 'SOFTWARE\\SOLVANE\\DIRORIVIDOZUD\\1.1\\INSTALL'
GTK_DLLS = ['iconv-1.3.dll', 'glib-1.3.dll', 'gmodule-1.3.dll', 'gnu-intl.dll',
            'gdk-1.3.dll', 'gtk-1.3.dll']
PYTHON_VARIABLES = ['TRAVIK_ORIG_PYTHONPATH', 'TRAVIK_ORIG_PYTHONHOME', 'PYTHONHOME',
                    'PYTHONOPTIMIZE', 'PYTHONPATH', 'PYTHONVERBOSE', 'PYTHONDEBUG',
                    'PYTHONINSPECT', 'PYTHONUNBUFFERED']
CLEARED = ['PYTHONVERBOSE', 'PYTHONDEBUG', 'PYTHONINSPECT', 'PYTHONUNBUFFERED']


def box_text(reason):
    return '%s because %s.  Please report this error to %s.' % (CAPTION, reason, BUG_ADDRESS)


class Record(object):
    """The fixture log: GTK DLLs loaded, interpreter calls, argv and env."""

    def __init__(self, text):
        self.loaded, self.calls, self.argv, self.env = [], [], [], {}
        for line in text.splitlines():
            kind, _, rest = line.partition(' ')
            if kind == 'loaded':
                self.loaded.append(rest)
            elif kind == 'call':
                self.calls.append(rest)
            elif kind == 'argv':
                self.argv.append(rest)
            elif kind == 'env':
                name, eq, value = rest.partition('=')
                self.env[name] = value if eq else None


def read_record(path):
    try:
        with open(path) as f:
            return Record(f.read())
    except IOError:
        return Record('')


def expected_trace(home, sep, orig_path, orig_home, search_path):
    """The console build's trace lines for a successful start."""
    def env_lines(name, value):
        shown = '(null)' if value is None else value
        return ['Setting env %s to %s' % (name, shown), 'Success: %s = %s' % (name, shown)]
    lines = ['TRAVIKHOME IS %s' % home]
    lines += env_lines('TRAVIK_ORIG_PYTHONPATH', orig_path or '__undefined__')
    lines += ['Original PYTHONPATH=%s' % (orig_path if orig_path is not None else '(null)')]
    lines += env_lines('TRAVIK_ORIG_PYTHONHOME', orig_home or '__undefined__')
    lines += ['Original PYTHONHOME=%s' % (orig_home if orig_home is not None else '(null)')]
    lines += env_lines('PYTHONHOME', home + sep + 'bin' + sep + 'PyCore')
    lines += env_lines('PYTHONOPTIMIZE', '1')
    for name in CLEARED:
        lines += env_lines(name, None)
    lines += env_lines('PYTHONPATH', search_path)
    return lines


def search_path(home, sep, list_sep):
    core = sep.join([home, 'bin', 'PyCore'])
    return list_sep.join([core + sep + 'DLLs', core + sep + 'lib',
                          sep.join([core, 'lib', 'plat-win'])])


class Checks(object):
    """Collects failed expectations so one run reports all of them."""

    def __init__(self):
        self.failures = []
        self.case = ''

    def equal(self, what, expected, actual):
        if expected != actual:
            self.failures.append('%s: %s\n  expected: %r\n  actual:   %r'
                                 % (self.case, what, expected, actual))

    def true(self, what, condition):
        if not condition:
            self.failures.append('%s: %s' % (self.case, what))

    def finish(self, cases):
        for failure in self.failures:
            print('FAIL', failure)
        print('%d cases, %d failed expectations' % (cases, len(self.failures)))
        return 1 if self.failures else 0


def skip(reason):
    print('SKIPPED: ' + reason)
    sys.exit(SKIP)


def make_tree(root, fixtures, script='bin', python='bin', python_dll=None, missing_gtk=None):
    """An installation tree under root with the fixture start script and DLLs."""
    for sub in ('bin/dlls', 'src'):
        os.makedirs(os.path.join(root, sub))
    if script:
        with open(os.path.join(root, script, 'travik.py'), 'w') as f:
            f.write('# start script\n')
    for dll in GTK_DLLS:
        if dll != missing_gtk:
            shutil.copy(os.path.join(fixtures, dll), os.path.join(root, 'bin', 'dlls', dll))
    if python:
        target = os.path.join(root, python)
        if not os.path.isdir(target):
            os.makedirs(target)
        shutil.copy(python_dll or os.path.join(fixtures, 'Python15.dll'),
                    os.path.join(target, 'Python15.dll'))
    return root
