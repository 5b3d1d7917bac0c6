"""File names of frames, the registration of loaded modules' files, the same-file test behind
breakpoint matching, and the code-to-file cache."""
from __future__ import print_function

import gc
import os
import shutil
import sys
import tempfile
import types
import unittest

import quorrel
from support import FULL_STACK_LIMIT, PY3, Session, SessionTest

TARGET = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures", "files_target",
                      "target.py")
with open(TARGET) as _source:
    TARGET_SOURCE = _source.read()


def line_of(marker, source=TARGET_SOURCE):
    for number, text in enumerate(source.splitlines(), 1):
        if text.rstrip().endswith("# " + marker):
            return number
    raise LookupError(marker)


LOOP = line_of("LOOP")
NAME_BUFFER = 1024
PATH_BUFFER = 260
SWEEP_EVERY = 5000

# A function with a large body, so that freeing its bytecode shows in the traced memory.
BIG_SOURCE = "import sys\ndef big():\n" + "    x = 1\n" * 400 + "    return sys._getframe()\n"
FRAME_SOURCE = "_frame = _sys._getframe()\n"


class StrSubclass(str):
    pass


def make_class(name):
    """A class defined by Python code: a classic class on 2.x."""
    return type(name, (), {}) if PY3 else types.ClassType(name, (), {})


def copy_code(code, name):
    """A copy of code with a bytecode object of its own: the code cache tells code objects apart
    by their bytecode objects."""
    if hasattr(code, "replace"):
        return code.replace(co_code=bytes(bytearray(code.co_code)), co_name=name)
    return types.CodeType(
        code.co_argcount, code.co_nlocals, code.co_stacksize, code.co_flags,
        str(bytearray(code.co_code)), code.co_consts, code.co_names, code.co_varnames,
        code.co_filename, name, code.co_firstlineno, code.co_lnotab, code.co_freevars,
        code.co_cellvars)


def alien(code, name):
    """A function running code whose own globals name another file. Its frames are named by the
    code's own file; once the file tables are forgotten (forget_file_tables), that name is the
    registered long path only through the code cache."""
    return types.FunctionType(code, {"__file__": "/elsewhere/%s.py" % name, "sys": sys})


def run_in(code, namespace):
    exec(code, namespace)


def frame_of(code, globals_dict):
    """The module-level frame of code run in globals_dict."""
    globals_dict["_sys"] = sys
    exec(code, globals_dict)
    return globals_dict["_frame"]


class FileTest(SessionTest):
    """Runs in a scratch directory of its own. Relative names carry a component unique to the
    test: the core keeps the absolute form of a name for the life of the process."""

    def setUp(self):
        self.saved_cwd = os.getcwd()
        self.tmp = tempfile.mkdtemp(prefix="qfiles")
        os.chdir(self.tmp)
        self.addCleanup(shutil.rmtree, self.tmp, True)
        self.addCleanup(os.chdir, self.saved_cwd)
        self.unique = os.path.basename(self.tmp)
        self.modules = 0

    def write(self, relative, text=TARGET_SOURCE):
        directory = os.path.dirname(relative)
        if directory and not os.path.isdir(directory):
            os.makedirs(directory)
        with open(relative, "w") as out:
            out.write(text)
        return relative

    def load(self, file_attr, co_filename=None, source=TARGET_SOURCE):
        """A loaded module made by hand, so that __file__ and co_filename are what the test
        says; it stays in sys.modules until the test ends."""
        self.modules += 1
        name = "qfiles_%s_%d" % (self.unique, self.modules)
        module = types.ModuleType(name)
        if file_attr is not None:
            module.__file__ = file_attr
        exec(compile(source, co_filename or file_attr, "exec"), module.__dict__)
        sys.modules[name] = module
        self.addCleanup(sys.modules.pop, name, None)
        return module

    def scan(self):
        """Starts and stops tracing once: each start registers every loaded module's files."""
        quorrel.continue_run()
        quorrel.start_trace(0, FULL_STACK_LIMIT)
        quorrel.stop_trace()

    def forget_file_tables(self):
        """A new session: the raw-to-long name map is gone, the code cache stays. Code the cache
        does not know is named by its raw name again."""
        quorrel.destroy()
        Session()

    def absolute(self, relative):
        return os.path.join(os.getcwd(), os.path.normpath(relative))


