"""The native launcher starting a real interpreter: pyenv's Python 2.7 shared
library stands in for Python15.dll (its Py_Main and PySys_SetPath take what
the launcher passes), its standard library for bin/PyCore/lib, and a real
start script reports its command line, environment and module search path.
Skipped when pyenv has no 2.7 with a shared library."""
from __future__ import print_function

import argparse
import ast
import glob
import os
import shutil
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_common import GTK_DLLS, Checks, read_record, skip  # noqa: E402

START_SCRIPT = r'''
import os, sys
print("start script running")
names = ["TRAVIK_ORIG_PYTHONPATH", "TRAVIK_ORIG_PYTHONHOME", "PYTHONHOME", "PYTHONOPTIMIZE",
         "PYTHONPATH", "PYTHONVERBOSE", "PYTHONDEBUG", "PYTHONINSPECT", "PYTHONUNBUFFERED"]
report = {
    "argv": sys.argv,
    "env": dict((name, os.environ.get(name)) for name in names),
    "path": sys.path[:4],
    "optimize": sys.flags.optimize,
    "version": tuple(sys.version_info[:2]),
}
with open(os.environ["START_SCRIPT_REPORT"], "w") as f:
    f.write(repr(report))
sys.exit(int(os.environ.get("START_SCRIPT_EXIT", "0")))
'''


def pyenv_root():
    try:
        out = subprocess.check_output(['pyenv', 'root'], stderr=subprocess.DEVNULL)
        return out.decode().strip()
    except (OSError, subprocess.CalledProcessError):
        return os.environ.get('PYENV_ROOT') or os.path.expanduser('~/.pyenv')


def find_python27():
    """(shared library, standard library directory) or None."""
    for version_dir in sorted(glob.glob(os.path.join(pyenv_root(), 'versions', '2.7.*'))):
        libs = sorted(glob.glob(os.path.join(version_dir, 'lib', 'libpython2.7.so*')))
        stdlib = os.path.join(version_dir, 'lib', 'python2.7')
        if libs and os.path.isfile(os.path.join(stdlib, 'os.py')):
            return libs[-1], stdlib
    return None


def make_tree(root, fixtures, library, stdlib):
    os.makedirs(os.path.join(root, 'bin', 'dlls'))
    os.makedirs(os.path.join(root, 'bin', 'PyCore'))
    for dll in GTK_DLLS:
        shutil.copy(os.path.join(fixtures, dll), os.path.join(root, 'bin', 'dlls', dll))
    os.symlink(library, os.path.join(root, 'bin', 'Python15.dll'))
    os.symlink(stdlib, os.path.join(root, 'bin', 'PyCore', 'lib'))
    os.symlink(os.path.join(stdlib, 'lib-dynload'), os.path.join(root, 'bin', 'PyCore', 'DLLs'))
    with open(os.path.join(root, 'bin', 'travik.py'), 'w') as f:
        f.write(START_SCRIPT)


def main():
    parser = argparse.ArgumentParser()
    for name in ('--console', '--gui', '--fixtures'):
        parser.add_argument(name, required=True)
    opts = parser.parse_args()
    found = find_python27()
    if found is None:
        skip('no pyenv Python 2.7 with libpython2.7.so under %s/versions; '
             'install one with --enable-shared to run this test' % pyenv_root())
    library, stdlib = found
    print('interpreter library:', library)

    work = tempfile.mkdtemp(prefix='launcher-py27-')
    checks = Checks()
    cases = 0
    try:
        home = os.path.join(work, 'ide')
        make_tree(home, opts.fixtures, library, stdlib)
        config = os.path.join(work, 'config', 'solvane', 'dirorividozud', '1.1')
        os.makedirs(config)
        with open(os.path.join(config, 'install'), 'w') as f:
            f.write('TRAVIKHOME=%s\n' % home)
        core = home + '/bin/PyCore'
        search = [core + '/DLLs', core + '/lib', core + '/lib/plat-win']

        for program, options, status in ((opts.console, [], 5), (opts.gui, ['--squelch-output'], 0)):
            cases += 1
            checks.case = os.path.basename(program)
            report = os.path.join(work, 'report-%d.txt' % cases)
            log = os.path.join(work, 'log-%d.txt' % cases)
            env = {'PATH': '/usr/bin:/bin', 'HOME': work,
                   'XDG_CONFIG_HOME': os.path.join(work, 'config'),
                   'PYTHONHOME': '/caller/home', 'PYTHONINSPECT': '1',
                   'PYTHONDONTWRITEBYTECODE': '1',  # nothing written into pyenv's tree
                   'START_SCRIPT_REPORT': report, 'START_SCRIPT_EXIT': str(status),
                   'LAUNCHER_FIXTURE_LOG': log}
            proc = subprocess.Popen([program, 'a', 'b'], env=env, stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE)
            out, err = proc.communicate()
            out, err = out.decode(), err.decode()
            checks.equal('exit status (stderr: %s)' % err.strip(), status, proc.returncode)
            try:
                with open(report) as f:
                    seen = ast.literal_eval(f.read())
            except (IOError, SyntaxError, ValueError) as e:
                checks.true('start script report: %s' % e, False)
                continue
            checks.equal('interpreter version', (2, 7), seen['version'])
            checks.equal('sys.argv', [home + '/bin/travik.py', '--use-travikhome', home] +
                         options + ['a', 'b'], seen['argv'])
            checks.equal('environment', {
                'TRAVIK_ORIG_PYTHONPATH': '__undefined__', 'TRAVIK_ORIG_PYTHONHOME': '/caller/home',
                'PYTHONHOME': core, 'PYTHONOPTIMIZE': '1', 'PYTHONPATH': ':'.join(search),
                'PYTHONVERBOSE': None, 'PYTHONDEBUG': None, 'PYTHONINSPECT': None,
                'PYTHONUNBUFFERED': None}, seen['env'])
            checks.equal('module search path set by PySys_SetPath', search, seen['path'][1:])
            checks.equal('optimize flag from PYTHONOPTIMIZE', 1, seen['optimize'])
            checks.equal('GTK DLLs loaded', GTK_DLLS, read_record(log).loaded)
            lines = out.splitlines()
            if options:
                checks.equal('stdout', ['start script running'], lines)
            else:
                checks.equal('first trace line', 'TRAVIKHOME IS ' + home, lines[0] if lines else '')
                checks.equal('last line', 'start script running', lines[-1] if lines else '')
        return checks.finish(cases)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == '__main__':
    sys.exit(main())
