/*
 * Implements every platform function the launcher calls on top of the one global FakePlatform,
 * fake. Tests arrange state in its maps and then read back what the launcher did from its call
 * logs. Registry, environment, file, loader, error-box and console calls each append to a log and
 * answer from a map. Allocation goes through malloc, tracks live blocks and can fail at a chosen
 * index or at the n-th request of one size. reset_fake must run between tests: it frees every
 * block still live and puts the launcher's globals verbose and python_path_cache back to their
 * start values.
 */
#include "launcher_fake_platform.h"

#include <stdlib.h>
#include <string.h>

#include "launcher.h"
#include "platform.h"

FakePlatform fake;

// An open registry key holds the hive index, used only for logging, and a pointer into the fake
// registry map. The pointer is valid only until fake is reset or that hive's map changes.
struct PlatformKey {
    int hive;
    const std::map<std::string, std::string>* values;
};

// Index 0 is the current-user hive and every other index is logged as local machine, matching the
// 0/1 mapping in platform_reg_open.
static const char* hive_name(int hive) { return hive == 0 ? "CU" : "LM"; }

void reset_fake() {
    // Every block still tracked as live is freed before the FakePlatform is replaced, because
    // replacing it discards the live set. This also covers strings handed to putenv and the
    // launcher's cached search path.
    for (void* block : fake.live) {
        free(block);
    }
    fake = FakePlatform();
    verbose = 0;
    // Clearing the cache pointer means the launcher builds its search path again instead of
    // handing out the block just freed.
    python_path_cache = nullptr;  // freed with the rest above
}

void* platform_alloc(size_t size) {
    // The index is 0-based. Every request is counted and its size logged, including requests that
    // then fail. This lets a test count the allocations of a full run and then fail each one by
    // index.
    long index = fake.allocations++;
    fake.allocation_sizes.push_back(size);
    if (index == fake.fail_allocation_index) {
        return nullptr;
    }
    // allocations_of_fail_size advances only for requests of fail_allocation_size, because &&
    // stops short for other sizes. With occurrence 2, the first request of that size succeeds and
    // the second returns null; later ones succeed again.
    if (size == fake.fail_allocation_size &&
        ++fake.allocations_of_fail_size == fake.fail_allocation_occurrence) {
        return nullptr;
    }
    void* block = malloc(size);
    fake.live.insert(block);
    return block;
}

// A null block is ignored. Otherwise it leaves the live set, so leak checks see only blocks that
// are still held.
void platform_free(void* block) {
    if (block != nullptr) {
        fake.live.erase(block);
        free(block);
    }
}

// The open attempt is logged even when the key is missing, and a missing key returns -1 without
// creating anything. On success a heap PlatformKey is handed out and counted in open_keys, which
// tests expect back at zero after every run.
int platform_reg_open(RegistryHive hive, const char* key_path, PlatformKey** key) {
    int h = hive == kHiveCurrentUser ? 0 : 1;
    fake.registry_calls.push_back(std::string("open ") + hive_name(h) + " " + key_path);
    auto found = fake.registry[h].find(key_path);
    if (found == fake.registry[h].end()) {
        return -1;
    }
    *key = new PlatformKey{h, &found->second};
    ++fake.open_keys;
    return 0;
}

int platform_reg_query(PlatformKey* key, const char* value_name, char* buffer, size_t capacity) {
    fake.registry_calls.push_back(std::string("query ") + hive_name(key->hive) + " " + value_name +
                                  " " + std::to_string(capacity));
    auto found = key->values->find(value_name);
    // The query fails when the value is absent or when its text plus terminator exceeds capacity.
    // With capacity 2048, a 2047-character value fits and a 2048-character one fails. Logging the
    // capacity lets tests check the buffer size the launcher passes.
    if (found == key->values->end() || found->second.size() + 1 > capacity) {
        return -1;
    }
    memcpy(buffer, found->second.c_str(), found->second.size() + 1);
    return 0;
}

// Undoes platform_reg_open: the close is logged, the open-key count drops and the heap key is
// deleted, so the pointer must not be used afterwards.
void platform_reg_close(PlatformKey* key) {
    fake.registry_calls.push_back(std::string("close ") + hive_name(key->hive));
    --fake.open_keys;
    delete key;
}

// Returns 0 for an undefined name. Otherwise it returns the size needed including the terminator,
// so an empty value returns 1 and can be told apart from undefined. The copy happens only when
// that size fits, so a caller can retry with a larger buffer.
size_t platform_get_env(const char* name, char* buffer, size_t capacity) {
    auto found = fake.win_env.find(name);
    if (found == fake.win_env.end()) {
        return 0;
    }
    size_t size = found->second.size() + 1;
    if (size <= capacity) {
        memcpy(buffer, found->second.c_str(), size);
    }
    return size;
}

int platform_set_env(const char* name, const char* value) {
    // A set is logged as "NAME=value" and a removal (null value) as the bare name. Logging comes
    // before the failure check, so failed attempts also appear.
    fake.set_env_calls.push_back(value ? std::string(name) + "=" + value : std::string(name));
    if (fake.fail_set_env.count(name)) {
        return -1;
    }
    if (value) {
        fake.win_env[name] = value;
    } else {
        fake.win_env.erase(name);
    }
    return 0;
}

