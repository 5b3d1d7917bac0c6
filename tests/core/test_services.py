"""Small services: waiting for input, buffer copy, user name, frame locals write-back."""
from __future__ import print_function

import array
import contextlib
import io
import os
import pwd
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import warnings

import quorrel
from support import PY3, Session, SessionTest

LOCALS_WRITE_THROUGH = sys.version_info >= (3, 13)


class Blocked(Exception):
    pass


@contextlib.contextmanager
def time_limit(seconds=5.0):
    """Turns a call that blocks for good into a failure (the wait runs signal handlers)."""
    def expire(signum, frame):
        raise Blocked("still blocked after %s s" % seconds)
    previous = signal.signal(signal.SIGALRM, expire)
    signal.setitimer(signal.ITIMER_REAL, seconds)
    try:
        yield
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)


def open_fd(fd, text=False):
    """The interpreter's usual file object over a descriptor: a stdio file on 2.x, an io
    buffered reader (or text wrapper) on 3.x."""
    if not PY3:
        return os.fdopen(fd, "rb")
    if text:
        return io.open(fd, "r", encoding="utf-8")
    return io.open(fd, "rb")


def open_count():
    return len(os.listdir("/proc/self/fd"))


def thread_count():
    return len(os.listdir("/proc/self/task"))


def delayed_writer(fd, delay=0.3):
    """A process that writes one byte to fd after a delay: no thread of ours can run while
    the wait holds the interpreter lock."""
    return subprocess.Popen(["sh", "-c", "sleep %s; printf x" % delay], stdout=fd,
                            close_fds=True)


class WaitFixture(unittest.TestCase):
    def setUp(self):
        self.fixtures = []
        read_fd, self.write_fd = os.pipe()
        self.file = open_fd(read_fd)
        self.sock, self.peer = socket.socketpair()
        self.fixtures += [self.file, self.sock, self.peer]

    def tearDown(self):
        for item in self.fixtures:
            item.close()
        if self.write_fd is not None:
            os.close(self.write_fd)

    def fresh(self):
        self.tearDown()
        self.setUp()

    def close_writer(self):
        os.close(self.write_fd)
        self.write_fd = None

    def wait(self, *args):
        """Waits on the fixture's file and socket, or on the given ones."""
        if not args:
            args = (self.file, self.sock.fileno())
        elif len(args) == 1:
            args = (self.file,) + args
        with time_limit():
            return quorrel.WaitForInput(*args)


