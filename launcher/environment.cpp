/*
 * Sets the environment variables an embedded Python runtime reads, in both the process environment
 * and the C runtime's own copy. get_env_copy hands back a heap copy of one variable; set_env_var
 * writes a value, or removes the variable when the value is null, in both places and traces the
 * result when verbose is set. init_python_env builds PYTHONHOME and PYTHONPATH under the given
 * home and applies a fixed list of settings. The path string is built once and cached.
 */
#include <string.h>

#include "launcher.h"
#include "platform.h"

// Filled by the first get_python_path call and kept for the rest of the process.
char* python_path_cache = nullptr;

// The caller frees *out; when the size query returns 0, *out stays null and the call still
// succeeds.
int get_env_copy(const char* name, char** out) {
    *out = nullptr;
    size_t size = platform_get_env(name, nullptr, 0);
    if (size == 0) {
        return 0;
    }
    char* value = static_cast<char*>(platform_alloc(size));
    if (value == nullptr) {
        return -1;
    }
    // A second read larger than the allocated size means the value grew between the two calls.
    if (platform_get_env(name, value, size) > size) {
        value[0] = '\0';  // cannot happen single-threaded; never read past the copy
    }
    *out = value;
    return 0;
}

static void trace_read_back(const char* name) {
    char value[kTraceReadBackCapacity];
    size_t size = platform_get_env(name, value, sizeof(value));
    if (size == 0) {
        trace("Success: %s = (null)\n", name);
    } else if (size > sizeof(value)) {
        trace("Success: %s = (too long to show)\n", name);
    } else {
        trace("Success: %s = %s\n", name, value);
    }
}

int set_env_var(const char* name, const char* value) {
    trace("Setting env %s to %s\n", name, value);

    // A null value on a variable that is not set skips the call, so removing an absent variable is
    // not a failure.
    if (value != nullptr || platform_get_env(name, nullptr, 0) != 0) {
        if (platform_set_env(name, value) != 0) {
            trace("SetEnvironmentVariable() failed in setting env %s\n", name);
            return -1;
        }
    }

    if (value != nullptr || platform_crt_getenv(name) != nullptr) {
        size_t name_length = strlen(name);
        size_t value_length = value != nullptr ? strlen(value) : 0;
        // The two extra bytes hold '=' and the terminator: name "A" with value "bc" takes 5 bytes,
        // "A=bc".
        char* assignment = static_cast<char*>(platform_alloc(name_length + value_length + 2));
        if (assignment == nullptr) {
            return -1;
        }
        memcpy(assignment, name, name_length);
        assignment[name_length] = '=';
        if (value_length != 0) {
            memcpy(assignment + name_length + 1, value, value_length);
        }
        assignment[name_length + 1 + value_length] = '\0';
        if (platform_crt_putenv(assignment) != 0) {
            platform_free(assignment);
            trace("putenv() failed in setting env %s\n", name);
            return -1;
        }
        // The runtime keeps the string it was given.
    }

    if (verbose) {
        trace_read_back(name);
    }
    return 0;
}

const char* get_python_path(const char* home) {
    if (python_path_cache == nullptr) {
        NativeName format = native_name(
            "%s\\bin\\PyCore\\DLLs;%s\\bin\\PyCore\\lib;%s\\bin\\PyCore\\lib\\plat-win", true);
        python_path_cache = format_strings(format.text, home, home, home);
    }
    return python_path_cache;
}

int init_python_env(const char* home) {
    char* python_home = format_strings(native_name("%s\\bin\\PyCore").text, home);
    if (python_home == nullptr) {
        return -1;
    }
    const char* python_path = get_python_path(home);
    if (python_path == nullptr) {
        platform_free(python_home);
        return -1;
    }
    const struct {
        const char* name;
        const char* value;
    } settings[] = {
        {"PYTHONHOME", python_home}, {"PYTHONOPTIMIZE", "1"},    {"PYTHONVERBOSE", nullptr},
        {"PYTHONDEBUG", nullptr},    {"PYTHONINSPECT", nullptr}, {"PYTHONUNBUFFERED", nullptr},
        {"PYTHONPATH", python_path},
    };
    int result = 0;
    // The first failure stops the loop, and settings applied before it stay in place.
    for (const auto& setting : settings) {
        if (set_env_var(setting.name, setting.value) != 0) {
            result = -1;
            break;
        }
    }
    platform_free(python_home);
    return result;
}
