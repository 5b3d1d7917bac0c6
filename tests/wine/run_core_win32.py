"""Runs the core's Win32 platform driver (core_win32_driver.exe) under wine.

A fresh wine prefix per run under /tmp, WINEDEBUG=-all, no display, one warm-up program, every
wine call under `timeout`, and the prefix removed at the end whatever happens. Exit 77 (skipped)
when the driver was not built or wine is not installed.
"""
from __future__ import print_function

import os
import shutil
import signal
import subprocess
import sys
import tempfile

SKIP = 77


def skip(reason):
    print("SKIPPED: " + reason)
    sys.exit(SKIP)


def main():
    exe = sys.argv[1] if len(sys.argv) > 1 else ""
    if not os.path.exists(exe):
        skip("the driver was not built (x86_64-w64-mingw32-g++ is needed): %s" % exe)
    for tool in ("wine", "wineserver", "timeout"):
        if shutil.which(tool) is None:
            skip("%s not found; install wine (Debian: wine wine64) to run this test" % tool)

    work = tempfile.mkdtemp(prefix="core-win32-wine-")

    def stop(signum, _frame):
        raise SystemExit("stopped by signal %d" % signum)
    for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(sig, stop)

    env = {k: v for k, v in os.environ.items()
           if not k.startswith(("PYTHON", "WINE")) and k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    env.update({"WINEPREFIX": os.path.join(work, "prefix"), "WINEDEBUG": "-all",
                "WINEDLLOVERRIDES": "mscoree,mshtml,winemenubuilder.exe=d"})

    def wine(args, timeout):
        # Output to files, not pipes: wine's helper processes keep inherited pipes open.
        out_name = os.path.join(work, "out.txt")
        with open(out_name, "wb") as out:
            status = subprocess.call(["timeout", "-k", "5", str(timeout)] + args, env=env,
                                     stdin=subprocess.DEVNULL, stdout=out,
                                     stderr=subprocess.STDOUT)
        with open(out_name, "rb") as out:
            return status, out.read().decode("latin-1")

    try:
        # The first program in a new prefix sets the prefix up and may fail for no reason of
        # its own.
        wine(["wine", "cmd", "/c", "exit 0"], 300)
        status, output = wine(["wine", exe], 120)
        print(output.replace("\r\n", "\n"))
        if status == 124:
            print("the driver did not finish in time")
        return 0 if status == 0 else 1
    finally:
        wine(["wineserver", "-k"], 30)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
