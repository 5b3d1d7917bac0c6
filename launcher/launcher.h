// The launcher: finds the IDE's installation, prepares the environment for its
// private Python runtime and hands the start script to the interpreter.
// Results are 0 / -1 unless stated; returned strings come from platform_alloc
// and belong to the caller unless stated.
#ifndef QUORREL_LAUNCHER_LAUNCHER_H
#define QUORREL_LAUNCHER_LAUNCHER_H

#include <stddef.h>

// 1 in launcher_console: trace lines go to standard output.
extern int verbose;

// Built by the first successful get_python_path; lives as long as the process.
extern char* python_path_cache;

// The GTK runtime DLLs preloaded before the interpreter, ended by a null entry.
extern const char* const gtk_dll_names[];

extern const char kStartErrorCaption[];
extern const char kBugReportAddress[];
extern const char kInstallKeyPath[];
extern const char kInstallValueName[];

// Capacities of the fixed buffers.
const size_t kInstallValueCapacity = 2048;
const size_t kTraceReadBackCapacity = 1024;
const size_t kMaxDllNameLength = 3000;

// The start-up sequence: Py_Main's result, or -1 after reporting the failure.
int run_launcher();

void show_start_error(const char* caption, const char* reason);

char* read_install_value(const char* key_path, const char* value_name);

char* join_path(const char* dir, const char* rel);
bool is_path_sep(char c);
bool is_plain_file(const char* path);
bool file_exists_under(const char* dir, const char* rel);

int get_env_copy(const char* name, char** out);
int set_env_var(const char* name, const char* value);
const char* get_python_path(const char* home);  // not owned by the caller
int init_python_env(const char* home);

int preload_gtk_dlls(const char* home);
void* preload_dll(const char* home, const char* name);
void* load_python_dll(const char* home);
int run_python(const char* home, int argc, char** argv);

// Helpers shared by the files above.

// A fixed name written with backslashes, with the platform's separators put
// in (and ';' turned into the search-path separator when `path_list`).
struct NativeName {
    char text[96];
};
NativeName native_name(const char* fixed, bool path_list = false);

// `format` with each "%s" replaced by the next argument (a null one reads
// "(null)"); nothing else is interpreted. Null when memory runs out.
char* format_strings(const char* format, ...);

// Prints one trace line when `verbose` is set.
void trace(const char* format, ...);

#endif
