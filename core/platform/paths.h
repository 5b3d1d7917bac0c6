// File names and paths (file identity). Pure C++: no interpreter types.
#ifndef QUORREL_PLATFORM_PATHS_H
#define QUORREL_PLATFORM_PATHS_H

#include <stddef.h>

// Size of every path work buffer: up to 259 characters and the terminator.
const size_t kPathBufferSize = 260;

enum PathNameKind {
    kLongNames,   // each component as its directory entry stores it
    kShortNames,  // each component's short alternative where it has one
};

// Absolute form of a name, relative to the current directory: new text the caller frees, or
// nullptr.
char* absolute_path(const char* name);

// Writes to dest (kPathBufferSize bytes) the path with every component looked up in its
// directory and spelled as the kind asks. 0 on success; -1 when a component is not found or the
// path or the result does not fit, dest then holding no usable name.
int path_walk(const char* path, char* dest, PathNameKind kind);

// The form in which two absolute names of one file compare equal, written to dest
// (kPathBufferSize bytes). 0 on success, -1 when it cannot be had (no such file, too long).
int path_identity_form(const char* absolute, char* dest);

// Name comparison as the file system compares names; the _n form looks at the first n bytes.
bool path_names_equal(const char* a, const char* b);
bool path_names_equal_n(const char* a, const char* b, size_t n);

#endif
