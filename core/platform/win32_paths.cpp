// Windows paths: long and short (8.3) names, names compared ignoring letter case.
#include "platform/paths.h"

#include <stdlib.h>
#include <string.h>
#include <windows.h>

namespace {

// Appends "\" and name to dest (holding out characters); false when it would not fit.
bool append_component(char* dest, size_t* out, const char* name) {
    size_t n = strlen(name);
    if (*out + 1 + n >= kPathBufferSize) return false;
    dest[(*out)++] = '\\';
    memcpy(dest + *out, name, n + 1);
    *out += n;
    return true;
}

}  // namespace

char* absolute_path(const char* name) {
    if (!name) return nullptr;
    return _fullpath(nullptr, name, 0);
}

int path_walk(const char* path, char* dest, PathNameKind kind) {
    dest[0] = '\0';
    if (!path) return -1;
    size_t length = strlen(path);
    if (length >= kPathBufferSize) return -1;
    char work[kPathBufferSize];
    memcpy(work, path, length + 1);
    for (size_t i = 0; i < length; ++i) {
        if (work[i] == '/') work[i] = '\\';
    }
    while (length > 0 && work[length - 1] == '\\') work[--length] = '\0';

    size_t out = 0;
    char* p = work;
    if (length >= 2 && work[1] == ':') {
        dest[0] = work[0];
        dest[1] = work[1];
        dest[2] = '\0';
        out = 2;
        p = strchr(work, '\\');
        if (!p) {
            dest[out++] = '\\';
            dest[out] = '\0';
            return 0;
        }
        ++p;
    }

    // A path starting with "\" (a network path) fails here at its empty first component.
    for (;;) {
        char* end = p;
        while (*end && *end != '\\') ++end;
        // Wildcards would make the lookup answer for some other entry.
        if (end == p || memchr(p, '*', static_cast<size_t>(end - p)) ||
            memchr(p, '?', static_cast<size_t>(end - p))) {
            dest[0] = '\0';
            return -1;
        }
        char saved = *end;
        *end = '\0';
        WIN32_FIND_DATAA entry;
        HANDLE search = FindFirstFileA(work, &entry);
        *end = saved;
        if (search == INVALID_HANDLE_VALUE) {
            dest[0] = '\0';
            return -1;
        }
        const char* name = entry.cFileName;
        if (kind == kShortNames && entry.cAlternateFileName[0]) name = entry.cAlternateFileName;
        bool fits = append_component(dest, &out, name);
        FindClose(search);
        if (!fits) {
            dest[0] = '\0';
            return -1;
        }
        if (!saved) break;
        p = end + 1;
    }
    return 0;
}

int path_identity_form(const char* absolute, char* dest) {
    dest[0] = '\0';
    if (!absolute) return -1;
    DWORD length = GetShortPathNameA(absolute, dest, static_cast<DWORD>(kPathBufferSize));
    // A length of kPathBufferSize or more is the size the result would need.
    if (length >= 1 && length < kPathBufferSize) return 0;
    dest[0] = '\0';
    if (length == 0 && GetLastError() == ERROR_NOT_SUPPORTED) {
        return path_walk(absolute, dest, kShortNames);
    }
    return -1;
}

bool path_names_equal(const char* a, const char* b) { return _strcmpi(a, b) == 0; }

bool path_names_equal_n(const char* a, const char* b, size_t n) { return _strnicmp(a, b, n) == 0; }
