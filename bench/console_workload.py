"""Workloads of the console benchmark (breakpoints are set by line marker)."""


def mix(a, b):
    c = a * 31 + b
    if c % 7 == 0:
        c += 1
    return c & 0xffff


def hot_loop(n):
    total = 0
    for i in range(n):
        total = mix(total, i)  # CONDITION
        if total > 60000:
            total -= 1000
    return total


def line_heavy(n):
    total = 0
    for i in range(n):
        total = mix(total, i)
        if total > 60000:
            total -= 1000
    done = total  # END
    return done
