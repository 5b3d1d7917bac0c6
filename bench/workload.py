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