class RawNameTest(FileTest):
    """Frames of code that was never registered are named by their raw name."""

    def setUp(self):
        FileTest.setUp(self)
        Session()

    def test_raw_name_cases(self):
        absent = object()
        cases = [
            # (__file__ in globals, co_filename, name)
            (absent, "rel/x.py", "rel/x.py"),
            (absent, "/abs/x.pyc", "/abs/x.py"),
            # __file__ names the file of code compiled as "<string>" (a script run by hand)
            ("/abs/m.pyc", "<string>", "/abs/m.py"),
            ("/abs/demo", "<string>", "/abs/dem"),
            ("rel/m.py", "<string>", "rel/m.py"),
            # and of a frozen module's code (3.11+ freezes part of the standard library)
            ("/lib/posixpath.py", "<frozen posixpath>", "/lib/posixpath.py"),
            # and of a compiled module moved since it was compiled: same file, other place
            ("/new/m.pyc", "/old/m.py", "/new/m.py"),
            ("/new/m.pyo", "m.py", "/new/m.py"),
            ("/new/pkg/m.pyc", "/old/pkg/m.pyc", "/new/pkg/m.py"),
            # any other name is the code's own: a doctest example, the console, another file
            ("/abs/m.py", "<doctest m.f[0]>", "<doctest m.f[0]>"),
            ("/abs/m.pyc", "<doctest m.f[0]>", "<doctest m.f[0]>"),
            ("/abs/m.py", "<stdin>", "<stdin>"),
            ("/abs/m.pyc", "/abs/other.py", "/abs/other.py"),
            ("/abs/m.py", "/old/m.py", "/old/m.py"),
            ("rel/m.py", "/abs/other.py", "/abs/other.py"),
            ("/abs/demo", "/abs/other.py", "/abs/other.py"),
            (None, "/abs/co.py", "/abs/co.py"),
            (StrSubclass("/abs/sub.py"), "/abs/co.py", "/abs/co.py"),
            (42, "<string>", "<string>"),
            (absent, "<string>", "<string>"),
        ]
        if PY3:
            cases.append((b"/abs/bytes.py", "/abs/co.py", "/abs/co.py"))
        for file_attr, co_filename, expected in cases:
            globals_dict = {} if file_attr is absent else {"__file__": file_attr}
            frame = frame_of(compile(FRAME_SOURCE, co_filename, "exec"), globals_dict)
            self.assertEqual(quorrel.get_frame_file(frame), expected,
                             (file_attr, co_filename))

    def test_standard_library_frames_are_named_by_their_file(self):
        # os is frozen on 3.11+ (co_filename "<frozen os>"), a plain module before
        frames = []
        for _ in os.walk(os.path.join(self.tmp, "missing"),
                         onerror=lambda error: frames.append(sys._getframe(1))):
            pass
        self.assertIs(frames[0].f_globals, os.__dict__)
        self.assertEqual(quorrel.get_frame_file(frames[0]), os.__file__[:-1]
                         if os.__file__.endswith(("c", "o")) else os.__file__)

    def test_bad_arguments(self):
        for args in [(), (None,), ("frame",), (sys._getframe(), 1)]:
            self.assertRaises(TypeError, quorrel.get_frame_file, *args)


