#include "platform/services.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <pwd.h>
#include <signal.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace {

// A pipe standing for the program's input and a socket pair for the debug connection.
struct WaitFixture {
    int pipe_fds[2] = {-1, -1};
    int sockets[2] = {-1, -1};

    WaitFixture() {
        EXPECT_EQ(pipe(pipe_fds), 0);
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sockets), 0);
    }
    ~WaitFixture() {
        for (int fd : {pipe_fds[0], pipe_fds[1], sockets[0], sockets[1]})
            if (fd >= 0) close(fd);
    }
    int file() const { return pipe_fds[0]; }
    int sock() const { return sockets[0]; }
    void write_file() { ASSERT_EQ(write(pipe_fds[1], "x", 1), 1); }
    void write_socket() { ASSERT_EQ(write(sockets[1], "x", 1), 1); }
    void close_writer() {
        close(pipe_fds[1]);
        pipe_fds[1] = -1;
    }
};

struct WaitCase {
    const char* name;
    bool file_data;
    bool socket_data;
    bool file_at_end;
    WaitOutcome expected;
};

TEST(PlatformWait, ReadySides) {
    const WaitCase cases[] = {
        {"file data", true, false, false, kWaitFileReady},
        {"socket data", false, true, false, kWaitSocketReady},
        {"both: file first", true, true, false, kWaitFileReady},
        {"file at end", false, false, true, kWaitFileReady},
        {"socket data, file at end", false, true, true, kWaitFileReady},
    };
    for (const WaitCase& c : cases) {
        WaitFixture f;
        if (c.file_data) f.write_file();
        if (c.socket_data) f.write_socket();
        if (c.file_at_end) f.close_writer();
        EXPECT_EQ(platform_wait_for_input(f.file(), nullptr, f.sock()), c.expected) << c.name;
    }
}

TEST(PlatformWait, NothingIsReadFromEitherSide) {
    WaitFixture f;
    f.write_file();
    f.write_socket();
    EXPECT_EQ(platform_wait_for_input(f.file(), nullptr, f.sock()), kWaitFileReady);
    char c = 0;
    ASSERT_EQ(read(f.file(), &c, 1), 1);
    EXPECT_EQ(platform_wait_for_input(f.file(), nullptr, f.sock()), kWaitSocketReady);
    ASSERT_EQ(read(f.sock(), &c, 1), 1);
}

TEST(PlatformWait, BadDescriptorsAreErrors) {
    WaitFixture f;
    f.write_file();
    int closed = dup(f.sock());
    close(closed);
    EXPECT_EQ(platform_wait_for_input(f.file(), nullptr, f.pipe_fds[1]), kWaitError)
        << "pipe as socket";
    EXPECT_EQ(platform_wait_for_input(f.file(), nullptr, closed), kWaitError) << "closed socket";
    EXPECT_EQ(platform_wait_for_input(f.file(), nullptr, -1), kWaitError) << "no socket";
    EXPECT_EQ(platform_wait_for_input(-1, nullptr, f.sock()), kWaitError) << "no file";
    EXPECT_EQ(platform_wait_for_input(closed, nullptr, f.sock()), kWaitError) << "closed file";
}

TEST(PlatformWait, StreamStandsForItsDescriptor) {
    WaitFixture f;
    FILE* stream = fdopen(dup(f.file()), "r");
    ASSERT_NE(stream, nullptr);
    f.write_file();
    EXPECT_EQ(platform_wait_for_input(-1, stream, f.sock()), kWaitFileReady);
    fclose(stream);
}

void ignore_signal(int) {}

TEST(PlatformWait, SignalInterruptsTheWait) {
    struct sigaction action = {};
    struct sigaction previous = {};
    action.sa_handler = ignore_signal;  // no SA_RESTART: poll is interrupted
    ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);
    WaitFixture f;
    pthread_t waiter = pthread_self();
    std::thread signaller([waiter] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        pthread_kill(waiter, SIGUSR1);
    });
    WaitOutcome outcome = platform_wait_for_input(f.file(), nullptr, f.sock());
    signaller.join();
    sigaction(SIGUSR1, &previous, nullptr);
    EXPECT_EQ(outcome, kWaitInterrupted);
}

// A stream over a pipe already holding data.
FILE* stream_with(WaitFixture& f, const char* data) {
    EXPECT_EQ(write(f.pipe_fds[1], data, strlen(data)), static_cast<ssize_t>(strlen(data)));
    return fdopen(dup(f.file()), "r");
}

TEST(PlatformStreamUnread, CountsBufferedAndPushedBackCharacters) {
    WaitFixture f;
    FILE* stream = stream_with(f, "abc\ndef\n");
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(platform_stream_unread(stream), 0u) << "nothing read yet";
    EXPECT_EQ(fgetc(stream), 'a');
    EXPECT_EQ(platform_stream_unread(stream), 7u);
    ASSERT_EQ(ungetc('a', stream), 'a');
    EXPECT_EQ(platform_stream_unread(stream), 8u) << "pushed back in place";
    EXPECT_EQ(fgetc(stream), 'a');
    ASSERT_EQ(ungetc('Z', stream), 'Z');
    EXPECT_EQ(platform_stream_unread(stream), 8u) << "pushed back into a separate area";
    char line[16];
    ASSERT_NE(fgets(line, sizeof line, stream), nullptr);
    EXPECT_STREQ(line, "Zbc\n");
    EXPECT_EQ(platform_stream_unread(stream), 4u);
    fclose(stream);
}

TEST(PlatformStreamUnread, WritingStreamHoldsNothing) {
    FILE* stream = tmpfile();
    ASSERT_NE(stream, nullptr);
    fputs("pending", stream);
    EXPECT_EQ(platform_stream_unread(stream), 0u);
    fclose(stream);
}

TEST(PlatformStreamUnread, StreamLockedByAnotherThreadIsNotWaitedFor) {
    WaitFixture f;
    FILE* stream = stream_with(f, "abc");
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(fgetc(stream), 'a');
    std::atomic<bool> locked(false), release(false);
    std::thread holder([&] {
        flockfile(stream);
        locked = true;
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        funlockfile(stream);
    });
    while (!locked) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(platform_stream_unread(stream), 0u);
    release = true;
    holder.join();
    EXPECT_EQ(platform_stream_unread(stream), 2u);
    fclose(stream);
}

TEST(PlatformUserName, EffectiveUserAndCapacity) {
    struct passwd* entry = getpwuid(geteuid());
    ASSERT_NE(entry, nullptr);
    std::string expected = entry->pw_name;
    char buf[256];
    ASSERT_EQ(platform_user_name(buf, sizeof buf), 0);
    EXPECT_EQ(expected, buf);
    EXPECT_EQ(platform_user_name(buf, expected.size() + 1), 0) << "exact fit";
    EXPECT_EQ(platform_user_name(buf, expected.size()), -1) << "no room for the terminator";
}

}  // namespace
