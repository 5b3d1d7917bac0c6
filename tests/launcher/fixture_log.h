// Fixtures append what they see to the file named by LAUNCHER_FIXTURE_LOG.
#ifndef QUORREL_TESTS_FIXTURE_LOG_H
#define QUORREL_TESTS_FIXTURE_LOG_H

#include <stdio.h>
#include <stdlib.h>

inline void fixture_log(const char* first, const char* second = "", const char* third = "",
                        const char* fourth = "") {
    const char* log_name = getenv("LAUNCHER_FIXTURE_LOG");
    if (log_name == nullptr) {
        return;
    }
    FILE* log = fopen(log_name, "a");
    if (log != nullptr) {
        fprintf(log, "%s%s%s%s\n", first, second, third, fourth);
        fclose(log);
    }
}

#endif
