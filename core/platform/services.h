// User name and input waiting (the small services).
#ifndef QUORREL_PLATFORM_SERVICES_H
#define QUORREL_PLATFORM_SERVICES_H

#include <cstddef>
#include <cstdio>

enum WaitOutcome {
    kWaitError = -1,
    kWaitSocketReady = 0,
    kWaitFileReady = 1,
    // A signal arrived: the caller runs the interpreter's handlers and waits again.
    kWaitInterrupted = 2,
};

// Blocks until the file has input or is at end of file, or the socket has data, reading from
// neither; when both are ready the file wins. stream is the file's stdio stream where there is
// one (nullptr otherwise); file_fd is its descriptor.
WaitOutcome platform_wait_for_input(int file_fd, FILE* stream, int socket_fd);

// Characters the stream has buffered and not yet handed out, read without any I/O; 0 when the
// stream is busy in another thread.
size_t platform_stream_unread(FILE* stream);

// The name of the user the process runs as, into buf (size bytes with the terminator).
// 0, or -1 when there is none or it does not fit.
int platform_user_name(char* buf, size_t size);

#endif