class RegistrationTest(FileTest):
    """Modules loaded when tracing starts are registered: their frames report the long path."""

    def setUp(self):
        FileTest.setUp(self)
        Session()

    def test_loaded_before_or_after_tracing_starts(self):
        early = self.write("%s/early.py" % self.unique)
        late = self.write("%s/late.py" % self.unique)
        before = self.load(early)
        quorrel.continue_run()
        quorrel.start_trace(0, FULL_STACK_LIMIT)
        try:
            after = self.load(late)
            names_while_tracing = [quorrel.get_frame_file(m.frame_here()) for m in (before, after)]
        finally:
            quorrel.stop_trace()
        self.assertEqual(names_while_tracing, [self.absolute(early), late])
        self.scan()  # the next start of tracing finds the late module loaded
        self.assertEqual(quorrel.get_frame_file(after.frame_here()), self.absolute(late))

    def test_every_kind_of_frame_of_a_scanned_module(self):
        os.makedirs("%s/sub" % self.unique)
        relative = self.write("%s/./sub/../mod.py" % self.unique)
        module = self.load(relative)
        self.scan()
        frames = {
            "function": module.frame_here(),
            "nested function": module.outer(),
            "method": module.Holder().method(),
            "module level": frame_of(compile(FRAME_SOURCE, relative, "exec"),
                                     {"__file__": relative}),
        }
        for kind, frame in frames.items():
            self.assertEqual(quorrel.get_frame_file(frame), self.absolute(relative), kind)

    def test_compiled_file_names(self):
        source = self.write("%s/comp.py" % self.unique)
        cases = [
            # (__file__, co_filename): both name the source once ".pyc"/".pyo" read as ".py"
            (source + "c", source),
            (source + "o", source),
            (source, source + "c"),
            (source, source + "o"),
        ]
        for file_attr, co_filename in cases:
            module = self.load(file_attr, co_filename)
            visitor = alien(module.frame_here.__code__, "comp")
            self.scan()
            self.forget_file_tables()
            names = [quorrel.get_frame_file(f()) for f in (module.frame_here, visitor)]
            self.assertEqual(names, [self.absolute(source)] * 2, (file_attr, co_filename))

    def test_missing_file_keeps_the_raw_name(self):
        module = self.load("%s/gone/mod.pyc" % self.unique)
        self.scan()
        self.assertEqual(quorrel.get_frame_file(module.frame_here()),
                         "%s/gone/mod.py" % self.unique)

    def test_main_script(self):
        script = self.write("%s/script.py" % self.unique)
        saved = sys.argv[:]
        self.addCleanup(setattr, sys, "argv", saved)
        sys.argv[:] = [script]
        frame = frame_of(compile(FRAME_SOURCE, script, "exec"), {})
        self.assertEqual(quorrel.get_frame_file(frame), script)
        self.scan()
        self.assertEqual(quorrel.get_frame_file(frame), self.absolute(script))
        for argv in ([], None, [None]):
            sys.argv = argv
            self.scan()  # nothing to register, and no error

    def test_functions_found_through_classes_and_methods(self):
        relative = self.write("%s/deep.py" % self.unique)
        module = self.load(relative)
        code = module.frame_here.__code__
        visitors = {}
        # a chain of classes: the module's dictionary is depth 0, the first class's depth 1
        holder = module
        for depth in range(1, 11):
            cls = make_class("C%d" % depth)
            setattr(holder, "nested", cls)
            visitors[depth] = alien(copy_code(code, "v%d" % depth), "in_depth_%d" % depth)
            setattr(cls, "visitor", visitors[depth])
            holder = cls
        method_code = module.Holder.__dict__["method"].__code__
        module.bound = types.MethodType(alien(copy_code(method_code, "b"), "bound"),
                                        module.Holder())
        self.scan()
        self.forget_file_tables()
        for depth in range(1, 11):
            wanted = self.absolute(relative) if depth <= 8 else relative
            self.assertEqual(quorrel.get_frame_file(visitors[depth]()), wanted, depth)
        self.assertEqual(quorrel.get_frame_file(module.bound()), self.absolute(relative))

    def test_classes_referring_to_each_other(self):
        relative = self.write("%s/loop.py" % self.unique)
        module = self.load(relative)
        classes = [make_class("L%d" % i) for i in range(12)]
        # every class refers to every class: down to depth 9 that is 12 ** 8 paths
        for cls in classes:
            for i, other in enumerate(classes):
                setattr(cls, "ref%d" % i, other)
        module.first = classes[0]
        visitor = alien(copy_code(module.frame_here.__code__, "v"), "loop")
        classes[11].visitor = visitor
        self.scan()
        self.forget_file_tables()
        self.assertEqual(quorrel.get_frame_file(visitor()), self.absolute(relative))

    @unittest.skipIf(PY3, "every class is a type on 3.x; classes defined in Python code are "
                          "scanned there")
    def test_new_style_classes_are_not_scanned_on_2x(self):
        relative = self.write("%s/newstyle.py" % self.unique)
        module = self.load(relative)
        visitor = alien(copy_code(module.frame_here.__code__, "v"), "new")
        module.NewStyle = type("NewStyle", (object,), {"visitor": visitor})
        self.scan()
        self.forget_file_tables()
        self.assertEqual(quorrel.get_frame_file(visitor()), relative)


