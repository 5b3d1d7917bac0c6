// The core's Win32 platform layer (paths: _fullpath, GetShortPathNameA, FindFirstFileA; the input
// wait on a socket and a stdio stream) run for real, under wine. No test framework: one check
// per line of output, exit status 1 when any failed.
#include <winsock2.h>

#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include <string>

#include "platform/paths.h"
#include "platform/services.h"

namespace {

int failures = 0;

void check(bool ok, const std::string& what) {
    printf("%s %s\n", ok ? "ok  " : "FAIL", what.c_str());
    if (!ok) ++failures;
}

void check_equal(const std::string& got, const std::string& want, const std::string& what) {
    check(got == want, what + ": got \"" + got + "\", want \"" + want + "\"");
}

std::string absolute_of(const std::string& name) {
    char* path = absolute_path(name.c_str());
    if (!path) return "<none>";
    std::string result(path);
    free(path);
    return result;
}

std::string walk(const std::string& path, PathNameKind kind) {
    char dest[kPathBufferSize];
    memset(dest, 'x', sizeof dest);
    if (path_walk(path.c_str(), dest, kind) != 0) return dest[0] == '\0' ? "<fail>" : "<dirty>";
    return dest;
}

std::string identity(const std::string& path) {
    char dest[kPathBufferSize];
    if (path_identity_form(path.c_str(), dest) != 0) return "<fail>";
    return dest;
}

std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return text;
}

void make_file(const std::string& path) {
    FILE* file = fopen(path.c_str(), "w");
    check(file != nullptr, "create " + path);
    if (file) fclose(file);
}

// A scratch tree under the temporary directory:
//   <scratch>\Long Directory Name\Module File.py   (both need short alternatives)
//   <scratch>\short\m.py                           (already 8.3)
std::string make_tree() {
    char temp[MAX_PATH];
    GetTempPathA(sizeof temp, temp);
    std::string scratch = std::string(temp) + "qpaths" + std::to_string(GetCurrentProcessId());
    CreateDirectoryA(scratch.c_str(), nullptr);
    CreateDirectoryA((scratch + "\\Long Directory Name").c_str(), nullptr);
    CreateDirectoryA((scratch + "\\short").c_str(), nullptr);
    make_file(scratch + "\\Long Directory Name\\Module File.py");
    make_file(scratch + "\\short\\m.py");
    // The walk keeps the drive as given and spells the rest as stored: work from the stored form.
    char stored[kPathBufferSize];
    if (path_walk(scratch.c_str(), stored, kLongNames) == 0) scratch = stored;
    return scratch;
}

void test_absolute_path(const std::string& scratch) {
    check(SetCurrentDirectoryA(scratch.c_str()) != 0, "chdir to the scratch tree");
    const std::string drive = scratch.substr(0, 2);
    struct Case {
        std::string name, expected;
    } cases[] = {
        {"m.py", scratch + "\\m.py"},
        {"short\\m.py", scratch + "\\short\\m.py"},
        {"short/./x/../m.py", scratch + "\\short\\m.py"},
        {"..\\" + scratch.substr(scratch.rfind('\\') + 1) + "\\m.py", scratch + "\\m.py"},
        {"C:\\a\\.\\b\\..\\c.py", "C:\\a\\c.py"},
        {"C:/a/b.py", "C:\\a\\b.py"},
        {"\\top.py", drive + "\\top.py"},
    };
    for (const Case& c : cases) check_equal(absolute_of(c.name), c.expected, "_fullpath " + c.name);
    check(absolute_path(nullptr) == nullptr, "_fullpath of no name");
}

