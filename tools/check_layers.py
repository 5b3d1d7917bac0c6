#!/usr/bin/env python3
"""Checks that the core's includes form a one-way stack.

The layers are read from the fenced block after "Layers" in core/README.md: one line per
layer, bottom first, "N  unit | unit ...", each unit a space-separated list of file stems
(relative to core/, without .h/.cpp; shell patterns allowed). A file may include files of its
own unit or of a unit in a lower layer. Every core file must belong to exactly one unit, and the
file-level include graph must have no cycle. Exit status 0 when the stack is clean.

Usage: tools/check_layers.py [core directory]
"""
import fnmatch
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def read_layers(core):
    with open(os.path.join(core, "README.md")) as f:
        text = f.read()
    block = re.search(r"^#+ Layers.*?^```\n(.*?)^```", text, re.M | re.S)
    if not block:
        sys.exit("check_layers: no fenced layer table under a 'Layers' heading in core/README.md")
    units = []  # (layer, unit name, patterns)
    for line in block.group(1).splitlines():
        line = line.split("#", 1)[0].strip()
        if not line:
            continue
        number, rest = line.split(None, 1)
        for unit in rest.split("|"):
            patterns = unit.split()
            units.append((int(number), patterns[0], patterns))
    return units


def core_files(core):
    found = []
    for root, _, names in os.walk(core):
        for name in names:
            if name.endswith((".h", ".cpp")):
                found.append(os.path.relpath(os.path.join(root, name), core).replace(os.sep, "/"))
    return sorted(found)


def unit_of(path, units):
    stem = os.path.splitext(path)[0]
    hits = [u for u in units if any(fnmatch.fnmatchcase(stem, p) for p in u[2])]
    return hits


def main():
    core = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "..", "core")
    core = os.path.normpath(core)
    units = read_layers(core)
    files = core_files(core)
    problems = []
    owner = {}
    for path in files:
        hits = unit_of(path, units)
        if len(hits) != 1:
            problems.append("%s: in %d units of the layer table (must be exactly one)"
                            % (path, len(hits)))
            continue
        owner[path] = hits[0]

    graph = {}
    edges = 0
    for path in files:
        with open(os.path.join(core, path)) as f:
            text = f.read()
        targets = []
        for name in INCLUDE.findall(text):
            # As the build resolves them: beside the file, else from core/.
            here = os.path.normpath(os.path.join(os.path.dirname(path), name)).replace(os.sep, "/")
            target = here if here in owner or here in files else name
            if target not in files:
                continue  # not a core file
            targets.append(target)
            edges += 1
            if path not in owner or target not in owner:
                continue
            (layer, unit, _), (tlayer, tunit, _) = owner[path], owner[target]
            if unit == tunit or tlayer < layer:
                continue
            kind = "upward" if tlayer > layer else "same-layer"
            problems.append("%s (layer %d, %s) includes %s (layer %d, %s): %s include"
                            % (path, layer, unit, target, tlayer, tunit, kind))
        graph[path] = targets

    # Cycles, file by file.
    state = {}
    stack = []

    def visit(node):
        state[node] = 1
        stack.append(node)
        for nxt in graph.get(node, ()):
            if state.get(nxt) == 1:
                cycle = stack[stack.index(nxt):] + [nxt]
                problems.append("include cycle: " + " -> ".join(cycle))
            elif nxt not in state:
                visit(nxt)
        stack.pop()
        state[node] = 2

    for node in files:
        if node not in state:
            visit(node)

    for p in problems:
        print(p)
    if problems:
        print("check_layers: %d problem(s)" % len(problems))
        return 1
    layers = sorted(set(u[0] for u in units))
    print("check_layers: %d files, %d includes, %d layers: no cycle, no upward or same-layer include"
          % (len(files), edges, len(layers)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
