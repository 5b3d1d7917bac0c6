/*
 * Reads the install value from the current-user hive, then the local-machine hive. The first hive
 * whose key opens and whose value fits in kInstallValueCapacity bytes wins, and its value is
 * returned as a heap copy.
 */
#include <string.h>

#include "launcher.h"
#include "platform.h"

const char kInstallKeyPath[] = "SOFTWARE\\SOLVANE\\DIRORIVIDOZUD\\1.1\\INSTALL";
const char kInstallValueName[] = "TRAVIKHOME";

static char* copy_string(const char* text) {
    size_t size = strlen(text) + 1;
    char* copy = static_cast<char*>(platform_alloc(size));
    if (copy != nullptr) {
        memcpy(copy, text, size);
    }
    return copy;
}

char* read_install_value(const char* key_path, const char* value_name) {
    static const RegistryHive kHives[] = {kHiveCurrentUser, kHiveLocalMachine};
    for (RegistryHive hive : kHives) {
        PlatformKey* key = nullptr;
        if (platform_reg_open(hive, key_path, &key) != 0) {
            continue;
        }
        char value[kInstallValueCapacity];
        int queried = platform_reg_query(key, value_name, value, sizeof(value));
        // Closed before the result is checked, so neither path leaks the key.
        platform_reg_close(key);
        if (queried == 0) {
            return copy_string(value);
        }
    }
    return nullptr;
}
