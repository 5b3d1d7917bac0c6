/*
 * Loads the GTK runtime and the Python DLL and starts the interpreter. preload_gtk_dlls loads each
 * listed DLL from home's bin/dlls directory in list order and stops at the first failure.
 * run_python loads the Python DLL (home's bin first, then the system search), resolves three entry
 * points and calls Py_Initialize, PySys_SetPath and Py_Main in that order. Every failure except an
 * over-long DLL name is shown through show_start_error before null or -1 is returned.
 */
#include <string.h>

#include "launcher.h"
#include "platform.h"

const char* const gtk_dll_names[] = {
    "iconv-1.3.dll", "glib-1.3.dll", "gmodule-1.3.dll", "gnu-intl.dll",
    "gdk-1.3.dll",   "gtk-1.3.dll",  nullptr,
};

static const char kPythonDllName[] = "Python15.dll";

typedef void (*PyInitializeFunction)();
typedef void (*PySysSetPathFunction)(char*);
typedef int (*PyMainFunction)(int, char**);

int preload_gtk_dlls(const char* home) {
    for (const char* const* name = gtk_dll_names; *name != nullptr; ++name) {
        if (preload_dll(home, *name) == nullptr) {
            return -1;
        }
    }
    return 0;
}

void* preload_dll(const char* home, const char* name) {
    size_t name_length = strlen(name);
    // Rejecting longer names up front keeps the copy below inside the fixed relative buffer.
    if (name_length > kMaxDllNameLength) {
        return nullptr;
    }
    // Room for the prefix as well as the longest accepted name.
    char relative[sizeof(NativeName::text) + kMaxDllNameLength + 1];
    NativeName prefix = native_name("bin\\dlls\\");
    size_t prefix_length = strlen(prefix.text);
    memcpy(relative, prefix.text, prefix_length);
    // name_length + 1 brings the terminator along.
    memcpy(relative + prefix_length, name, name_length + 1);

    char* path = join_path(home, relative);
    // A failed join is treated like a failed load and reported with the same message.
    void* module = path != nullptr ? platform_load_library(path) : nullptr;
    platform_free(path);
    if (module == nullptr) {
        char* reason =
            format_strings(native_name("cannot find %s in %s\\bin\\dlls").text, name, home);
        show_start_error(kStartErrorCaption, reason);
        platform_free(reason);
    }
    return module;
}

void* load_python_dll(const char* home) {
    NativeName relative = native_name("bin\\Python15.dll");
    char* path = join_path(home, relative.text);
    if (path == nullptr) {
        show_start_error(kStartErrorCaption, "cannot build dll full path in Python DLL");
        return nullptr;
    }
    void* module = platform_load_library(path);
    if (module == nullptr) {
        // Fallback: the bare name, resolved by the system's search order.
        module = platform_load_library(kPythonDllName);
    }
    if (module == nullptr) {
        char* reason =
            format_strings(native_name("cannot find %s in either %s\\bin or in the PATH").text,
                           kPythonDllName, home);
        show_start_error(kStartErrorCaption, reason);
        platform_free(reason);
    }
    platform_free(path);
    return module;
}

int run_python(const char* home, int argc, char** argv) {
    void* module = load_python_dll(home);
    if (module == nullptr) {
        return -1;
    }
    // The three tables share one index; the first missing symbol stops the loop with its own
    // message.
    void* entries[3] = {};
    static const char* const kEntryNames[3] = {"Py_Main", "Py_Initialize", "PySys_SetPath"};
    static const char* const kMissingReasons[3] = {
        "cannot find Py_Main in Python15.dll",
        "cannot find Py_Initialize in Python15.dll",
        "cannot find PySys_SetPath in Python15.dll",
    };
    for (int i = 0; i < 3; ++i) {
        entries[i] = platform_find_symbol(module, kEntryNames[i]);
        if (entries[i] == nullptr) {
            show_start_error(kStartErrorCaption, kMissingReasons[i]);
            return -1;
        }
    }
    // The returned path is not owned here and is not freed.
    const char* python_path = get_python_path(home);
    if (python_path == nullptr) {
        show_start_error(kStartErrorCaption, "cannot allocate memory for PYTHONPATH copy");
        return -1;
    }
    PyMainFunction py_main = reinterpret_cast<PyMainFunction>(entries[0]);
    PyInitializeFunction py_initialize = reinterpret_cast<PyInitializeFunction>(entries[1]);
    PySysSetPathFunction sys_set_path = reinterpret_cast<PySysSetPathFunction>(entries[2]);

    // The path is set on the initialised interpreter before Py_Main starts the script; Py_Main's
    // result becomes the launcher's.
    py_initialize();
    // The interpreter keeps its own copy; the cast only meets its old signature.
    sys_set_path(const_cast<char*>(python_path));
    return py_main(argc, argv);
}
