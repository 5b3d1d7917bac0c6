"""Seeded generator of small programs full of try/except/finally/with statements.

Each program is a self-contained module: functions f0 .. fN (f0 is the entry and calls only
later functions), error classes, and instrumentation:
- every raise statement raises a fresh identity, `raise Cls(_n(site))`, so the same exception
  can be recognised in a traced and an untraced run;
- every except clause body starts with `_c(clause)`, recording which clause caught which
  exception (CAUGHT);
- clauses whose class expression is a call are "unreadable"; they and the later clauses of
  the same try statement are listed in `Program.tainted`.

What the generator avoids, because the raise-time prediction cannot know it and the
interpreter would then disagree for reasons that are not clause reading: a bare `raise` in the
entry function (re-raising there produces no event at all), raises escaping finally bodies
(the pending exception would be replaced), return/break in finally, context managers that
swallow exceptions, names rebound between a raise and its handler, unbound clause names.
"""
from __future__ import print_function

import random

PRELUDE = '''\
import os
import sys

RAISED = []
CAUGHT = []


def _n(site):
    ident = "s%d#%d" % (site, len(RAISED))
    RAISED.append(ident)
    return ident


def _c(clause):
    CAUGHT.append((clause, sys.exc_info()[1].args[0]))


def pick(cls):
    return cls


class E0(Exception):
    pass


class E1(E0):
    pass


class E2(Exception):
    pass


class Errors(object):
    first = E1

    class group(object):
        pair = (E2, KeyError)
        base = E0


ERRS = (E0, ValueError)


class CM(object):
    def __enter__(self):
        return self

    def __exit__(self, *exc):
        return False

'''

RAISED_CLASSES = ["E0", "E1", "E2", "KeyError", "ValueError", "IndexError", "OSError",
                  "TypeError"]

# Readable class expressions, by where they can be used: fast locals exist only in functions,
# class-local names only in class bodies. Names bound to tuples cannot go inside a tuple (3.x
# refuses nested tuples in except clauses).
CLASS_NAMES = {
    "any": ["E0", "E1", "E2", "KeyError", "ValueError", "LookupError", "OSError", "Exception",
            "IndexError", "Errors.first", "Errors.group.base", "os.error"],
    "function": ["local_err", "holder.err"],
    "class": ["class_err"],
}
TUPLE_NAMES = {"any": ["ERRS", "Errors.group.pair"], "function": ["local_pair"], "class": []}
# Class expressions that catch each raised class (local_err is added where it is bound to it).
CATCHING = {
    "E0": ["E0", "Errors.group.base", "Exception"],
    "E1": ["E1", "Errors.first", "E0", "Errors.group.base"],
    "E2": ["E2", "holder.err"],
    "KeyError": ["KeyError", "LookupError"],
    "ValueError": ["ValueError", "Exception"],
    "IndexError": ["IndexError", "LookupError"],
    "OSError": ["OSError", "os.error"],
    "TypeError": ["TypeError", "Exception"],
}


class Program(object):
    def __init__(self, seed, source, tainted, unreadable_clauses):
        self.seed = seed
        self.source = source
        self.tainted = tainted  # clause ids that do not count as catching
        self.unreadable_clauses = unreadable_clauses

    @property
    def readable(self):
        return not self.unreadable_clauses