class StringCodeTest(FileTest):
    """Code compiled from a string is registered at its call event by the file its globals
    name."""

    def setUp(self):
        FileTest.setUp(self)
        Session()

    def traced(self, func):
        quorrel.continue_run()
        quorrel.start_trace(0, FULL_STACK_LIMIT)
        try:
            return func()
        finally:
            quorrel.stop_trace()

    def test_module_level_exec(self):
        relative = self.write("%s/strmod.py" % self.unique)
        cases = [({"__file__": relative}, self.absolute(relative)), ({}, "<string>")]
        for globals_dict, expected in cases:
            code = compile(TARGET_SOURCE + FRAME_SOURCE, "<string>", "exec")
            frames = self.traced(lambda: (frame_of(code, globals_dict),
                                          globals_dict["frame_here"]()))
            # the code cache answers for the code and its nested functions after tracing too
            frames += (globals_dict["frame_here"](), globals_dict["outer"]())
            self.assertEqual([quorrel.get_frame_file(f) for f in frames], [expected] * 4,
                             globals_dict)

    def test_function_frame_registers_nothing(self):
        relative = self.write("%s/strfunc.py" % self.unique)
        globals_dict = {"__file__": relative}
        exec(compile(TARGET_SOURCE, "<string>", "exec"), globals_dict)
        frame = self.traced(globals_dict["frame_here"])
        self.assertEqual(quorrel.get_frame_file(frame), relative)


class ForeignCodeTest(FileTest):
    """Code compiled under a name of its own and run in a loaded module's namespace (doctest
    examples, the console, another file's code) stops at breakpoints on its own name, not at
    those on the module's file; code compiled as "<string>" stops at the module's."""

    def test_breakpoints_follow_the_code_name(self):
        module_file = self.absolute(self.write("%s/host.py" % self.unique))
        other_file = self.absolute(self.write("%s/other.py" % self.unique, "\n"))
        module = self.load(module_file)
        source = "a = 1\nb = 2\nc = 3\n"
        for code_name, stops_on in [
            ("<doctest host.f[0]>", "<doctest host.f[0]>"),
            ("<stdin>", "<stdin>"),
            (other_file, other_file),
            ("<string>", module_file),
        ]:
            session = Session()
            # line 2 on the module's file, line 3 on the code's own name
            quorrel.set_break(module_file, 2, 1, 0, None, 0)
            if code_name != "<string>":
                quorrel.set_break(code_name, 3, 1, 0, None, 0)
            code = compile(source, code_name, "exec")
            quorrel.continue_run()
            session.run(run_in, code, module.__dict__)
            expected = 2 if stops_on == module_file else 3
            self.assertEqual([(e[0], e[2] + 1) for e in session.stops()], [("line", expected)],
                             code_name)
            self.assertEqual(quorrel.get_frame_file(session.frames[0]), stops_on)
            quorrel.destroy()


@unittest.skipUnless(PY3, "2.x file names are byte strings, taken as they are")
class UndecodableNameTest(FileTest):
    """A file name that is not valid UTF-8 is held as the interpreter holds it: decoded with the
    file-system encoding and surrogateescape. Frames, breakpoints and reports keep that name."""

    def test_frames_and_breakpoints_keep_the_name(self):
        directory = os.fsencode(self.absolute(self.unique))
        os.makedirs(directory)
        raw = os.path.join(directory, b"caf\xe9_\xff.py")
        with open(raw, "w") as out:
            out.write(TARGET_SOURCE)
        name = os.fsdecode(raw)
        self.assertRaises(UnicodeEncodeError, name.encode, "utf-8")
        module = self.load(name)
        for resolve in (0, 1):
            session = Session(resolve_break_files=resolve)
            self.assertEqual(quorrel.get_frame_file(module.frame_here()), name)
            self.scan()
            self.assertEqual(quorrel.get_frame_file(module.frame_here()), name)
            quorrel.set_break("<string>", LOOP, 1, 0, None, 0)
            bp = quorrel.set_break(name, LOOP, 1, 0, None, 1)  # ignored once, then fires
            self.assertEqual(quorrel.get_file_breaks(name), [(LOOP, bp, 1, 0, None, 1, 0)])
            quorrel.continue_run()
            session.run(module.count, 2)
            self.assertEqual(len(session.stops()), 1, resolve)
            self.assertEqual(session.reports[0], ([], [(name, LOOP, bp, 1, 0, None, 0, 2)]))
            quorrel.clear_breaks(name, LOOP)
            self.assertEqual(quorrel.get_file_breaks(name), [])
            quorrel.ignore_exception_loc(name, LOOP)
            quorrel.destroy()


