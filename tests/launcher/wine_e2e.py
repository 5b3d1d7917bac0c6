"""Runs launcher_console.exe and launcher_gui.exe under wine against
installation trees made here, with the fixture Python15.dll and GTK DLLs.

One fresh wine prefix per run, under /tmp, removed at the end whatever
happens (and left-overs of killed runs are removed at the next start).
Registry values go in with `wine reg add`; error-box texts are read from
wine's relay trace of MessageBoxA (with no display the box returns at once).
"""
from __future__ import print_function

import argparse
import glob
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import time

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_common import (CAPTION, CLEARED, GTK_DLLS, KEY, Checks, box_text, make_tree,  # noqa: E402
                        expected_trace, read_record, search_path, skip)

WORK_PREFIX = 'launcher-wine-'


def windows_path(path):
    return 'Z:' + os.path.abspath(path).replace('/', '\\')


def unescape_relay(text):
    """Undoes the escaping of strings in wine's debug output."""
    simple = {'\\': '\\', '"': '"', 'n': '\n', 'r': '\r', 't': '\t'}
    out, i = [], 0
    while i < len(text):
        c = text[i]
        if c == '\\' and i + 1 < len(text):
            nxt = text[i + 1]
            if nxt in simple:
                out.append(simple[nxt])
                i += 2
                continue
            if nxt == 'x':
                out.append(chr(int(text[i + 2:i + 4], 16)))
                i += 4
                continue
        out.append(c)
        i += 1
    return ''.join(out)


BOX_CALL = re.compile(r'Call user32\.MessageBoxA\(([0-9a-fA-F]+),[0-9a-fA-F]+ "((?:[^"\\]|\\.)*)",'
                      r'[0-9a-fA-F]+ "((?:[^"\\]|\\.)*)",([0-9a-fA-F]+)\)')


def boxes_in(trace):
    """(owner, text, caption, flags) of every MessageBoxA call in a relay trace."""
    return [(int(m.group(1), 16), unescape_relay(m.group(2)), unescape_relay(m.group(3)),
             int(m.group(4), 16)) for m in BOX_CALL.finditer(trace)]


def remove_stale_work_dirs():
    """Work directories of earlier runs that were killed before cleaning up."""
    for path in glob.glob('/tmp/%s*' % WORK_PREFIX):
        match = re.match(r'.*/%s(\d+)-' % WORK_PREFIX, path)
        if not match:
            continue
        try:
            os.kill(int(match.group(1)), 0)
        except OSError:
            shutil.rmtree(path, ignore_errors=True)


