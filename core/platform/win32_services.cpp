#include "platform/services.h"

// winsock2.h must come before windows.h.
#include <winsock2.h>

#include <process.h>
#include <windows.h>

// A console cannot be waited on together with a socket, so a reader thread blocks on the
// stream instead: it reads one character, puts it back and ends. At most one runs at a time;
// one left blocked by a socket-ready return is reused by the next wait, whatever its stream.
static HANDLE stdin_reader_thread = nullptr;

static const DWORD kWaitSliceMs = 100;

enum SocketPoll { kSocketError, kSocketReady, kSocketNothingYet };

static unsigned __stdcall stdin_reader_proc(void* arg) {
    FILE* stream = static_cast<FILE*>(arg);
    int c = getc(stream);
    if (c != EOF) ungetc(c, stream);
    _endthreadex(static_cast<unsigned>(c));
    return 0;
}

// One poll of the socket that never blocks.
static SocketPoll IsSocketInputAvailable(int sock) {
    fd_set read_set;
    FD_ZERO(&read_set);
    FD_SET(static_cast<SOCKET>(sock), &read_set);
    timeval no_wait = {0, 0};
    if (select(0, &read_set, nullptr, nullptr, &no_wait) == SOCKET_ERROR) return kSocketError;
    return FD_ISSET(static_cast<SOCKET>(sock), &read_set) ? kSocketReady : kSocketNothingYet;
}

static void forget_reader_thread() {
    CloseHandle(stdin_reader_thread);
    stdin_reader_thread = nullptr;
}

static WaitOutcome WaitOnStdin(FILE* stream, int sock) {
    if (stdin_reader_thread) {
        DWORD state = WaitForSingleObject(stdin_reader_thread, 0);
        if (state == WAIT_OBJECT_0)
            forget_reader_thread();
        else if (state != WAIT_TIMEOUT)
            return kWaitError;
    }
    if (!stdin_reader_thread) {
        uintptr_t handle = _beginthreadex(nullptr, 0, stdin_reader_proc, stream, 0, nullptr);
        if (handle == 0) return kWaitError;
        stdin_reader_thread = reinterpret_cast<HANDLE>(handle);
    }
    for (;;) {
        DWORD state = WaitForSingleObject(stdin_reader_thread, kWaitSliceMs);
        if (state == WAIT_OBJECT_0) {
            forget_reader_thread();
            return kWaitFileReady;
        }
        if (state != WAIT_TIMEOUT) return kWaitError;
        switch (IsSocketInputAvailable(sock)) {
        case kSocketError:
            return kWaitError;
        case kSocketReady:
            return kWaitSocketReady;
        case kSocketNothingYet:
            break;
        }
    }
}

WaitOutcome platform_wait_for_input(int file_fd, FILE* stream, int socket_fd) {
    (void)file_fd;
    // The reader thread needs a stream it can push a character back into.
    if (!stream) return kWaitError;
    return WaitOnStdin(stream, socket_fd);
}

size_t platform_stream_unread(FILE* stream) {
    // No locking: a reader thread blocked in getc holds the stream's lock. Only 2.x files have
    // a stream, and their C runtime exposes the count.
    return stream->_cnt > 0 ? static_cast<size_t>(stream->_cnt) : 0;
}

int platform_user_name(char* buf, size_t size) {
    if (size < 2 || size > 0x10000) return -1;
    // The stated capacity stays one below the buffer's size.
    DWORD length = static_cast<DWORD>(size - 1);
    if (!GetUserNameA(buf, &length) || length == 0) return -1;
    return 0;
}
