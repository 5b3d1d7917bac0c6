/*
 * Path helpers: join_path puts the platform separator between a directory and a relative name when
 * needed. file_exists_under joins, checks for a non-directory entry and frees the joined path.
 */
#include <string.h>

#include "launcher.h"
#include "platform.h"

bool is_path_sep(char c) { return c == '\\' || c == '/'; }

static bool is_absolute(const char* path) {
    // A leading slash or backslash, or a drive colon as second character, counts as absolute; the
    // '\0' check keeps path[1] in range.
    return is_path_sep(path[0]) || (path[0] != '\0' && path[1] == ':');
}

char* join_path(const char* dir, const char* rel) {
    size_t dir_length = strlen(dir);
    size_t rel_length = strlen(rel);
    if (rel_length == 0 || dir_length == 0 || is_absolute(rel)) {
        // join_path("home", "") and join_path("", "bin") return copies of "home" and "bin".
        const char* whole = rel_length == 0 ? dir : rel;
        return format_strings("%s", whole);
    }
    bool needs_sep = !is_path_sep(dir[dir_length - 1]);
    char* joined = static_cast<char*>(platform_alloc(dir_length + needs_sep + rel_length + 1));
    if (joined == nullptr) {
        return nullptr;
    }
    memcpy(joined, dir, dir_length);
    if (needs_sep) {
        joined[dir_length] = platform_path_sep();
    }
    memcpy(joined + dir_length + needs_sep, rel, rel_length + 1);
    return joined;
}

bool is_plain_file(const char* path) {
    bool is_directory = false;
    return platform_find_file(path, &is_directory) && !is_directory;
}

bool file_exists_under(const char* dir, const char* rel) {
    char* path = join_path(dir, rel);
    if (path == nullptr) {
        return false;
    }
    bool exists = is_plain_file(path);
    platform_free(path);
    return exists;
}
