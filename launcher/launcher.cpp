#include <string.h>

#include "launcher.h"
#include "platform.h"

int verbose = 0;

static char kUseTravikhome[] = "--use-travikhome";
static char kSquelchOutput[] = "--squelch-output";
static char kNoProgramName[] = "";

// The start script, bin first, then src. Null (with or without a box) when
// neither is there or memory runs out.
static char* find_start_script(const char* home) {
    static const char* const kChoices[] = {"bin\\travik.py", "src\\travik.py"};
    for (const char* choice : kChoices) {
        NativeName relative = native_name(choice);
        if (file_exists_under(home, relative.text)) {
            return join_path(home, relative.text);  // a failed join ends silently
        }
    }
    show_start_error(kStartErrorCaption, "the travik.py file is missing");
    return nullptr;
}

// Records an inherited variable under its TRAVIK_ORIG_ name.
static int keep_original(const char* name, const char* orig_name, const char* oom_reason,
                         const char* set_reason, const char* trace_format) {
    char* inherited = nullptr;
    if (get_env_copy(name, &inherited) != 0) {
        show_start_error(kStartErrorCaption, oom_reason);
        return -1;
    }
    // The copy is left to process exit, like the runtime's own environment strings.
    if (set_env_var(orig_name, inherited != nullptr ? inherited : "__undefined__") != 0) {
        show_start_error(kStartErrorCaption, set_reason);
        return -1;
    }
    trace(trace_format, inherited);
    return 0;
}

// The interpreter's command line: argument 0, the script, the launcher's own
// options, then the launcher's remaining arguments. No terminating null.
static char** build_python_argv(int argc, char** argv, char* script, char* home, int* count) {
    // A process may be started without even argument 0; it still gets one.
    char* program = argc > 0 ? argv[0] : kNoProgramName;
    int own = argc > 0 ? argc : 1;
    int options = verbose ? 3 : 4;
    char** vector = static_cast<char**>(platform_alloc(sizeof(char*) * (own + options)));
    if (vector == nullptr) {
        return nullptr;
    }
    int i = 0;
    vector[i++] = program;
    vector[i++] = script;
    vector[i++] = kUseTravikhome;
    vector[i++] = home;
    if (!verbose) {
        vector[i++] = kSquelchOutput;
    }
    for (int j = 1; j < argc; ++j) {
        vector[i++] = argv[j];
    }
    *count = i;
    return vector;
}

int run_launcher() {
    char* home = read_install_value(kInstallKeyPath, kInstallValueName);
    if (home == nullptr) {
        char* reason =
            format_strings("the %s\\TRAVIKHOME registry key could not be found", kInstallKeyPath);
        show_start_error(kStartErrorCaption, reason);
        platform_free(reason);
        return -1;
    }
    size_t home_length = strlen(home);
    if (home_length > 0 && home[home_length - 1] == '\\') {
        home[home_length - 1] = '\0';
    }
    trace("TRAVIKHOME IS %s\n", home);

    int result = -1;
    char* script = nullptr;
    char** vector = nullptr;
    int argc = 0;
    char** argv = nullptr;
    int count = 0;

    script = find_start_script(home);
    if (script == nullptr) {
        goto done;
    }
    if (keep_original("PYTHONPATH", "TRAVIK_ORIG_PYTHONPATH",
                      "out of memory: could not get PYTHONPATH", "failed to set ORIG_PYTHONPATH",
                      "Original PYTHONPATH=%s\n") != 0 ||
        keep_original("PYTHONHOME", "TRAVIK_ORIG_PYTHONHOME",
                      "out of memory: could not get PYTHONHOME", "failed to set ORIG_PYTHONHOME",
                      "Original PYTHONHOME=%s\n") != 0) {
        goto done;
    }
    if (init_python_env(home) != 0) {
        show_start_error(kStartErrorCaption, "environment could not be initialized");
        goto done;
    }
    if (preload_gtk_dlls(home) != 0) {
        goto done;  // the failing load has reported itself
    }
    platform_command_line(&argc, &argv);
    vector = build_python_argv(argc, argv, script, home, &count);
    if (vector == nullptr) {
        goto done;
    }
    result = run_python(home, count, vector);

done:
    platform_free(vector);
    platform_free(script);
    platform_free(home);
    return result;
}