class Wine(object):
    def __init__(self, work):
        self.work = work
        self.prefix = os.path.join(work, 'prefix')
        self.env = {k: v for k, v in os.environ.items()
                    if not k.startswith(('PYTHON', 'WINE'))
                    and k not in ('DISPLAY', 'WAYLAND_DISPLAY')}
        self.env.update({
            'WINEPREFIX': self.prefix,
            'WINEDEBUG': '-all',
            # No mono/gecko installers, no menu entries.
            'WINEDLLOVERRIDES': 'mscoree,mshtml,winemenubuilder.exe=d',
        })
        self.started = False

    def command(self, args, timeout=60, extra_env=None, check=True):
        env = dict(self.env)
        env.update(extra_env or {})
        # Files, not pipes: wine's helper processes keep inherited pipes open
        # well after the program itself has ended.
        out_name = os.path.join(self.work, 'stdout.txt')
        err_name = os.path.join(self.work, 'stderr.txt')
        with open(out_name, 'wb') as out_file, open(err_name, 'wb') as err_file:
            status = subprocess.call(['timeout', '-k', '5', str(timeout)] + args, env=env,
                                     stdin=subprocess.DEVNULL, stdout=out_file, stderr=err_file)
        with open(out_name, 'rb') as f:
            out = f.read().decode('latin-1')
        with open(err_name, 'rb') as f:
            err = f.read().decode('latin-1')
        if check and status != 0:
            raise RuntimeError('%s failed (%d): %s%s' % (' '.join(args), status, out, err))
        return status, out, err

    def boot(self):
        self.started = True
        self.command(['wineboot', '-i'], timeout=300)
        self.command(['wineserver', '-w'], timeout=120)
        # Keep one server for all the runs below (each start costs about a second);
        # it ends by itself a minute after a run that was killed.
        # It outlives the call, so it must not hold our pipes.
        subprocess.call(['timeout', '30', 'wineserver', '-p60'], env=self.env,
                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # The first program in a new prefix can fail for no reason of its own.
        self.command(['wine', 'cmd', '/c', 'exit 0'], check=False)
        self.command(['wine', 'reg', 'add', 'HKCU\\Software\\Wine\\Debug', '/v', 'RelayInclude',
                      '/d', 'user32.MessageBoxA', '/f'])

    def reg_set(self, hive, value):
        """Sets TRAVIKHOME under a hive, or removes the key when value is None."""
        key = '%s\\%s' % (hive, KEY)
        if value is None:
            self.command(['wine', 'reg', 'delete', key, '/f', '/reg:64'], check=False)
        else:
            self.command(['wine', 'reg', 'add', key, '/v', 'TRAVIKHOME', '/d', value, '/f',
                          '/reg:64'])

    def shutdown(self):
        if self.started:
            self.command(['wineserver', '-k'], timeout=30, check=False)
            self.command(['wineserver', '-w'], timeout=30, check=False)


class Tree(object):
    """An installation tree with the fixture DLLs."""

    def __init__(self, root, fixtures, script='bin', python='bin', python_dll=None,
                 missing_gtk=None):
        self.root = root
        self.home = windows_path(root)
        make_tree(root, fixtures, script, python, python_dll, missing_gtk)


class Runner(object):
    def __init__(self, win_dir, work, wine):
        self.win_dir = win_dir
        self.fixtures = os.path.join(win_dir, 'fixtures')
        self.work = work
        self.wine = wine
        self.checks = Checks()
        self.cases = 0

    def tree(self, name, **kwargs):
        return Tree(os.path.join(self.work, name), self.fixtures, **kwargs)

    def launch(self, variant, args, env=None, user=None, machine=None):
        """Sets the registry, runs one program; returns (status, stdout lines, boxes, record)."""
        self.cases += 1
        self.wine.reg_set('HKCU', user)
        self.wine.reg_set('HKLM', machine)
        log = os.path.join(self.work, 'log-%d.txt' % self.cases)
        extra = {'WINEDEBUG': '-all,+relay', 'LAUNCHER_FIXTURE_LOG': windows_path(log)}
        extra.update(env or {})
        exe = os.path.join(self.win_dir, 'launcher_%s.exe' % variant)
        status, out, err = self.wine.command(['wine', exe] + args, extra_env=extra, check=False)
        lines = out.replace('\r\n', '\n').splitlines()
        return status, lines, boxes_in(err), read_record(log)

    def expect_failure(self, status, boxes, record, reason):
        c = self.checks
        c.equal('exit status', 255, status)
        c.equal('boxes', [(0, box_text(reason), CAPTION, 0x10)], boxes)
        c.equal('interpreter calls', [], record.calls)

    def run(self):
        c = self.checks
        fixtures = self.fixtures

        c.case = 'console: success with arguments'
        t = self.tree('i1')
        status, lines, boxes, rec = self.launch(
            'console', ['a', 'b c'], user=t.home,
            env={'PYTHONHOME': 'C:\\OldPy', 'PYTHONVERBOSE': '1', 'LAUNCHER_FIXTURE_EXIT': '7'})
        path = search_path(t.home, '\\', ';')
        c.equal('exit status', 7, status)
        c.equal('boxes', [], boxes)
        c.equal('GTK DLLs loaded', GTK_DLLS, rec.loaded)
        c.equal('interpreter calls', ['Py_Initialize', 'PySys_SetPath ' + path, 'Py_Main 6'],
                rec.calls)
        c.true('argv[0] is the program: %r' % rec.argv[:1],
               rec.argv[:1] and rec.argv[0].lower().endswith('launcher_console.exe'))
        c.equal('argv', [t.home + '\\bin\\travik.py', '--use-travikhome', t.home, 'a', 'b c'],
                rec.argv[1:])
        expected_env = {'TRAVIK_ORIG_PYTHONPATH': '__undefined__',
                        'TRAVIK_ORIG_PYTHONHOME': 'C:\\OldPy',
                        'PYTHONHOME': t.home + '\\bin\\PyCore', 'PYTHONOPTIMIZE': '1',
                        'PYTHONPATH': path}
        expected_env.update((name, None) for name in CLEARED)
        c.equal('environment seen by the interpreter', expected_env, rec.env)
        c.equal('trace lines', expected_trace(t.home, '\\', None, 'C:\\OldPy', path), lines)

        c.case = 'gui: success, quiet, squelched'
        status, lines, boxes, rec = self.launch(
            'gui', ['a', 'b'], user=t.home,
            env={'PYTHONPATH': 'C:\\Lib1;C:\\Lib2', 'LAUNCHER_FIXTURE_EXIT': '0'})
        c.equal('exit status', 0, status)
        c.equal('boxes', [], boxes)
        c.equal('stdout', [], lines)
        c.equal('argv', [t.home + '\\bin\\travik.py', '--use-travikhome', t.home,
                         '--squelch-output', 'a', 'b'], rec.argv[1:])
        c.true('argv[0] is the program: %r' % rec.argv[:1],
               rec.argv[:1] and rec.argv[0].lower().endswith('launcher_gui.exe'))
        c.equal('original PYTHONPATH', 'C:\\Lib1;C:\\Lib2', rec.env.get('TRAVIK_ORIG_PYTHONPATH'))
        c.equal('original PYTHONHOME', '__undefined__', rec.env.get('TRAVIK_ORIG_PYTHONHOME'))

        c.case = 'gui: interpreter status -1'
        status, _, boxes, rec = self.launch('gui', [], user=t.home,
                                            env={'LAUNCHER_FIXTURE_EXIT': '-1'})
        c.equal('exit status', 255, status)
        c.equal('boxes', [], boxes)
        c.equal('interpreter ran', 3, len(rec.calls))

        c.case = 'machine hive only'
        status, _, boxes, rec = self.launch('gui', [], machine=t.home)
        c.equal('exit status', 0, status)
        c.equal('home', t.home, rec.argv[3:4] and rec.argv[3])

        c.case = 'user hive wins over machine hive'
        status, _, boxes, rec = self.launch('gui', [], user=t.home, machine='Z:\\nowhere')
        c.equal('exit status', 0, status)
        c.equal('home', t.home, rec.argv[3:4] and rec.argv[3])

        c.case = 'user value too long for the buffer: machine hive used'
        status, _, boxes, rec = self.launch('gui', [], user='Z:\\' + 'x' * 2100, machine=t.home)
        c.equal('exit status', 0, status)
        c.equal('home', t.home, rec.argv[3:4] and rec.argv[3])

        c.case = 'trailing backslash removed'
        status, _, boxes, rec = self.launch('gui', [], user=t.home + '\\')
        c.equal('exit status', 0, status)
        c.equal('home and script', [t.home + '\\bin\\travik.py', '--use-travikhome', t.home],
                rec.argv[1:4])

        c.case = 'start script in src'
        t2 = self.tree('i2', script='src')
        status, _, boxes, rec = self.launch('gui', [], user=t2.home)
        c.equal('exit status', 0, status)
        c.equal('script', t2.home + '\\src\\travik.py', rec.argv[1:2] and rec.argv[1])

        c.case = 'Python15.dll found through the PATH'
        t3 = self.tree('i3', python='alt')
        status, _, boxes, rec = self.launch('gui', [], user=t3.home,
                                            env={'WINEPATH': windows_path(t3.root + '/alt')})
        c.equal('exit status', 0, status)
        c.equal('boxes', [], boxes)
        c.equal('interpreter calls', 3, len(rec.calls))

        c.case = 'no registry value'
        status, _, boxes, rec = self.launch('gui', [])
        self.expect_failure(status, boxes, rec,
                            'the %s\\TRAVIKHOME registry key could not be found' % KEY)

        c.case = 'no start script'
        t4 = self.tree('i4', script=None)
        status, _, boxes, rec = self.launch('console', [], user=t4.home)
        self.expect_failure(status, boxes, rec, 'the travik.py file is missing')

        c.case = 'gmodule-1.3.dll missing'
        t5 = self.tree('i5', missing_gtk='gmodule-1.3.dll')
        status, _, boxes, rec = self.launch('gui', [], user=t5.home)
        self.expect_failure(status, boxes, rec,
                            'cannot find gmodule-1.3.dll in %s\\bin\\dlls' % t5.home)
        c.equal('GTK DLLs loaded', GTK_DLLS[:2], rec.loaded)

        c.case = 'Python15.dll nowhere'
        t6 = self.tree('i6', python=None)
        status, _, boxes, rec = self.launch('gui', [], user=t6.home)
        self.expect_failure(status, boxes, rec,
                            'cannot find Python15.dll in either %s\\bin or in the PATH' % t6.home)
        c.equal('GTK DLLs loaded', GTK_DLLS, rec.loaded)

        c.case = 'Py_Initialize missing'
        t7 = self.tree('i7', python_dll=os.path.join(fixtures, 'without_py_initialize',
                                                     'Python15.dll'))
        status, _, boxes, rec = self.launch('console', [], user=t7.home)
        self.expect_failure(status, boxes, rec, 'cannot find Py_Initialize in Python15.dll')

        return c.finish(self.cases)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--win-dir', required=True)
    opts = parser.parse_args()

    needed = [os.path.join(opts.win_dir, name)
              for name in ('launcher_console.exe', 'launcher_gui.exe', 'fixtures/Python15.dll')]
    if not all(os.path.exists(path) for path in needed):
        skip('the Windows programs were not built (x86_64-w64-mingw32-g++ and -windres are '
             'needed); missing: ' + ', '.join(p for p in needed if not os.path.exists(p)))
    for tool in ('wine', 'wineboot', 'wineserver', 'timeout'):
        if shutil.which(tool) is None:
            skip('%s not found; install wine (Debian: wine wine64) to run this test' % tool)

    remove_stale_work_dirs()
    work = '/tmp/%s%d-%08x' % (WORK_PREFIX, os.getpid(), random.getrandbits(32))
    os.makedirs(work)

    def stop(signum, _frame):
        raise SystemExit('stopped by signal %d' % signum)
    for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(sig, stop)

    wine = Wine(work)
    started = time.time()
    try:
        wine.boot()
        print('prefix ready in %.1f s' % (time.time() - started))
        result = Runner(opts.win_dir, work, wine).run()
        print('wine test took %.1f s' % (time.time() - started))
        return result
    finally:
        wine.shutdown()
        shutil.rmtree(work, ignore_errors=True)
        if os.path.exists(work):
            print('warning: could not remove', work)


if __name__ == '__main__':
    sys.exit(main())
