// POSIX: the registry's two hives are two small files, the one environment
// stands for both of the Windows ones, dlopen loads the libraries and the error
// box is a line on standard error.
#include <ctype.h>
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "platform.h"

#ifndef LAUNCHER_MACHINE_CONFIG_DIR
#define LAUNCHER_MACHINE_CONFIG_DIR "/etc"
#endif

void* platform_alloc(size_t size) { return malloc(size); }
void platform_free(void* block) { free(block); }

// Where a hive's key lives: $XDG_CONFIG_HOME (or ~/.config) for the user,
// the machine directory for everyone; the key path without its "SOFTWARE\"
// head, in lower case, as a relative file name.
static char* key_file_name(RegistryHive hive, const char* key_path) {
    const char* root = nullptr;
    const char* tail = "";
    if (hive == kHiveLocalMachine) {
        root = LAUNCHER_MACHINE_CONFIG_DIR;
    } else {
        root = getenv("XDG_CONFIG_HOME");
        if (root == nullptr || root[0] != '/') {
            root = getenv("HOME");
            tail = "/.config";
            if (root == nullptr || root[0] == '\0') {
                return nullptr;
            }
        }
    }
    static const char kSoftware[] = "SOFTWARE\\";
    if (strncmp(key_path, kSoftware, sizeof(kSoftware) - 1) == 0) {
        key_path += sizeof(kSoftware) - 1;
    }
    size_t root_length = strlen(root);
    size_t tail_length = strlen(tail);
    size_t key_length = strlen(key_path);
    char* name = static_cast<char*>(malloc(root_length + tail_length + 1 + key_length + 1));
    if (name == nullptr) {
        return nullptr;
    }
    memcpy(name, root, root_length);
    memcpy(name + root_length, tail, tail_length);
    char* out = name + root_length + tail_length;
    *out++ = '/';
    for (const char* p = key_path; *p != '\0'; ++p) {
        *out++ = *p == '\\' ? '/' : static_cast<char>(tolower(static_cast<unsigned char>(*p)));
    }
    *out = '\0';
    return name;
}

int platform_reg_open(RegistryHive hive, const char* key_path, PlatformKey** key) {
    char* file_name = key_file_name(hive, key_path);
    if (file_name == nullptr) {
        return -1;
    }
    FILE* file = fopen(file_name, "r");
    free(file_name);
    if (file == nullptr) {
        return -1;
    }
    *key = reinterpret_cast<PlatformKey*>(file);
    return 0;
}

// The file holds lines of NAME=value; the first line for the name counts.
int platform_reg_query(PlatformKey* key, const char* value_name, char* buffer, size_t capacity) {
    FILE* file = reinterpret_cast<FILE*>(key);
    rewind(file);
    size_t name_length = strlen(value_name);
    char* line = nullptr;
    size_t line_capacity = 0;
    ssize_t line_length;
    int result = -1;
    while ((line_length = getline(&line, &line_capacity, file)) >= 0) {
        if (strncmp(line, value_name, name_length) != 0 || line[name_length] != '=') {
            continue;
        }
        char* value = line + name_length + 1;
        size_t value_length = strlen(value);
        if (value_length > 0 && value[value_length - 1] == '\n') {
            value[--value_length] = '\0';
        }
        if (value_length > 0 && value[value_length - 1] == '\r') {
            value[--value_length] = '\0';
        }
        if (value_length < capacity) {
            memcpy(buffer, value, value_length + 1);
            result = 0;
        }
        break;
    }
    free(line);
    return result;
}

void platform_reg_close(PlatformKey* key) { fclose(reinterpret_cast<FILE*>(key)); }

size_t platform_get_env(const char* name, char* buffer, size_t capacity) {
    const char* value = getenv(name);
    if (value == nullptr) {
        return 0;
    }
    size_t size = strlen(value) + 1;
    if (size <= capacity) {
        memcpy(buffer, value, size);
    }
    return size;
}

int platform_set_env(const char* name, const char* value) {
    int result = value != nullptr ? setenv(name, value, 1) : unsetenv(name);
    return result == 0 ? 0 : -1;
}

const char* platform_crt_getenv(const char* name) { return getenv(name); }

// There is one environment here; "NAME=" removes, as the Windows runtime does.
int platform_crt_putenv(char* assignment) {
    char* equals = strchr(assignment, '=');
    if (equals == nullptr || equals == assignment) {
        return -1;
    }
    if (equals[1] != '\0') {
        return putenv(assignment) == 0 ? 0 : -1;
    }
    *equals = '\0';
    int result = unsetenv(assignment);
    *equals = '=';
    return result == 0 ? 0 : -1;
}

bool platform_find_file(const char* path, bool* is_directory) {
    struct stat status;
    if (stat(path, &status) != 0) {
        return false;
    }
    *is_directory = S_ISDIR(status.st_mode);
    return true;
}

void* platform_load_library(const char* path_or_name) {
    // Global, so that the interpreter's own extension modules find its symbols.
    return dlopen(path_or_name, RTLD_NOW | RTLD_GLOBAL);
}

void* platform_find_symbol(void* module, const char* name) { return dlsym(module, name); }

void platform_show_error_box(const char* text, const char*) {
    fputs(text, stderr);
    fputc('\n', stderr);
}

void platform_print(const char* text) { fputs(text, stdout); }

static int command_line_count = 0;
static char** command_line_vector = nullptr;

void platform_keep_command_line(int argc, char** argv) {
    command_line_count = argc;
    command_line_vector = argv;
}

void platform_command_line(int* argc, char*** argv) {
    *argc = command_line_count;
    *argv = command_line_vector;
}

char platform_path_sep() { return '/'; }
char platform_path_list_sep() { return ':'; }