class WaitForInputTest(WaitFixture):
    def test_ready_sides(self):
        cases = [
            ("file data", [lambda: os.write(self.write_fd, b"x")], 1),
            ("socket data", [lambda: self.peer.send(b"x")], 0),
            ("both ready: the file first", [lambda: os.write(self.write_fd, b"x"),
                                            lambda: self.peer.send(b"x")], 1),
            ("file at end", [lambda: self.close_writer()], 1),
            ("socket peer closed", [lambda: self.peer.close()], 0),
        ]
        for name, actions, expected in cases:
            self.fresh()
            for action in actions:
                action()
            self.assertEqual(self.wait(), expected, name)

    def test_file_ready_means_one_byte_reads_without_blocking(self):
        os.write(self.write_fd, b"x")
        self.assertEqual(self.wait(), 1)
        with time_limit():
            self.assertEqual(self.file.read(1), b"x")

    def test_input_held_by_the_file_object_counts_first(self):
        # Each case leaves input inside the object, none on the descriptor; the socket is busy
        # too, and an invalid socket shows nothing but the held count was looked at.
        def readline(data, text=False):
            os.write(self.write_fd, data)
            if text:
                self.file = open_fd(os.dup(self.file.fileno()), text=True)
                self.fixtures.append(self.file)
            return self.file.readline()

        def regular_file_after_one_byte():
            handle, path = tempfile.mkstemp()
            os.write(handle, b"0123456789")
            os.close(handle)
            self.addCleanup(os.remove, path)
            self.file = io.open(path, "r+b") if PY3 else open(path, "rb")
            self.fixtures.append(self.file)
            return self.file.read(1)

        cases = [
            ("binary line", lambda: readline(b"abc\ndef\n"), b"abc\n", 4),
            ("regular file, one byte read", regular_file_after_one_byte, b"0", 9),
        ]
        if PY3:
            def text_over_filled_buffer():
                os.write(self.write_fd, b"xyz")
                self.file = open_fd(os.dup(self.file.fileno()), text=True)
                self.fixtures.append(self.file)
                return self.file.buffer.peek(1)[:1]
            cases += [
                ("text line", lambda: readline(b"abc\ndef\n", text=True), "abc\n", 4),
                ("text line, counted in characters",
                 lambda: readline(u"\xe9\n\xfc\n".encode("utf-8"), text=True), u"\xe9\n", 2),
                ("text wrapper over a filled buffer", text_over_filled_buffer, b"x", 3),
            ]
        else:
            def iterated():
                os.write(self.write_fd, b"abc\ndef\n")
                self.close_writer()  # iteration reads ahead until its buffer is full or at end
                return next(self.file)
            cases.append(("line read by iteration", iterated, b"abc\n", 4))
        for name, leave_input, first, held in cases:
            self.fresh()
            with time_limit():
                self.assertEqual(leave_input(), first, name)
            self.peer.send(b"x")
            self.assertEqual(self.wait(), held, name)
            self.assertEqual(self.wait(-1), held, name)

    def test_input_arriving_while_waiting(self):
        for name, expected in (("file", 1), ("socket", 0)):
            self.fresh()
            writer = delayed_writer(self.write_fd if expected else self.peer.fileno())
            start = time.time()
            try:
                result = self.wait()
            finally:
                writer.wait()
            self.assertEqual(result, expected, name)
            self.assertGreater(time.time() - start, 0.2, name)
            with time_limit():
                if expected:
                    self.assertEqual(self.file.read(1), b"x")
                else:
                    self.assertEqual(self.sock.recv(1), b"x")

    def test_socket_ready_returns_leave_no_thread_or_descriptor(self):
        self.peer.send(b"x")
        self.wait()
        descriptors, threads = open_count(), thread_count()
        start = time.time()
        results = [self.wait() for _ in range(20)]
        self.assertLess(time.time() - start, 1.0)
        self.assertEqual(results, [0] * 20)
        self.assertEqual((open_count(), thread_count()), (descriptors, threads))
        os.write(self.write_fd, b"y")
        self.assertEqual(self.wait(), 1)

    def test_failures_return_minus_one(self):
        closed_file = open_fd(os.dup(self.file.fileno()))
        closed_file.close()
        closed_socket = socket.socket()
        closed_socket.close()
        try:
            closed_socket_fd = closed_socket.fileno()  # -1 on 3.x
        except socket.error:  # 2.x refuses to tell
            closed_socket_fd = -1
        stale_fd = os.dup(self.sock.fileno())
        os.close(stale_fd)
        socket_fd = self.sock.fileno()

        class FilenoRaises(object):
            def fileno(self):
                raise IOError("no descriptor")

        class FilenoNotInt(object):
            def fileno(self):
                return "3"

        class FilenoNegative(object):
            def fileno(self):
                return -1

        self.peer.send(b"x")
        cases = [
            ("a str", "abc", socket_fd), ("an int", 0, socket_fd), ("None", None, socket_fd),
            ("a closed file", closed_file, socket_fd),
            ("fileno raises", FilenoRaises(), socket_fd),
            ("fileno not an int", FilenoNotInt(), socket_fd),
            ("fileno negative", FilenoNegative(), socket_fd),
            ("a pipe as socket", self.file, self.write_fd),
            ("a closed socket object", self.file, closed_socket_fd),
            ("a closed descriptor as socket", self.file, stale_fd),
        ]
        if PY3:
            fd = os.dup(self.file.fileno())
            lost = io.open(fd, "rb", closefd=False)
            os.close(fd)  # the object is open, its descriptor is not
            cases.append(("a file without its descriptor", lost, socket_fd))
        for name, file, sock in cases:
            self.assertEqual(self.wait(file, sock), -1, name)

    def test_argument_errors(self):
        for args in [(), (self.file,), (self.file, "3"), (self.file, 3, 4), (self.file, None)]:
            self.assertRaises(TypeError, quorrel.WaitForInput, *args)

    def test_signal_handlers_run_during_the_wait(self):
        class Interrupted(Exception):
            pass

        calls = []

        def record(signum, frame):
            calls.append(signum)

        def interrupt(signum, frame):
            raise Interrupted()

        # One process signals, then (for the handler that returns) writes to the file.
        for handler, then, outcome in ((record, "sleep 0.2; printf x", 1),
                                       (interrupt, "", Interrupted)):
            self.fresh()
            del calls[:]
            previous = signal.signal(signal.SIGUSR1, handler)
            script = "sleep 0.2; kill -USR1 %d; %s" % (os.getpid(), then)
            helper = subprocess.Popen(["sh", "-c", script], stdout=self.write_fd,
                                      close_fds=True)
            try:
                if outcome is Interrupted:
                    self.assertRaises(Interrupted, self.wait)
                else:
                    self.assertEqual(self.wait(), outcome)
                    self.assertEqual(calls, [signal.SIGUSR1])
            finally:
                helper.wait()
                signal.signal(signal.SIGUSR1, previous)