// Returns a pointer into the map's own string, which stays valid only until that entry is changed
// or erased.
const char* platform_crt_getenv(const char* name) {
    auto found = fake.crt_env.find(name);
    return found == fake.crt_env.end() ? nullptr : found->second.c_str();
}

// The text up to the first '=' is the name. Input without '=' fails. An empty value after '='
// removes the variable, which is why "V=" acts as a removal.
int platform_crt_putenv(char* assignment) {
    std::string text = assignment;
    fake.putenv_calls.push_back(text);
    size_t equals = text.find('=');
    std::string name = text.substr(0, equals);
    if (equals == std::string::npos || fake.fail_putenv.count(name)) {
        return -1;
    }
    std::string value = text.substr(equals + 1);
    if (value.empty()) {
        fake.crt_env.erase(name);
    } else {
        fake.crt_env[name] = value;
    }
    // The assignment pointer is recorded because putenv may keep the string as part of the
    // environment. The leak check accepts blocks in this set.
    fake.kept_by_runtime.insert(assignment);
    return 0;
}

// is_directory is written only when the path is known; on false it is left untouched.
bool platform_find_file(const char* path, bool* is_directory) {
    auto found = fake.files.find(path);
    if (found == fake.files.end()) {
        return false;
    }
    *is_directory = found->second;
    return true;
}

// Every load attempt is logged, found or not. A found library is returned as a pointer to its
// FakeModule in the map, and platform_find_symbol casts it back.
void* platform_load_library(const char* path_or_name) {
    fake.load_calls.push_back(path_or_name);
    auto found = fake.libraries.find(path_or_name);
    return found == fake.libraries.end() ? nullptr : &found->second;
}

void* platform_find_symbol(void* module, const char* name) {
    const FakeModule* fake_module = static_cast<const FakeModule*>(module);
    auto found = fake_module->symbols.find(name);
    return found == fake_module->symbols.end() ? nullptr : found->second;
}

void platform_show_error_box(const char* text, const char* caption) {
    fake.boxes.push_back(text);
    fake.box_captions.push_back(caption);
}

void platform_print(const char* text) { fake.printed += text; }

void platform_keep_command_line(int, char**) {}

// The pointers point into the strings of fake.command_line, so they stay valid only while that
// vector is unchanged. The pointer vector has no terminating null entry.
void platform_command_line(int* argc, char*** argv) {
    fake.command_line_pointers.clear();
    for (std::string& argument : fake.command_line) {
        fake.command_line_pointers.push_back(&argument[0]);
    }
    *argc = static_cast<int>(fake.command_line.size());
    *argv = fake.command_line_pointers.data();
}

// Both separators come from fake, so a test can switch to '/' and ':' for a POSIX-style layout.
char platform_path_sep() { return fake.path_sep; }
char platform_path_list_sep() { return fake.path_list_sep; }

static void fake_py_initialize() { fake.python.calls.push_back("Py_Initialize"); }

static void fake_sys_set_path(char* path) {
    fake.python.calls.push_back(std::string("PySys_SetPath ") + path);
}

// Copies each argument and snapshots the runtime environment at the moment Py_Main is called, so
// tests can see what the interpreter would inherit. It returns the status the test configured.
static int fake_py_main(int argc, char** argv) {
    fake.python.calls.push_back("Py_Main");
    for (int i = 0; i < argc; ++i) {
        fake.python.argv.push_back(argv[i]);
    }
    fake.python.crt_env = fake.crt_env;
    return fake.py_main_result;
}

FakeModule fake_python_module(const std::string& without) {
    FakeModule module;
    module.symbols["Py_Initialize"] = reinterpret_cast<void*>(&fake_py_initialize);
    module.symbols["PySys_SetPath"] = reinterpret_cast<void*>(&fake_sys_set_path);
    module.symbols["Py_Main"] = reinterpret_cast<void*>(&fake_py_main);
    // All three entry points are filled in first. A name that is not among them erases nothing and
    // leaves the module complete.
    module.symbols.erase(without);
    return module;
}

// Registers a complete installation. The registry value goes under hive 0 (current user), and the
// start script is marked as a plain file. One empty module is added per entry of gtk_dll_names up
// to its null terminator, plus the recording Python runtime. The command line holds only the
// executable.
void install(const std::string& registry_value, const std::string& prefix) {
    fake.registry[0][kInstallKeyPath][kInstallValueName] = registry_value;
    fake.files[prefix + "bin\\travik.py"] = false;
    for (const char* const* name = gtk_dll_names; *name != nullptr; ++name) {
        fake.libraries[prefix + "bin\\dlls\\" + *name] = FakeModule();
    }
    fake.libraries[prefix + "bin\\Python15.dll"] = fake_python_module();
    fake.command_line = {"C:\\Tools\\launcher.exe"};
}

std::string box_text(const std::string& reason) {
    return std::string(kStartErrorCaption) + " because " + reason +
           ".  Please report this error to " + kBugReportAddress + ".";
}
