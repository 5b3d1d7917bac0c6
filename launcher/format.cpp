/*
 * Turns fixed backslash-written names into platform form and builds strings in which only "%s" is
 * replaced. format_strings_v measures the result in one pass over a va_copy of the arguments,
 * allocates once, then fills the buffer in a second pass over the originals. Both passes must
 * consume arguments the same way, or the buffer size is wrong. trace reuses it and prints only
 * when verbose is set.
 */
#include <stdarg.h>
#include <string.h>

#include "launcher.h"
#include "platform.h"

// Copies at most 95 characters, so longer input is silently cut; on POSIX "bin\\dlls\\" becomes
// "bin/dlls/".
NativeName native_name(const char* fixed, bool path_list) {
    NativeName name;
    size_t i = 0;
    // The fixed names are short literals; the bound only guards against a typo.
    for (; fixed[i] != '\0' && i + 1 < sizeof(name.text); ++i) {
        char c = fixed[i];
        if (c == '\\') {
            c = platform_path_sep();
        } else if (path_list && c == ';') {
            c = platform_path_list_sep();
        }
        name.text[i] = c;
    }
    name.text[i] = '\0';
    return name;
}

static const char* shown(const char* value) { return value ? value : "(null)"; }

static char* format_strings_v(const char* format, va_list args) {
    va_list counting;
    // Example: "a%sb" with "xy" counts 1 + 2 + 1 = 4 and allocates 5; a "%" not followed by "s",
    // or at the very end, counts as one plain character.
    va_copy(counting, args);
    size_t length = 0;
    for (const char* p = format; *p != '\0'; ++p) {
        if (p[0] == '%' && p[1] == 's') {
            length += strlen(shown(va_arg(counting, const char*)));
            ++p;
        } else {
            ++length;
        }
    }
    va_end(counting);

    char* text = static_cast<char*>(platform_alloc(length + 1));
    if (text == nullptr) {
        return nullptr;
    }
    char* out = text;
    for (const char* p = format; *p != '\0'; ++p) {
        if (p[0] == '%' && p[1] == 's') {
            const char* value = shown(va_arg(args, const char*));
            size_t n = strlen(value);
            memcpy(out, value, n);
            out += n;
            ++p;
        } else {
            *out++ = *p;
        }
    }
    *out = '\0';
    return text;
}

char* format_strings(const char* format, ...) {
    va_list args;
    va_start(args, format);
    char* text = format_strings_v(format, args);
    va_end(args);
    return text;
}

void trace(const char* format, ...) {
    if (!verbose) {
        return;
    }
    va_list args;
    va_start(args, format);
    char* line = format_strings_v(format, args);
    va_end(args);
    // A trace line that cannot be built is dropped; it never fails the start.
    if (line != nullptr) {
        platform_print(line);
        platform_free(line);
    }
}