DATA_10 = b"0123456789"


class CopyIntoBufferTest(unittest.TestCase):
    @staticmethod
    def targets(size):
        return [("bytearray", bytearray(size)), ("array", array.array("B", [0] * size))]

    def test_copies_what_fits(self):
        data_kinds = [bytes, bytearray, memoryview, lambda d: array.array("B", d)]
        cases = [
            (4, DATA_10, 6, b"\0" * 4 + b"012345"),
            (10, DATA_10, 0, b"\0" * 10),
            (3, b"", 0, b"\0" * 10),
            (0, b"xy", 2, b"xy" + b"\0" * 8),
            (0, DATA_10 + b"AB", 10, DATA_10),
        ]
        for offset, data, count, expected in cases:
            for make_data in data_kinds:
                for kind, target in self.targets(10):
                    self.assertEqual(quorrel.CopyIntoBuffer(target, offset, make_data(data)),
                                     count, (kind, offset, data))
                    self.assertEqual(bytes(bytearray(target)), expected, (kind, offset, data))

    def test_offset_outside_the_buffer_writes_nothing(self):
        for offset in (-1, 11, -2 ** 31, 2 ** 31 - 1):
            for kind, target in self.targets(10):
                self.assertRaises(ValueError, quorrel.CopyIntoBuffer, target, offset, b"xy")
                self.assertEqual(bytes(bytearray(target)), b"\0" * 10, (kind, offset))

    def test_bad_arguments_are_type_errors(self):
        target = bytearray(4)
        cases = [
            (b"read-only", 0, b"x"), (u"text", 0, b"x"), (memoryview(b"abcd"), 0, b"x"),
            (None, 0, b"x"), (target, "0", b"x"), (target, 0.5, b"x"), (target, 0, None),
            (target, 0, 5), (target, 0),
        ]
        if PY3:
            cases.append((target, 0, u"text"))
        for args in cases:
            self.assertRaises(TypeError, quorrel.CopyIntoBuffer, *args)
        self.assertEqual(target, bytearray(4))

    def test_overlapping_copy_within_one_buffer(self):
        target = bytearray(b"abcdef")
        self.assertEqual(quorrel.CopyIntoBuffer(target, 2, target), 4)
        self.assertEqual(target, bytearray(b"ababcd"))

    def test_offset_conversion_that_shrinks_the_buffer(self):
        target = bytearray(10)

        class Shrinking(object):
            def __index__(self):
                del target[:]
                return 5
            __int__ = __index__

        self.assertRaises(ValueError, quorrel.CopyIntoBuffer, target, Shrinking(), DATA_10)
        self.assertEqual(target, bytearray())


class GetUserNameTest(unittest.TestCase):
    def test_effective_user_name_and_arguments_ignored(self):
        expected = pwd.getpwuid(os.geteuid()).pw_name
        self.assertEqual(quorrel.GetUserName(), expected)
        self.assertEqual(quorrel.GetUserName(1, "two", None), expected)
        self.assertIsInstance(quorrel.GetUserName(), str)

    @unittest.skipUnless(hasattr(os, "geteuid") and os.geteuid() == 0,
                         "changing the effective user needs root")
    def test_other_effective_users(self):
        known = set(entry.pw_uid for entry in pwd.getpwall())
        unknown = next(uid for uid in range(54321, 65000) if uid not in known)
        nobody = pwd.getpwnam("nobody")
        script = ("import os, quorrel\n"
                  "os.seteuid(%d)\n"
                  "try:\n"
                  "    print(repr(quorrel.GetUserName()))\n"
                  "except OSError as error:\n"
                  "    print('OSError: %%s' %% error)\n")
        for uid, expected in ((nobody.pw_uid, repr(nobody.pw_name)),
                              (unknown, "OSError: Unable to get user name")):
            output = subprocess.check_output([sys.executable, "-c", script % uid])
            self.assertEqual(output.decode("ascii").strip(), expected, uid)


def caller_edited_by(edit, x=1):
    edit(sys._getframe())
    return x