void test_path_walk(const std::string& scratch) {
    const std::string long_dir = scratch + "\\Long Directory Name";
    const std::string long_file = long_dir + "\\Module File.py";
    // Long names: every component as the directory stores it, whatever case it was asked in.
    check_equal(walk(lower(long_file), kLongNames).substr(2), long_file.substr(2),
                "long names of a lower-case spelling");
    check_equal(walk(long_file + "\\\\", kLongNames), long_file, "trailing separators dropped");
    check_equal(walk(scratch + "/short/m.py", kLongNames), scratch + "\\short\\m.py",
                "forward slashes");
    check_equal(walk("C:\\", kLongNames), "C:\\", "drive root");
    check_equal(walk("C:", kLongNames), "C:\\", "bare drive");
    check_equal(walk("c:\\", kShortNames), "c:\\", "drive root keeps its spelling");
    check_equal(walk("\\\\server\\share\\m.py", kLongNames), "<fail>", "network path");
    check_equal(walk(scratch + "\\short\\*.py", kLongNames), "<fail>", "wildcard *");
    check_equal(walk(scratch + "\\sh?rt\\m.py", kLongNames), "<fail>", "wildcard ?");
    check_equal(walk(scratch + "\\short\\missing.py", kLongNames), "<fail>", "missing file");
    check_equal(walk(scratch + "\\nodir\\m.py", kShortNames), "<fail>", "missing directory");
    check_equal(walk(scratch + "\\" + std::string(300, 'x'), kLongNames), "<fail>",
                "longer than a path buffer");

    // Short names: the 8.3 alternative where the stored name has one, as GetShortPathNameA
    // gives it; a name that is already short stays.
    std::string short_file = walk(long_file, kShortNames);
    char api[kPathBufferSize];
    DWORD n = GetShortPathNameA(long_file.c_str(), api, sizeof api);
    check(n > 0 && n < sizeof api, "GetShortPathNameA answers");
    check_equal(lower(short_file), lower(api), "short walk agrees with GetShortPathNameA");
    check(short_file.find(' ') == std::string::npos && short_file.find('~') != std::string::npos,
          "short form has 8.3 components: " + short_file);
    std::string short_m = walk(scratch + "\\short\\m.py", kShortNames);
    check(short_m.size() > 11 && short_m.compare(short_m.size() - 11, 11, "\\short\\m.py") == 0,
          "already-short names stay: " + short_m);
    // FindFirstFileA's two names for a long component.
    WIN32_FIND_DATAA entry;
    HANDLE search = FindFirstFileA(long_dir.c_str(), &entry);
    check(search != INVALID_HANDLE_VALUE, "FindFirstFileA finds the directory");
    if (search != INVALID_HANDLE_VALUE) {
        check_equal(entry.cFileName, "Long Directory Name", "cFileName");
        check(entry.cAlternateFileName[0] != '\0', "cAlternateFileName is set for a long name");
        FindClose(search);
    }
}

void test_identity(const std::string& scratch) {
    const std::string long_file = scratch + "\\Long Directory Name\\Module File.py";
    std::string form = identity(long_file);
    check(form != "<fail>", "identity form of an existing file");
    check(path_names_equal(form.c_str(), identity(lower(long_file)).c_str()),
          "identity forms of two spellings compare equal");
    std::string short_spelling = walk(long_file, kShortNames);
    check(path_names_equal(form.c_str(), identity(short_spelling).c_str()),
          "identity form of the short spelling");
    check_equal(identity(scratch + "\\missing.py"), "<fail>", "identity of a missing file");
    check(path_names_equal("C:\\App\\M.py", "c:\\app\\m.PY"), "names compare ignoring case");
    check(!path_names_equal("C:\\app\\m.py", "C:\\app\\n.py"), "different names differ");
    check(path_names_equal_n("C:\\APP\\m.pyc", "c:\\app\\M.py", 10), "first n characters");
}

// The input wait: a connected socket pair and a pipe read through stdio, as the console
// debugger waits on its command socket and its input stream.
struct SocketPair {
    SOCKET near_end = INVALID_SOCKET;  // the one waited on
    SOCKET far_end = INVALID_SOCKET;
};

