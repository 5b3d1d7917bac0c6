// The operations the start-up sequence needs from the system. Everything that
// differs between Windows and POSIX lives behind these functions
// (platform_win32.cpp, platform_posix.cpp); the unit tests supply a fake.
#ifndef QUORREL_LAUNCHER_PLATFORM_H
#define QUORREL_LAUNCHER_PLATFORM_H

#include <stddef.h>

enum RegistryHive { kHiveCurrentUser, kHiveLocalMachine };

struct PlatformKey;  // an open registry key (or what stands for one)

// Memory: every string the launcher hands around comes from here.
void* platform_alloc(size_t size);
void platform_free(void* block);

// Registry. A query succeeds only when the value and its terminator fit in
// `capacity` bytes; `buffer` then holds a terminated string.
int platform_reg_open(RegistryHive hive, const char* key_path, PlatformKey** key);
int platform_reg_query(PlatformKey* key, const char* value_name, char* buffer, size_t capacity);
void platform_reg_close(PlatformKey* key);

// The process environment (the one child processes and the system see).
// Returns 0 when `name` is undefined, else the size of its value including the
// terminator; the value is copied into `buffer` only when that size fits.
size_t platform_get_env(const char* name, char* buffer, size_t capacity);
// A null value removes the variable. 0 on success, -1 on failure.
int platform_set_env(const char* name, const char* value);

// The C runtime's own copy of the environment (what getenv reads).
const char* platform_crt_getenv(const char* name);
// `assignment` is "NAME=value", or "NAME=" to remove. On success the runtime
// may keep the string, so the caller must not free it. 0 / -1.
int platform_crt_putenv(char* assignment);

// Files: true when `path` names an existing entry; tells whether it is a
// directory.
bool platform_find_file(const char* path, bool* is_directory);

// Libraries: a full path, or a plain name resolved by the system's search
// order. Null on failure. Modules are never unloaded.
void* platform_load_library(const char* path_or_name);
void* platform_find_symbol(void* module, const char* name);

// The error box (Windows) or its text on standard error (POSIX).
void platform_show_error_box(const char* text, const char* caption);

// Console trace output.
void platform_print(const char* text);

// The command line as the runtime parsed it. POSIX has no such global, so its
// `main` hands the vector over first; on Windows that call changes nothing.
void platform_keep_command_line(int argc, char** argv);
void platform_command_line(int* argc, char*** argv);

// Separators: the one inside the launcher's own relative file names, and the
// one between the entries of a module search path.
char platform_path_sep();
char platform_path_list_sep();

#endif
