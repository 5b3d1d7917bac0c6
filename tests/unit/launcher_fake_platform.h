// An in-memory stand-in for the launcher's platform: registry, the two
// environments, a file set, a loader with a recording Python runtime, the
// error box, console output and an allocator that fails on request.
#ifndef QUORREL_TESTS_LAUNCHER_FAKE_PLATFORM_H
#define QUORREL_TESTS_LAUNCHER_FAKE_PLATFORM_H

#include <map>
#include <set>
#include <string>
#include <vector>

struct FakeModule {
    std::map<std::string, void*> symbols;
};

struct PythonRecord {
    std::vector<std::string> calls;  // "Py_Initialize", "PySys_SetPath <path>", "Py_Main"
    std::vector<std::string> argv;   // what Py_Main received
    std::map<std::string, std::string> crt_env;  // the runtime environment Py_Main saw
};

struct FakePlatform {
    // hive (0: current user, 1: local machine) -> key path -> value name -> data
    std::map<std::string, std::map<std::string, std::string>> registry[2];
    std::vector<std::string> registry_calls;  // "open CU <key>", "query LM <name> <capacity>", ...
    int open_keys = 0;

    std::map<std::string, std::string> win_env;
    std::map<std::string, std::string> crt_env;
    std::set<std::string> fail_set_env;      // names whose Win32-side change fails
    std::set<std::string> fail_putenv;       // names whose runtime-side change fails
    std::vector<std::string> set_env_calls;  // "NAME=value" or "NAME" (removal)
    std::vector<std::string> putenv_calls;

    std::map<std::string, bool> files;  // path -> is a directory

    std::map<std::string, FakeModule> libraries;  // loadable path or plain name
    std::vector<std::string> load_calls;

    std::vector<std::string> boxes;  // texts
    std::vector<std::string> box_captions;
    std::string printed;

    std::vector<std::string> command_line;
    std::vector<char*> command_line_pointers;

    char path_sep = '\\';
    char path_list_sep = ';';

    // Allocation failures: the n-th allocation (0-based) overall, or the n-th
    // (1-based) allocation of one size.
    long fail_allocation_index = -1;
    size_t fail_allocation_size = 0;
    int fail_allocation_occurrence = 1;
    long allocations = 0;
    std::vector<size_t> allocation_sizes;
    int allocations_of_fail_size = 0;
    std::set<void*> live;
    std::set<void*> kept_by_runtime;  // strings handed to putenv

    PythonRecord python;
    int py_main_result = 0;
};

extern FakePlatform fake;

// Frees what the previous test left and starts from an empty platform, with
// the launcher's own process-wide state back at its start values.
void reset_fake();

// A module exposing the recording Py_Initialize, PySys_SetPath and Py_Main,
// minus the entry named in `without`.
FakeModule fake_python_module(const std::string& without = "");

// A complete installation: the registry value under the current user, and
// under `prefix` (the home directory as joins extend it) the start script in
// bin, the six GTK DLLs and the Python runtime.
void install(const std::string& registry_value, const std::string& prefix);

// The box text the launcher shows for `reason`.
std::string box_text(const std::string& reason);

#endif
