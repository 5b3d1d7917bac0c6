/*
 * Builds "caption because reason.  Please report this error to …" by summing the parts' lengths,
 * allocating once and copying them in order, then shows it through the platform error box.
 */
#include <string.h>

#include "launcher.h"
#include "platform.h"

const char kStartErrorCaption[] = "Travik IDE Dure could not start";
// Deliberately unroutable: reports must not reach anybody by accident.
const char kBugReportAddress[] = "launcher-bugs@example.invalid";

void show_start_error(const char* caption, const char* reason) {
    static const char kBecause[] = " because ";
    static const char kPleaseReport[] = ".  Please report this error to ";
    static const char kEnd[] = ".";

    char* text = nullptr;
    if (reason != nullptr) {
        const char* parts[] = {caption, kBecause, reason, kPleaseReport, kBugReportAddress, kEnd};
        size_t length = 0;
        for (const char* part : parts) {
            length += strlen(part);
        }
        text = static_cast<char*>(platform_alloc(length + 1));
        if (text != nullptr) {
            char* out = text;
            for (const char* part : parts) {
                size_t n = strlen(part);
                memcpy(out, part, n);
                out += n;
            }
            *out = '\0';
        }
    }
    // With a null reason or a failed allocation the caption alone is shown, so an error is still
    // reported.
    platform_show_error_box(text != nullptr ? text : caption, caption);
    platform_free(text);
}
