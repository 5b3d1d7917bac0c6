// Windows: the registry, the two environments (Win32 and the C runtime's),
// LoadLibrary and the message box.
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>

#include "platform.h"

void* platform_alloc(size_t size) { return malloc(size); }
void platform_free(void* block) { free(block); }

int platform_reg_open(RegistryHive hive, const char* key_path, PlatformKey** key) {
    HKEY root = hive == kHiveCurrentUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
    HKEY opened = nullptr;
    if (RegOpenKeyExA(root, key_path, 0, KEY_QUERY_VALUE, &opened) != ERROR_SUCCESS) {
        return -1;
    }
    *key = reinterpret_cast<PlatformKey*>(opened);
    return 0;
}

int platform_reg_query(PlatformKey* key, const char* value_name, char* buffer, size_t capacity) {
    DWORD size = static_cast<DWORD>(capacity);
    DWORD type = 0;
    if (RegQueryValueExA(reinterpret_cast<HKEY>(key), value_name, nullptr, &type,
                         reinterpret_cast<BYTE*>(buffer), &size) != ERROR_SUCCESS) {
        return -1;  // ERROR_MORE_DATA included: the value does not fit
    }
    // Stored data need not end in a terminator; one that fills the whole buffer
    // without it does not fit.
    if (size == 0 || buffer[size - 1] != '\0') {
        if (size >= capacity) {
            return -1;
        }
        buffer[size] = '\0';
    }
    return 0;
}

void platform_reg_close(PlatformKey* key) { RegCloseKey(reinterpret_cast<HKEY>(key)); }

size_t platform_get_env(const char* name, char* buffer, size_t capacity) {
    SetLastError(ERROR_SUCCESS);
    DWORD result = GetEnvironmentVariableA(name, buffer, static_cast<DWORD>(capacity));
    if (result == 0) {
        // 0 is also what a defined but empty variable gives when it fits.
        if (GetLastError() == ERROR_ENVVAR_NOT_FOUND || capacity == 0) {
            return 0;
        }
        return 1;
    }
    // When it fits the count excludes the terminator; when not, it includes it.
    return result < capacity ? result + 1 : result;
}

int platform_set_env(const char* name, const char* value) {
    return SetEnvironmentVariableA(name, value) ? 0 : -1;
}

const char* platform_crt_getenv(const char* name) { return getenv(name); }

int platform_crt_putenv(char* assignment) { return _putenv(assignment) == 0 ? 0 : -1; }

bool platform_find_file(const char* path, bool* is_directory) {
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA(path, &found);
    if (search == INVALID_HANDLE_VALUE) {
        return false;
    }
    *is_directory = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    FindClose(search);
    return true;
}

void* platform_load_library(const char* path_or_name) {
    return reinterpret_cast<void*>(LoadLibraryA(path_or_name));
}

void* platform_find_symbol(void* module, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name));
}

void platform_show_error_box(const char* text, const char* caption) {
    MessageBoxA(nullptr, text, caption, MB_OK | MB_ICONERROR);
}

void platform_print(const char* text) { fputs(text, stdout); }

// The runtime has parsed the command line for both entries already.
void platform_keep_command_line(int, char**) {}

void platform_command_line(int* argc, char*** argv) {
    *argc = __argc;
    *argv = __argv;
}

char platform_path_sep() { return '\\'; }
char platform_path_list_sep() { return ';'; }
