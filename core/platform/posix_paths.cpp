// POSIX paths: no short names, exact (case-sensitive) names; a file reached through a symbolic
// link is identified by its real path, and "link/.." is the parent of the link's target where
// the textual reading names nothing.
#include "platform/paths.h"

#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The current directory as new text, or nullptr.
char* current_directory() {
    size_t size = 256;
    for (;;) {
        char* buffer = static_cast<char*>(malloc(size));
        if (!buffer) return nullptr;
        if (getcwd(buffer, size)) return buffer;
        free(buffer);
        if (size > (1u << 20)) return nullptr;
        size *= 2;
    }
}

// Appends the components of path to out (which holds an absolute path of length *length and has
// room for all of path), dropping "." and empty components and letting ".." remove the last one.
void append_normalised(char* out, size_t* length, const char* path) {
    const char* p = path;
    while (*p) {
        while (*p == '/') ++p;
        if (!*p) break;
        const char* end = p;
        while (*end && *end != '/') ++end;
        size_t n = static_cast<size_t>(end - p);
        if (n == 1 && p[0] == '.') {
            // stays in this directory
        } else if (n == 2 && p[0] == '.' && p[1] == '.') {
            while (*length > 0 && out[*length - 1] != '/') --*length;
            if (*length > 0) --*length;  // the separator; the root has none left
        } else {
            out[(*length)++] = '/';
            memcpy(out + *length, p, n);
            *length += n;
        }
        p = end;
    }
    out[*length] = '\0';
}

// The end of the last ".." component of path (just past it), or nullptr when there is none.
const char* after_last_parent_step(const char* path) {
    const char* found = nullptr;
    for (const char* p = path; *p;) {
        while (*p == '/') ++p;
        const char* end = p;
        while (*end && *end != '/') ++end;
        if (end - p == 2 && p[0] == '.' && p[1] == '.') found = end;
        p = end;
    }
    return found;
}

// The absolute form with ".." taken as the file system takes it: "link/.." is the parent of the
// link's target, not the directory holding the link. Everything up to the last ".." is resolved
// (links there are followed); the rest is appended as written. nullptr when that part does not
// exist or memory is short.
char* resolve_parent_steps(const char* base, const char* name) {
    const char* cut = after_last_parent_step(name);
    if (!cut) return nullptr;
    size_t head_length = static_cast<size_t>(cut - name);
    size_t base_length = base ? strlen(base) : 0;
    char* head = static_cast<char*>(malloc(base_length + head_length + 2));
    if (!head) return nullptr;
    size_t used = 0;
    if (base) {
        memcpy(head, base, base_length);
        head[base_length] = '/';
        used = base_length + 1;
    }
    memcpy(head + used, name, head_length);
    head[used + head_length] = '\0';
    char* real = realpath(head, nullptr);
    free(head);
    if (!real) return nullptr;
    size_t real_length = strlen(real);
    char* out = static_cast<char*>(malloc(real_length + strlen(cut) + 3));
    if (!out) {
        free(real);
        return nullptr;
    }
    size_t length = 0;
    out[0] = '\0';
    append_normalised(out, &length, real);
    append_normalised(out, &length, cut);
    free(real);
    if (length == 0) {
        out[0] = '/';
        out[1] = '\0';
    }
    return out;
}

}  // namespace

char* absolute_path(const char* name) {
    if (!name) return nullptr;
    char* base = nullptr;
    if (name[0] != '/') {
        base = current_directory();
        if (!base) return nullptr;
    }
    size_t room = strlen(name) + (base ? strlen(base) : 0) + 3;
    char* out = static_cast<char*>(malloc(room));
    if (!out) {
        free(base);
        return nullptr;
    }
    size_t length = 0;
    out[0] = '\0';
    if (base) append_normalised(out, &length, base);
    append_normalised(out, &length, name);
    if (length == 0) {
        out[0] = '/';
        out[1] = '\0';
    }
    // ".." is collapsed as text, as the interpreter's own abspath does, wherever that names an
    // entry; where it names nothing, the file system may still find the name through a link.
    struct stat info;
    if (lstat(out, &info) != 0) {
        char* resolved = resolve_parent_steps(base, name);
        if (resolved && lstat(resolved, &info) == 0) {
            free(out);
            out = resolved;
        } else {
            free(resolved);
        }
    }
    free(base);
    return out;
}

int path_walk(const char* path, char* dest, PathNameKind kind) {
    (void)kind;  // no short alternatives here: both kinds keep the stored names
    dest[0] = '\0';
    if (!path || path[0] != '/') return -1;
    size_t length = strlen(path);
    if (length >= kPathBufferSize) return -1;
    char work[kPathBufferSize];
    memcpy(work, path, length + 1);
    while (length > 0 && work[length - 1] == '/') work[--length] = '\0';
    if (length == 0) {
        strcpy(dest, "/");
        return 0;
    }

    size_t out = 0;
    char* p = work;
    while (*p) {
        while (*p == '/') ++p;
        if (!*p) break;
        char* end = p;
        while (*end && *end != '/') ++end;
        size_t n = static_cast<size_t>(end - p);
        char saved = *end;
        *end = '\0';
        struct stat info;
        // lstat: the entry itself must exist; links are kept as spelled, not followed.
        int found = lstat(work, &info) == 0;
        *end = saved;
        if (!found || out + 1 + n >= kPathBufferSize) {
            dest[0] = '\0';
            return -1;
        }
        dest[out++] = '/';
        memcpy(dest + out, p, n);
        out += n;
        dest[out] = '\0';
        p = end;
    }
    return 0;
}

int path_identity_form(const char* absolute, char* dest) {
    dest[0] = '\0';
    if (!absolute) return -1;
    char* real = realpath(absolute, nullptr);
    if (!real) return -1;
    size_t length = strlen(real);
    int result = -1;
    if (length < kPathBufferSize) {
        memcpy(dest, real, length + 1);
        result = 0;
    }
    free(real);
    return result;
}

bool path_names_equal(const char* a, const char* b) { return strcmp(a, b) == 0; }

bool path_names_equal_n(const char* a, const char* b, size_t n) { return strncmp(a, b, n) == 0; }