class Generator(object):
    def __init__(self, seed, functions=4):
        self.rng = random.Random(seed)
        self.seed = seed
        self.functions = functions
        self.lines = []
        self.next_site = 0
        self.next_clause = 0
        self.tainted = set()
        self.unreadable = set()

    # Output helpers.

    def emit(self, indent, text):
        self.lines.append("    " * indent + text)

    def chance(self, p):
        return self.rng.random() < p

    # Statements. ctx: dict with 'func' (index), 'entry' (bool), 'depth', 'scope'
    # ('function' or 'class'), 'handler_name' (bound exception name or None),
    # 'in_handler' (inside an except body), 'safe' (inside a finally body: nothing may escape),
    # 'hint' (the class the enclosing try statement is about), 'local_err' (its value).

    def block(self, indent, ctx, count=None):
        if count is None:
            count = self.rng.randint(1, 3)
        for _ in range(count):
            if self.statement(indent, ctx) in ("raise", "reraise", "raise_named"):
                break  # anything after it would never run

    def statement(self, indent, ctx):
        choices = ["raise"] * 3 + ["pass"]
        if ctx["func"] + 1 < self.functions and ctx["scope"] == "function":
            choices += ["call"] * 3
        if ctx["depth"] < 3:
            choices += ["try_except"] * 4 + ["try_finally", "with"]
            if ctx["scope"] == "function" and ctx["depth"] < 2:
                choices += ["class_body"] * 2
        if ctx["in_handler"] and not ctx["safe"]:
            if not ctx["entry"]:
                choices += ["reraise"] * 2
            if ctx["handler_name"]:
                choices += ["raise_named"] * 2
        if ctx["safe"]:
            # Nothing may leave a finally body: only statements that end where they began.
            choices = ["pass", "caught_everything"] if ctx["depth"] < 3 else ["pass"]
        kind = self.rng.choice(choices)
        getattr(self, "stmt_" + kind)(indent, ctx)
        return kind

    def stmt_pass(self, indent, ctx):
        self.emit(indent, "pass")

    def stmt_raise(self, indent, ctx):
        site = self.next_site
        self.next_site += 1
        cls = ctx["hint"] if ctx["hint"] and self.chance(0.5) else self.rng.choice(RAISED_CLASSES)
        self.emit(indent, "raise %s(_n(%d))" % (cls, site))

    def stmt_call(self, indent, ctx):
        callee = self.rng.randint(ctx["func"] + 1, self.functions - 1)
        self.emit(indent, "f%d()" % callee)

    def stmt_reraise(self, indent, ctx):
        self.emit(indent, "raise")

    def stmt_raise_named(self, indent, ctx):
        self.emit(indent, "raise %s" % ctx["handler_name"])

    def stmt_try_finally(self, indent, ctx):
        self.emit(indent, "try:")
        self.block(indent + 1, dict(ctx, depth=ctx["depth"] + 1))
        self.emit(indent, "finally:")
        self.block(indent + 1, dict(ctx, depth=ctx["depth"] + 1, safe=True), 1)

    def stmt_with(self, indent, ctx):
        self.emit(indent, "with CM():")
        self.block(indent + 1, dict(ctx, depth=ctx["depth"] + 1))

    def stmt_class_body(self, indent, ctx):
        self.emit(indent, "class Body%d(object):" % self.rng.randint(0, 999))
        self.emit(indent + 1, "class_err = %s" % self.rng.choice(["E2", "KeyError", "E0"]))
        inner = dict(ctx, depth=ctx["depth"] + 1, scope="class", handler_name=None,
                     in_handler=False)
        self.stmt_try_except(indent + 1, inner)

    def stmt_caught_everything(self, indent, ctx):
        # A try statement whose last clause is bare: nothing raised in it gets out.
        inner = dict(ctx, depth=ctx["depth"] + 1, safe=False, in_handler=False)
        self.emit(indent, "try:")
        self.block(indent + 1, inner)
        self.clauses(indent, dict(inner, safe=True), force_bare=True)

    def stmt_try_except(self, indent, ctx):
        # A class that the body tends to raise and the clauses tend to name, so that clauses
        # match often enough to matter.
        inner = dict(ctx, depth=ctx["depth"] + 1, hint=self.rng.choice(RAISED_CLASSES))
        self.emit(indent, "try:")
        self.block(indent + 1, inner)
        self.clauses(indent, inner)

    def class_expression(self, ctx):
        classes = CLASS_NAMES["any"] + CLASS_NAMES[ctx["scope"]]
        tuples = TUPLE_NAMES["any"] + TUPLE_NAMES[ctx["scope"]]
        hinted = ctx["hint"] is not None and self.chance(0.5)
        if hinted:
            catching = [name for name in CATCHING[ctx["hint"]] if name in classes]
            if ctx["scope"] == "function" and ctx["local_err"] == ctx["hint"]:
                catching.append("local_err")
        if self.chance(0.25):
            elements = [self.rng.choice(classes) for _ in range(self.rng.randint(2, 3))]
            if hinted:
                elements[self.rng.randrange(len(elements))] = self.rng.choice(catching)
            return "(%s)" % ", ".join(elements)
        if hinted:
            return self.rng.choice(catching)
        if ctx["scope"] == "class" and self.chance(0.3):
            return "class_err"
        return self.rng.choice(classes + tuples)

    def clauses(self, indent, ctx, force_bare=False):
        count = self.rng.randint(1, 3)
        tainted = False
        for i in range(count):
            last = i == count - 1
            clause = self.next_clause
            self.next_clause += 1
            bare = (last and (force_bare or self.chance(0.2)))
            name = None
            if bare:
                head = "except:"
            else:
                expression = self.class_expression(ctx)
                if self.chance(0.03):
                    expression = "pick(%s)" % expression
                    self.unreadable.add(clause)
                    tainted = True
                if self.chance(0.3):
                    name = "e%d" % clause
                    head = "except %s as %s:" % (expression, name)
                else:
                    head = "except %s:" % expression
            if tainted:
                self.tainted.add(clause)
            self.emit(indent, head)
            self.emit(indent + 1, "_c(%d)" % clause)
            if self.chance(0.6):
                body_ctx = dict(ctx, in_handler=True, handler_name=name)
                self.block(indent + 1, body_ctx, self.rng.randint(1, 2))

    def function(self, index):
        entry = index == 0
        self.emit(0, "")
        self.emit(0, "")
        self.emit(0, "def f%d():" % index)
        # Fast locals used by clauses, bound before anything can raise.
        local_err = self.rng.choice(["E2", "KeyError", "E1"])
        self.emit(1, "local_err = %s" % local_err)
        self.emit(1, "local_pair = (%s, %s)" % (self.rng.choice(["E0", "IndexError"]),
                                                self.rng.choice(["OSError", "ValueError"])))
        self.emit(1, "holder = Errors")
        self.emit(1, "holder.err = E2")
        ctx = {"func": index, "entry": entry, "depth": 0, "scope": "function",
               "handler_name": None, "in_handler": False, "safe": False, "hint": None, "local_err": local_err}
        self.block(1, ctx, self.rng.randint(1, 3))

    def program(self):
        for index in range(self.functions):
            self.function(index)
        source = PRELUDE + "\n".join(self.lines) + "\n"
        return Program(self.seed, source, self.tainted, self.unreadable)


def generate(seed, functions=4):
    return Generator(seed, functions).program()


if __name__ == "__main__":
    import sys
    print(generate(int(sys.argv[1]) if len(sys.argv) > 1 else 0).source)