class LongNameTest(FileTest):
    """Names longer than the name buffer (1024) or whose paths exceed the path buffers (260)
    give no canonical name: the frame matches no breakpoint and get_frame_file falls back to
    the raw name."""

    def test_name_buffer_limit(self):
        session = Session(resolve_break_files=0)
        for length, stops in [(NAME_BUFFER - 1, 2), (NAME_BUFFER, 0), (5 * NAME_BUFFER, 0)]:
            name = "/" + "n" * (length - 4) + ".py"
            self.assertEqual(len(name), length)
            globals_dict = {}
            exec(compile(TARGET_SOURCE, name, "exec"), globals_dict)
            self.assertEqual(quorrel.get_frame_file(globals_dict["frame_here"]()), name)
            compiled = name + "c"  # the raw name drops the final "c" whatever the length
            frame = frame_of(compile(FRAME_SOURCE, compiled, "exec"), {"__file__": compiled})
            self.assertEqual(quorrel.get_frame_file(frame), name)

            quorrel.set_break(name, LOOP, 1, 0, None, 0)
            del session.events[:]
            quorrel.continue_run()
            session.run(globals_dict["count"], 2)
            self.assertEqual(len(session.stops()), stops, length)
            quorrel.clear_all_breaks()

    def test_registration_of_long_names(self):
        session = Session(resolve_break_files=1)
        too_long = "/" + "r" * NAME_BUFFER + ".py"
        module = self.load(too_long)
        saved = sys.argv[:]
        self.addCleanup(setattr, sys, "argv", saved)
        sys.argv[:] = [too_long]
        quorrel.set_break(too_long, LOOP, 1, 0, None, 0)
        quorrel.continue_run()
        session.run(module.count, 2)  # registers nothing for either, and does not fail
        self.assertEqual(session.stops(), [])
        self.assertEqual(quorrel.get_frame_file(module.frame_here()), too_long)

    def test_path_buffer_limit(self):
        Session(resolve_break_files=1)
        # a relative name that fits, whose absolute form does not fit a path buffer
        parts = [self.unique]
        while len(self.absolute(os.path.join(*parts))) < PATH_BUFFER + 10:
            parts.append("p" * 30)
        deep = self.write(os.path.join(*(parts + ["deep.py"])))
        shallow = self.write("%s/shallow.py" % self.unique)
        deep_module, shallow_module = self.load(deep), self.load(shallow)
        self.scan()
        self.assertEqual(quorrel.get_frame_file(deep_module.frame_here()), deep)
        self.assertEqual(quorrel.get_frame_file(shallow_module.frame_here()),
                         self.absolute(shallow))


class SameFileTest(FileTest):
    """Breakpoints set under one spelling of a file stop in code loaded under another."""

    def stops_at(self, resolve, loaded_as, break_on):
        session = Session(resolve_break_files=resolve)
        module = self.load(loaded_as)
        quorrel.set_break(break_on, LOOP, 1, 0, None, 0)
        quorrel.continue_run()
        session.run(module.count, 2)
        # one spelling loaded at a time: a file known under two spellings resolves a
        # breakpoint to one of them only
        sys.modules.pop(module.__name__)
        quorrel.destroy()
        return len(session.stops())

    def test_spellings(self):
        real = self.write("%s/real/m.py" % self.unique)
        other = self.write("%s/real/other.py" % self.unique)
        upper = self.write("%s/real/M.py" % self.unique)
        compiled = self.write(real + "c", "")
        optimised = self.write(real + "o", "")
        link = "%s/link" % self.unique
        os.symlink("real", link)
        linked = link + "/m.py"
        absolute, linked_absolute = self.absolute(real), self.absolute(linked)
        # <unique>/inner_link -> deep/inner: inner_link/.. is deep, not <unique>, so this names
        # real/m.py only when ".." is taken as the file system takes it
        os.makedirs("%s/deep/inner" % self.unique)
        os.symlink("deep/inner", "%s/inner_link" % self.unique)
        through_link = self.absolute("%s/inner_link" % self.unique) + "/../../real/m.py"
        self.assertTrue(os.path.samefile(through_link, real))
        cases = [
            # (loaded as, breakpoint on, stops at both passes of the loop)
            (absolute, linked_absolute, True),
            (linked_absolute, absolute, True),
            (absolute, real, True),
            (linked, absolute, True),
            (absolute, "%s/real/../link/./m.py" % self.unique, True),
            (absolute, through_link, True),
            (through_link, linked, True),
            (absolute, self.absolute(compiled), True),
            (absolute, self.absolute(optimised), False),
            (absolute, self.absolute(other), False),
            (absolute, self.absolute(upper), False),
            (absolute, "%s/real/missing.py" % self.unique, False),
        ]
        for resolve in (1, 0):
            for loaded_as, break_on, stops in cases:
                self.assertEqual(self.stops_at(resolve, loaded_as, break_on), 2 if stops else 0,
                                 (resolve, loaded_as, break_on))

    def test_pending_breakpoint_resolved_when_the_module_loads(self):
        real = self.write("%s/later.py" % self.unique)
        link = "%s_link" % self.unique
        os.symlink(self.unique, link)
        session = Session(resolve_break_files=1)
        quorrel.set_break(self.absolute(link + "/later.py"), LOOP, 1, 0, None, 0)
        quorrel.set_break(self.absolute(real), LOOP + 1, 1, 0, None, 0)
        module = self.load(self.absolute(real))
        quorrel.continue_run()
        session.run(module.count, 1)
        self.assertEqual([e[0] for e in session.stops()], ["line", "line"])