def edit_caller(clear, change):
    def edit(frame):
        mapping = frame.f_locals
        change(mapping)
        quorrel.PyFrame_LocalsToFast(frame, clear)
    return edit


def set_x(value):
    def change(mapping):
        mapping["x"] = value
    return change


def delete_x(mapping):
    del mapping["x"]


def counter():
    n = 1
    while True:
        yield n
        n += 1


def edited_target():
    x = 1
    y = x + 1
    return y


class LocalsToFastTest(SessionTest):
    def test_edits_reach_a_paused_caller_frame(self):
        for clear in (0, 1):
            self.assertEqual(caller_edited_by(edit_caller(clear, set_x(42))), 42, clear)

    @unittest.skipIf(LOCALS_WRITE_THROUGH,
                     "3.13+: locals of a running function cannot be removed through f_locals")
    def test_clear_flag_decides_about_removed_locals(self):
        self.assertEqual(caller_edited_by(edit_caller(0, delete_x)), 1)
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", RuntimeWarning)
            try:
                outcome = caller_edited_by(edit_caller(1, delete_x))
            except NameError:
                outcome = "unbound"
        # 3.12 will not unbind a local its compiler proved bound: it assigns None and warns.
        self.assertEqual(outcome, None if sys.version_info[:2] == (3, 12) else "unbound")

    def test_edits_reach_a_suspended_generator(self):
        generator = counter()
        self.assertEqual(next(generator), 1)
        frame = generator.gi_frame
        mapping = frame.f_locals
        mapping["n"] = 100
        quorrel.PyFrame_LocalsToFast(frame, 0)
        self.assertEqual(next(generator), 101)

    def test_finished_frame_is_accepted(self):
        try:
            raise ValueError()
        except ValueError:
            frame = sys.exc_info()[2].tb_frame
        self.assertIsNone(quorrel.PyFrame_LocalsToFast(frame, 1))

    def test_edit_from_line_cb_continues_with_the_new_value(self):
        seen = {}

        def on_stop(session, kind, frame):
            if kind == "line" and session.where(frame) == ("edited_target", 2):
                mapping = frame.f_locals
                mapping["x"] = 42
                quorrel.PyFrame_LocalsToFast(frame, 0)
                # Reading f_locals again refreshes it from the frame: the edit must be there.
                seen["x"] = frame.f_locals["x"]
                quorrel.continue_run()
            else:
                quorrel.step_into()

        session = Session(on_stop=on_stop)
        self.assertEqual(session.run(edited_target), 43)
        self.assertEqual(seen, {"x": 42})

    def test_argument_errors(self):
        frame = sys._getframe()
        for args in [(None, 0), (frame,), (frame, "0"), (frame, 0, 1), ("frame", 1)]:
            self.assertRaises(TypeError, quorrel.PyFrame_LocalsToFast, *args)
        with self.assertRaises(TypeError) as caught:
            quorrel.PyFrame_LocalsToFast(None, 0)
        self.assertIn("PyFrame_LocalsToFast", str(caught.exception))


@unittest.skipUnless(hasattr(sys, "gettotalrefcount"), "needs a debug interpreter")
class ReferenceCountTest(WaitFixture):
    def test_repeated_calls_keep_reference_counts(self):
        target = bytearray(10)
        closed = open_fd(os.dup(self.file.fileno()))
        closed.close()
        frame = sys._getframe()
        held = open_fd(os.dup(self.file.fileno()), text=True)
        self.fixtures.append(held)
        os.write(self.write_fd, b"a\nb\n")
        held.readline()
        self.peer.send(b"x")
        calls = [
            lambda: quorrel.WaitForInput(held, -1),
            lambda: quorrel.WaitForInput(self.file, self.sock.fileno()),
            lambda: quorrel.WaitForInput(closed, self.sock.fileno()),
            lambda: quorrel.WaitForInput("abc", self.sock.fileno()),
            lambda: quorrel.CopyIntoBuffer(target, 4, DATA_10),
            lambda: self.assertRaises(ValueError, quorrel.CopyIntoBuffer, target, 11, b"x"),
            lambda: self.assertRaises(TypeError, quorrel.CopyIntoBuffer, b"ro", 0, b"x"),
            lambda: quorrel.GetUserName(),
            lambda: quorrel.PyFrame_LocalsToFast(frame, 0),
        ]
        for call in calls:
            for _ in range(10):
                call()
            before = sys.gettotalrefcount()
            for _ in range(200):
                call()
            self.assertLess(sys.gettotalrefcount() - before, 50, call)


if __name__ == "__main__":
    unittest.main()
