"""A minimal debugger written against the quorrel module: it runs sample_program under the
core, prints every stop and answers each with a scripted stepping command."""
from __future__ import print_function

import os
import sys

import quorrel

try:
    import builtins
except ImportError:  # 2.x
    import __builtin__ as builtins

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import sample_program  # noqa: E402

SAMPLE = os.path.join(HERE, "sample_program.py")

# What the debugger answers at each stop, in turn; then it continues to the end.
SCRIPT = ["step_into", "step_into", "step_over", "step_over", "step_into", "step_over",
          "step_out", "continue_run"]


def line_of(text):
    with open(SAMPLE) as source:
        for number, line in enumerate(source, 1):
            if text in line:
                return number
    raise LookupError(text)


def where(frame):
    return "%s:%d in %s()" % (os.path.basename(quorrel.get_frame_file(frame)),
                              frame.f_lineno, frame.f_code.co_name)


def answer(event, frame, report):
    fired, changed = report
    print("stop  %-9s %s" % (event, where(frame)))
    if fired:
        print("      temporary breakpoints fired: %s" % fired)
    for file_name, line, bp_id, enabled, temporary, cond, ignore, hits in changed:
        print("      breakpoint %d at line %d changed: ignore_count=%d hit_count=%d"
              % (bp_id, line, ignore, hits))
    command = SCRIPT.pop(0) if SCRIPT else "continue_run"
    print("      -> %s" % command)
    getattr(quorrel, command)()


def on_line(frame, report):
    answer("line", frame, report)


def on_return(frame, report):
    answer("return", frame, report)


def on_exception(frame, exc_info, report):
    answer("exception", frame, report)


def on_quit():
    print("quit_cb: the program's bottom frame returned")


def main():
    quorrel.init(0, 0, 0, 0, 0, 0, lambda: None, on_line, on_return, on_exception, on_quit,
                 None, builtins.__import__)
    # Breakpoints by file name, as an editor names the file.
    discount = line_of("bulk discount")
    cond_id = quorrel.set_break(SAMPLE, discount, 1, 0, "item == 'apple'", 0)
    temp_id = quorrel.set_break(SAMPLE, line_of("total += price"), 1, 1, None, 2)
    unit_id = quorrel.set_break(SAMPLE, line_of("unit = "), 1, 0, None, 1)
    print("breakpoint %d: line %d if item == 'apple'" % (cond_id, discount))
    print("breakpoint %d: line %d after 1 ignored pass" % (unit_id, line_of("unit = ")))
    print("breakpoint %d: temporary, line %d after 2 ignored passes"
          % (temp_id, line_of("total += price")))

    quorrel.step_into()  # stop at the first line the program runs
    quorrel.start_trace(999, 0xffffff)  # no frame of ours: the next call is the bottom frame
    total = sample_program.main()
    quorrel.stop_trace()
    print("program returned %d" % total)
    print("breakpoints left: %s" % quorrel.get_file_breaks(SAMPLE))
    quorrel.destroy()


if __name__ == "__main__":
    main()
