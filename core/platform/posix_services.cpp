#include "platform/services.h"

#include <poll.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>

// Waiting on both descriptors at once needs no reader thread here (Win32 needs one because it
// cannot wait on a console and a socket together).
WaitOutcome platform_wait_for_input(int file_fd, FILE* stream, int socket_fd) {
    if (file_fd < 0 && stream) file_fd = fileno(stream);
    struct stat socket_stat;
    if (file_fd < 0 || socket_fd < 0 || fstat(socket_fd, &socket_stat) != 0 ||
        !S_ISSOCK(socket_stat.st_mode))
        return kWaitError;
    struct pollfd fds[2] = {{file_fd, POLLIN, 0}, {socket_fd, POLLIN, 0}};
    const short ready = POLLIN | POLLHUP | POLLERR;  // a read would not block
    for (;;) {
        if (poll(fds, 2, -1) < 0) return errno == EINTR ? kWaitInterrupted : kWaitError;
        if ((fds[0].revents | fds[1].revents) & POLLNVAL) return kWaitError;
        if (fds[0].revents & ready) return kWaitFileReady;
        if (fds[1].revents & ready) return kWaitSocketReady;
    }
}

#if defined(__GLIBC__)
// glibc keeps pushed-back characters in a separate area while this flag is set; the rest of
// the main buffer is then between the save pointers.
static const int kStdioInBackup = 0x100;

static size_t unread_in(FILE* stream) {
    if (stream->_IO_write_ptr > stream->_IO_write_base) return 0;  // writing, nothing to read
    size_t count = static_cast<size_t>(stream->_IO_read_end - stream->_IO_read_ptr);
    if (stream->_flags & kStdioInBackup)
        count += static_cast<size_t>(stream->_IO_save_end - stream->_IO_save_base);
    return count;
}
#elif defined(__APPLE__) || defined(__FreeBSD__) || defined(__NetBSD__) || defined(__OpenBSD__)
static size_t unread_in(FILE* stream) {
    return stream->_r > 0 ? static_cast<size_t>(stream->_r) : 0;
}
#else
#error "no way known to count a stdio stream's unread characters on this C library"
#endif

size_t platform_stream_unread(FILE* stream) {
    // Never wait for the stream's lock: a thread holding it may be blocked in a read.
    if (ftrylockfile(stream) != 0) return 0;
    size_t count = unread_in(stream);
    funlockfile(stream);
    return count;
}

int platform_user_name(char* buf, size_t size) {
    long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
    size_t scratch_size = hint > 0 ? static_cast<size_t>(hint) : 1024;
    for (;;) {
        char* scratch = static_cast<char*>(malloc(scratch_size));
        if (!scratch) return -1;
        struct passwd entry;
        struct passwd* found = nullptr;
        int rc = getpwuid_r(geteuid(), &entry, scratch, scratch_size, &found);
        if (rc == ERANGE && scratch_size < (1u << 20)) {
            free(scratch);
            scratch_size *= 2;
            continue;
        }
        int result = -1;
        if (rc == 0 && found && found->pw_name && found->pw_name[0]) {
            size_t length = strlen(found->pw_name);
            if (length < size) {
                memcpy(buf, found->pw_name, length + 1);
                result = 0;
            }
        }
        free(scratch);
        return result;
    }
}