class CodeCacheTest(FileTest):
    """The cache holds one reference on each code's bytecode object, never on the code, and a
    sweep every 5000 uses frees the entries whose code is gone."""

    def setUp(self):
        FileTest.setUp(self)
        Session()

    def test_one_reference_per_registered_code(self):
        relative = self.write("%s/refs.py" % self.unique)
        module = self.load(relative)
        bytecode = module.count.__code__.co_code
        base = sys.getrefcount(bytecode)
        self.scan()
        self.assertEqual(sys.getrefcount(bytecode), base + 1)
        self.scan()
        quorrel.destroy()  # the cache outlives the tracer's tables
        Session()
        self.assertEqual(sys.getrefcount(bytecode), base + 1)

    def test_sweep_frees_entries_of_freed_code(self):
        relative = self.write("%s/sweep.py" % self.unique, BIG_SOURCE)
        module = self.load(relative, source=BIG_SOURCE)
        template = module.big.__code__
        freed = []
        make_code = self.code_maker(freed)
        memory = self.memory_probe()  # before any bytecode object is made
        for i in range(250):
            setattr(module, "f%d" % i, types.FunctionType(make_code(template, i), module.__dict__))
        survivor = alien(template, "survivor")
        self.scan()
        self.assertEqual(quorrel.get_frame_file(survivor()), self.absolute(relative))

        sys.modules.pop(module.__name__)
        del module
        gc.collect()
        held = memory()
        if make_code.watched:
            self.assertEqual(freed, [])  # the cache still holds every bytecode object
        frame = sys._getframe()
        for _ in range(SWEEP_EVERY):
            quorrel.get_frame_file(frame)
        if make_code.watched:
            self.assertEqual(len(freed), 250)
        else:
            self.assertGreater(held - memory(), 250 * len(template.co_code) * 9 // 10)
        # the code that is still alive keeps its entry
        self.forget_file_tables()
        self.assertEqual(quorrel.get_frame_file(survivor()), self.absolute(relative))

    def code_maker(self, freed):
        """Makes distinct code objects from a template. Where the interpreter keeps the bytecode
        object it is given (up to 3.10), that object records its freeing in freed."""

        class Bytecode(bytes if PY3 else str):
            def __del__(self):
                freed.append(1)

        def make(code, i):
            if hasattr(code, "replace"):
                fresh = code.replace(co_code=Bytecode(code.co_code), co_name="f%d" % i)
            else:
                fresh = types.CodeType(
                    code.co_argcount, code.co_nlocals, code.co_stacksize, code.co_flags,
                    Bytecode(code.co_code), code.co_consts, code.co_names, code.co_varnames,
                    code.co_filename, "f%d" % i, code.co_firstlineno, code.co_lnotab,
                    code.co_freevars, code.co_cellvars)
            make.watched = type(fresh.co_code) is Bytecode
            return fresh

        make.watched = False
        return make

    def memory_probe(self):
        """Traced allocation size, where the interpreter can trace allocations."""
        try:
            import tracemalloc
        except ImportError:
            return lambda: 0
        tracemalloc.start()
        self.addCleanup(tracemalloc.stop)
        return lambda: tracemalloc.get_traced_memory()[0]


def sweep_code_cache():
    """Enough uses of the code cache for one sweep: stale entries go."""
    Session()
    frame = sys._getframe()
    for _ in range(SWEEP_EVERY):
        quorrel.get_frame_file(frame)
    quorrel.destroy()


@unittest.skipUnless(hasattr(sys, "gettotalrefcount"),
                     "needs a debug interpreter (sys.gettotalrefcount)")
class RefcountTest(FileTest):
    REPEAT = 20

    def operations(self):
        relative = self.write("%s/refs.py" % self.unique)
        module = self.load(relative)
        module.nested = make_class("Nested")
        module.nested.visitor = alien(copy_code(module.frame_here.__code__, "v"), "refs")
        too_long = "/" + "t" * NAME_BUFFER + ".pyc"
        long_globals = {}
        exec(compile(TARGET_SOURCE, too_long, "exec"), long_globals)

        def name_frames():
            Session(resolve_break_files=1)
            for frame in (module.frame_here(), module.outer(), long_globals["frame_here"](),
                          frame_of(compile(FRAME_SOURCE, "<string>", "exec"), {})):
                quorrel.get_frame_file(frame)
            self.assertRaises(TypeError, quorrel.get_frame_file, None)
            quorrel.destroy()

        def scan_and_match():
            session = Session(resolve_break_files=1)
            quorrel.set_break(self.absolute(relative), LOOP, 1, 0, None, 0)
            quorrel.set_break("/no/such/file.py", LOOP, 1, 0, None, 0)
            quorrel.continue_run()
            session.run(module.count, 2)
            session.frames = session.reports = None
            quorrel.destroy()

        def register_string_code():
            Session()
            globals_dict = {"__file__": relative}
            code = compile(TARGET_SOURCE + FRAME_SOURCE, "<string>", "exec")
            quorrel.continue_run()
            quorrel.start_trace(0, FULL_STACK_LIMIT)
            try:
                frame_of(code, globals_dict)
            finally:
                quorrel.stop_trace()
            quorrel.destroy()

        # a name that is not UTF-8 (3.x), in frames, arguments and reports; bad arguments too
        odd_name = (os.fsdecode(os.fsencode(self.absolute(relative))[:-3] + b"\xff.py")
                    if PY3 else relative)
        odd_globals = {}
        exec(compile(TARGET_SOURCE, odd_name, "exec"), odd_globals)

        def odd_names():
            session = Session()
            bp = quorrel.set_break(odd_name, LOOP, 1, 0, None, 1)
            quorrel.continue_run()
            session.run(odd_globals["count"], 2)
            session.frames = session.reports = None
            quorrel.get_frame_file(odd_globals["frame_here"]())
            quorrel.get_breaks(odd_name, LOOP)
            quorrel.get_file_breaks(odd_name)
            quorrel.enable_breaks(odd_name, LOOP, 0)
            quorrel.ignore_breaks(odd_name, LOOP, 2)
            quorrel.set_breaks_cond(odd_name, LOOP, "1")
            quorrel.ignore_exception_loc(odd_name, LOOP)
            quorrel.clear_breaks(odd_name, LOOP)
            self.assertRaises(TypeError, quorrel.set_break, 1, LOOP, 1, 0, None, 0)
            self.assertRaises((TypeError, ValueError), quorrel.get_breaks, "a\0b", LOOP)
            self.assertRaises(TypeError, quorrel.set_break, odd_name, "x", 1, 0, None, 0)
            self.assertTrue(bp)
            quorrel.destroy()

        return [name_frames, scan_and_match, register_string_code, odd_names]

    def test_operations_leave_no_references_behind(self):
        for operation in self.operations():
            for _ in range(3):
                operation()
            gc.collect()
            sweep_code_cache()
            before = sys.gettotalrefcount()
            for _ in range(self.REPEAT):
                operation()
            gc.collect()
            sweep_code_cache()  # entries of code freed meanwhile hold references until then
            growth = sys.gettotalrefcount() - before
            self.assertLess(growth, self.REPEAT, "%s leaks %d references in %d runs"
                            % (operation.__name__, growth, self.REPEAT))


if __name__ == "__main__":
    unittest.main()
