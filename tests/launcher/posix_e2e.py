"""Runs the native launcher programs against installation trees made here,
with the fixture Python15.dll and GTK DLLs (shared objects under those names).

The user's location of the install value is $XDG_CONFIG_HOME (or
~/.config)/solvane/dirorividozud/1.1/install; the machine-wide one is checked
with a copy of the console program built to read a directory the test owns.
"""
from __future__ import print_function

import argparse
import os
import shutil
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_common import (CLEARED, GTK_DLLS, KEY, Checks, box_text, expected_trace, make_tree,  # noqa: E402
                        read_record, search_path)

KEY_FILE = os.path.join('solvane', 'dirorividozud', '1.1', 'install')


def write_value(root, text):
    """Writes the install file under a configuration root; None removes it."""
    path = os.path.join(root, KEY_FILE)
    if text is None:
        if os.path.exists(path):
            os.remove(path)
        return
    if not os.path.isdir(os.path.dirname(path)):
        os.makedirs(os.path.dirname(path))
    with open(path, 'w') as f:
        f.write(text)


class Runner(object):
    def __init__(self, opts, work):
        self.opts = opts
        self.work = work
        self.user_root = os.path.join(work, 'config')
        self.home_dir = os.path.join(work, 'userhome')
        os.makedirs(self.home_dir)
        self.checks = Checks()
        self.cases = 0

    def launch(self, program, args, env=None, user=None, machine=None, user_root=None):
        self.cases += 1
        user_root = user_root or self.user_root
        write_value(user_root, user)
        write_value(self.opts.machine_dir, machine)
        log = os.path.join(self.work, 'log-%d.txt' % self.cases)
        run_env = {'PATH': '/usr/bin:/bin', 'HOME': self.home_dir,
                   'XDG_CONFIG_HOME': self.user_root, 'LAUNCHER_FIXTURE_LOG': log}
        run_env.update(env or {})
        run_env = {k: v for k, v in run_env.items() if v is not None}
        proc = subprocess.Popen([program] + args, env=run_env, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)
        out, err = proc.communicate()
        write_value(user_root, None)
        write_value(self.opts.machine_dir, None)
        return (proc.returncode, out.decode().splitlines(), err.decode(), read_record(log))

    def expect_failure(self, result, reason):
        status, out, err, record = result
        self.checks.equal('exit status', 255, status)
        self.checks.equal('error text on stderr', box_text(reason) + '\n', err)
        self.checks.equal('interpreter calls', [], record.calls)

    def tree(self, name, **kwargs):
        return make_tree(os.path.join(self.work, name), self.opts.fixtures, **kwargs)

    def run(self):
        c = self.checks
        console, gui = self.opts.console, self.opts.gui

        c.case = 'console: success with arguments'
        home = self.tree('i1')
        path = search_path(home, '/', ':')
        status, out, err, rec = self.launch(
            console, ['a', 'b c'], user='TRAVIKHOME=%s\n' % home,
            env={'PYTHONHOME': '/old/py', 'PYTHONVERBOSE': '1', 'LAUNCHER_FIXTURE_EXIT': '7'})
        c.equal('exit status', 7, status)
        c.equal('stderr', '', err)
        c.equal('GTK DLLs loaded', GTK_DLLS, rec.loaded)
        c.equal('interpreter calls', ['Py_Initialize', 'PySys_SetPath ' + path, 'Py_Main 6'],
                rec.calls)
        c.equal('argv', [console, home + '/bin/travik.py', '--use-travikhome', home, 'a', 'b c'],
                rec.argv)
        expected_env = {'TRAVIK_ORIG_PYTHONPATH': '__undefined__',
                        'TRAVIK_ORIG_PYTHONHOME': '/old/py',
                        'PYTHONHOME': home + '/bin/PyCore', 'PYTHONOPTIMIZE': '1',
                        'PYTHONPATH': path}
        expected_env.update((name, None) for name in CLEARED)
        c.equal('environment seen by the interpreter', expected_env, rec.env)
        c.equal('trace lines', expected_trace(home, '/', None, '/old/py', path), out)

        c.case = 'gui: success, quiet, squelched'
        status, out, err, rec = self.launch(
            gui, ['a'], user='OTHER=1\nTRAVIKHOME=%s\n' % home, env={'PYTHONPATH': '/l1:/l2'})
        c.equal('exit status', 0, status)
        c.equal('stdout and stderr', ([], ''), (out, err))
        c.equal('argv', [gui, home + '/bin/travik.py', '--use-travikhome', home,
                         '--squelch-output', 'a'], rec.argv)
        c.equal('original PYTHONPATH', '/l1:/l2', rec.env.get('TRAVIK_ORIG_PYTHONPATH'))
        c.equal('original PYTHONHOME', '__undefined__', rec.env.get('TRAVIK_ORIG_PYTHONHOME'))

        c.case = 'interpreter status -1'
        status, _, err, rec = self.launch(gui, [], user='TRAVIKHOME=%s\n' % home,
                                          env={'LAUNCHER_FIXTURE_EXIT': '-1'})
        c.equal('exit status and stderr', (255, ''), (status, err))
        c.equal('interpreter calls', 3, len(rec.calls))

        c.case = '~/.config when XDG_CONFIG_HOME is unset or relative'
        for xdg in (None, 'relative/config'):
            status, _, err, rec = self.launch(
                gui, [], user='TRAVIKHOME=%s\n' % home,
                user_root=os.path.join(self.home_dir, '.config'), env={'XDG_CONFIG_HOME': xdg})
            c.equal('exit status and stderr (XDG_CONFIG_HOME=%s)' % xdg, (0, ''), (status, err))

        c.case = 'machine-wide location'
        machine_only = self.opts.console_test_machine
        status, out, err, rec = self.launch(machine_only, [], machine='TRAVIKHOME=%s\n' % home)
        c.equal('exit status and stderr', (0, ''), (status, err))
        c.equal('home', home, rec.argv[3:4] and rec.argv[3])

        c.case = 'user location wins over machine-wide'
        status, out, err, rec = self.launch(machine_only, [], user='TRAVIKHOME=%s\n' % home,
                                            machine='TRAVIKHOME=/nowhere\n')
        c.equal('exit status and home', (0, home), (status, rec.argv[3:4] and rec.argv[3]))

        c.case = 'user value too long for the buffer: machine-wide used'
        status, out, err, rec = self.launch(machine_only, [],
                                            user='TRAVIKHOME=/%s\n' % ('x' * 2100),
                                            machine='TRAVIKHOME=%s\n' % home)
        c.equal('exit status and home', (0, home), (status, rec.argv[3:4] and rec.argv[3]))

        c.case = 'trailing slash kept, trailing backslash removed'
        for value, expected_home in ((home + '/', home + '/'), (home + '\\', home)):
            status, _, err, rec = self.launch(gui, [], user='TRAVIKHOME=%s\n' % value)
            c.equal('script and home for %r' % value,
                    [expected_home.rstrip('/') + '/bin/travik.py', '--use-travikhome',
                     expected_home], rec.argv[1:4])

        c.case = 'start script in src'
        home2 = self.tree('i2', script='src')
        status, _, err, rec = self.launch(gui, [], user='TRAVIKHOME=%s\n' % home2)
        c.equal('exit status and script', (0, home2 + '/src/travik.py'),
                (status, rec.argv[1:2] and rec.argv[1]))

        c.case = 'Python15.dll found through the library search path'
        home3 = self.tree('i3', python='alt')
        status, _, err, rec = self.launch(gui, [], user='TRAVIKHOME=%s\n' % home3,
                                          env={'LD_LIBRARY_PATH': home3 + '/alt'})
        c.equal('exit status and stderr', (0, ''), (status, err))
        c.equal('interpreter calls', 3, len(rec.calls))

        c.case = 'no install value'
        self.expect_failure(self.launch(console, []),
                            'the %s\\TRAVIKHOME registry key could not be found' % KEY)

        c.case = 'no start script'
        home4 = self.tree('i4', script=None)
        self.expect_failure(self.launch(gui, [], user='TRAVIKHOME=%s\n' % home4),
                            'the travik.py file is missing')

        c.case = 'gmodule-1.3.dll missing'
        home5 = self.tree('i5', missing_gtk='gmodule-1.3.dll')
        result = self.launch(gui, [], user='TRAVIKHOME=%s\n' % home5)
        self.expect_failure(result, 'cannot find gmodule-1.3.dll in %s/bin/dlls' % home5)
        c.equal('GTK DLLs loaded', GTK_DLLS[:2], result[3].loaded)

        c.case = 'Python15.dll nowhere'
        home6 = self.tree('i6', python=None)
        self.expect_failure(self.launch(gui, [], user='TRAVIKHOME=%s\n' % home6),
                            'cannot find Python15.dll in either %s/bin or in the PATH' % home6)

        c.case = 'Py_Initialize missing'
        home7 = self.tree('i7', python_dll=os.path.join(self.opts.fixtures,
                                                        'without_py_initialize', 'Python15.dll'))
        self.expect_failure(self.launch(console, [], user='TRAVIKHOME=%s\n' % home7),
                            'cannot find Py_Initialize in Python15.dll')

        return c.finish(self.cases)


def main():
    parser = argparse.ArgumentParser()
    for name in ('--console', '--gui', '--console-test-machine', '--machine-dir', '--fixtures'):
        parser.add_argument(name, required=True)
    opts = parser.parse_args()
    work = tempfile.mkdtemp(prefix='launcher-posix-')
    try:
        return Runner(opts, work).run()
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == '__main__':
    sys.exit(main())