bool make_socket_pair(SocketPair* pair) {
    SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    if (listener == INVALID_SOCKET ||
        bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 1) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return false;
    pair->far_end = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (connect(pair->far_end, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return false;
    pair->near_end = accept(listener, nullptr, nullptr);
    closesocket(listener);
    return pair->near_end != INVALID_SOCKET;
}

struct DelayedWrite {
    int fd;
    const char* text;
};

unsigned __stdcall write_later(void* arg) {
    DelayedWrite* job = static_cast<DelayedWrite*>(arg);
    Sleep(300);
    _write(job->fd, job->text, static_cast<unsigned>(strlen(job->text)));
    return 0;
}

const char* outcome_name(WaitOutcome outcome) {
    switch (outcome) {
    case kWaitSocketReady:
        return "socket";
    case kWaitFileReady:
        return "file";
    case kWaitInterrupted:
        return "interrupted";
    case kWaitError:
        return "error";
    }
    return "?";
}

void check_wait(WaitOutcome got, WaitOutcome want, const std::string& what) {
    check_equal(outcome_name(got), outcome_name(want), "wait: " + what);
}

void test_input_wait() {
    WSADATA data;
    check(WSAStartup(MAKEWORD(2, 2), &data) == 0, "WSAStartup");
    SocketPair pair;
    check(make_socket_pair(&pair), "connected socket pair on the loopback");
    int fds[2];
    check(_pipe(fds, 4096, _O_BINARY) == 0, "_pipe");
    FILE* in = _fdopen(fds[0], "rb");
    check(in != nullptr, "stdio stream on the pipe");
    const int sock = static_cast<int>(pair.near_end);

    check_wait(platform_wait_for_input(fds[0], nullptr, sock), kWaitError, "no stream");

    // Socket data, nothing in the pipe: the socket is ready; the reader thread stays blocked.
    send(pair.far_end, "s", 1, 0);
    check_wait(platform_wait_for_input(fds[0], in, sock), kWaitSocketReady, "socket data only");
    // Pipe data while the socket still has its byte: the file wins, and the thread that was
    // left blocked is the one that sees it.
    _write(fds[1], "xyz", 3);
    check_wait(platform_wait_for_input(fds[0], in, sock), kWaitFileReady, "both ready");
    check(platform_stream_unread(in) == 3, "the reader's character is put back: 3 unread");
    check(fgetc(in) == 'x', "nothing consumed from the stream");
    check(platform_stream_unread(in) == 2, "2 unread after one read");
    char rest[2];
    check(fread(rest, 1, 2, in) == 2 && memcmp(rest, "yz", 2) == 0, "rest of the stream");
    char byte;
    check(recv(pair.near_end, &byte, 1, 0) == 1 && byte == 's', "socket byte still there");

    // Nothing ready yet: the wait blocks until the pipe gets data.
    DelayedWrite job = {fds[1], "later"};
    HANDLE writer =
        reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, write_later, &job, 0, nullptr));
    check_wait(platform_wait_for_input(fds[0], in, sock), kWaitFileReady, "data arriving later");
    WaitForSingleObject(writer, INFINITE);
    CloseHandle(writer);
    char later[5];
    check(fread(later, 1, 5, in) == 5 && memcmp(later, "later", 5) == 0, "the late data");

    // End of file counts as ready.
    _close(fds[1]);
    check_wait(platform_wait_for_input(fds[0], in, sock), kWaitFileReady, "end of file");
    check(fgetc(in) == EOF, "at end of file");
    fclose(in);

    // A socket that is no socket any more: an error, not a hang. (A fresh pipe that stays
    // empty keeps the reader thread blocked.)
    int idle[2];
    check(_pipe(idle, 4096, _O_BINARY) == 0, "second _pipe");
    FILE* idle_in = _fdopen(idle[0], "rb");
    closesocket(pair.near_end);
    check_wait(platform_wait_for_input(idle[0], idle_in, sock), kWaitError, "closed socket");
    closesocket(pair.far_end);
    WSACleanup();
}

void test_user_name() {
    char name[256];
    check(platform_user_name(name, sizeof name) == 0 && name[0] != '\0', "user name");
    check(platform_user_name(name, 1) == -1, "user name: no room");
    char tiny[2];
    check(platform_user_name(tiny, sizeof tiny) == -1, "user name: does not fit");
}

}  // namespace

int main() {
    std::string scratch = make_tree();
    printf("scratch tree: %s\n", scratch.c_str());
    test_absolute_path(scratch);
    test_path_walk(scratch);
    test_identity(scratch);
    test_input_wait();
    test_user_name();
    printf("%d failed\n", failures);
    fflush(stdout);
    // The reader thread may still be blocked on the idle pipe: leave without joining it.
    ExitProcess(failures ? 1 : 0);
}
