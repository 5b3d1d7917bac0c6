"""The benchmark's workload: ordinary Python with calls, loops and locals."""


def mix(a, b):
    c = a * 31 + b
    if c % 7 == 0:
        c += 1
    return c & 0xffff


def workload(n):
    total = 0
    for i in range(n):
        total = mix(total, i)  # HOT
        if total > 60000:
            total -= 1000
    return total


def step_over_target(n):
    total = workload(n)  # STEP
    return total


def wide(n):
    """A loop in a function with many locals, as library code often has."""
    a0 = a1 = a2 = a3 = a4 = a5 = a6 = a7 = a8 = a9 = 0
    b0 = b1 = b2 = b3 = b4 = b5 = b6 = b7 = b8 = b9 = "text"
    total = 0
    for i in range(n):
        total = mix(total, i)  # WIDE
    return total, a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, b0, b1, b2, b3, b4, b5, b6, b7, b8, b9
