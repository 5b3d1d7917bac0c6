// The start-up sequence on the fake platform: failures, the interpreter's
// command line, the environment it is given, the registry and the DLLs.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "launcher.h"
#include "launcher_fake_platform.h"
#include "platform.h"

namespace {

const std::string kHome = "C:\\Apps\\Ide";
// kPrefix is what joins put in front of relative names under kHome, because kHome has no trailing
// separator.
const std::string kPrefix = kHome + "\\";
const std::string kScript = kPrefix + "bin\\travik.py";
// These are the three PyCore directories under the home, joined with ';'. The test expects exactly
// this text in PYTHONPATH and as the argument to PySys_SetPath.
const std::string kSearchPath =
    "C:\\Apps\\Ide\\bin\\PyCore\\DLLs;C:\\Apps\\Ide\\bin\\PyCore\\lib;"
    "C:\\Apps\\Ide\\bin\\PyCore\\lib\\plat-win";
const std::string kKey = kInstallKeyPath;

class LauncherSequence : public ::testing::Test {
  protected:
    // Each test begins from a complete installation on which a start succeeds, and then breaks or
    // changes one thing.
    void SetUp() override {
        reset_fake();
        install(kHome, kPrefix);
    }
    void TearDown() override { reset_fake(); }
};

// Any recorded call means at least Py_Initialize was reached.
bool python_ran() { return !fake.python.calls.empty(); }

struct FailureRow {
    const char* name;
    std::function<void()> arrange;
    const char* reason;  // null: the failure shows no box
};

// Each row breaks one step of an otherwise complete start. The run must return -1 and show exactly
// one box with the start-error caption and the row's reason, or no box when reason is null. It
// must never reach the interpreter and must leave no registry key open.
TEST_F(LauncherSequence, EveryFailureShowsItsBoxOnceAndReturnsMinusOne) {
    // These lengths give the PYTHONPATH and PYTHONHOME copies their own request sizes, 902 and
    // 1302 bytes, so a size-based failure aims at those copies.
    const std::string long_path(901, 'p');
    const std::string long_home(1301, 'h');
    const FailureRow rows[] = {
        {"no value in either hive", [] { fake.registry[0].clear(); },
         "the SOFTWARE\\SOLVANE\\DIRORIVIDOZUD\\1.1\\INSTALL\\TRAVIKHOME registry key could not "
         "be found"},
        {"no start script", [] { fake.files.clear(); }, "the travik.py file is missing"},
        {"start script is a directory", [] { fake.files[kScript] = true; },
         "the travik.py file is missing"},
        {"joining the script path runs out of memory",
         [] {
             // The first join of that size is the existence test, the second the path.
             fake.fail_allocation_size = kScript.size() + 1;
             fake.fail_allocation_occurrence = 2;
         },
         nullptr},
        {"copying PYTHONPATH runs out of memory",
         [&] {
             fake.win_env["PYTHONPATH"] = long_path;
             fake.fail_allocation_size = long_path.size() + 1;
         },
         "out of memory: could not get PYTHONPATH"},
        {"setting TRAVIK_ORIG_PYTHONPATH fails (Win32)",
         [] { fake.fail_set_env.insert("TRAVIK_ORIG_PYTHONPATH"); },
         "failed to set ORIG_PYTHONPATH"},
        {"setting TRAVIK_ORIG_PYTHONPATH fails (runtime)",
         [] { fake.fail_putenv.insert("TRAVIK_ORIG_PYTHONPATH"); },
         "failed to set ORIG_PYTHONPATH"},
        {"copying PYTHONHOME runs out of memory",
         [&] {
             fake.win_env["PYTHONHOME"] = long_home;
             fake.fail_allocation_size = long_home.size() + 1;
         },
         "out of memory: could not get PYTHONHOME"},
        {"setting TRAVIK_ORIG_PYTHONHOME fails (Win32)",
         [] { fake.fail_set_env.insert("TRAVIK_ORIG_PYTHONHOME"); },
         "failed to set ORIG_PYTHONHOME"},
        {"setting TRAVIK_ORIG_PYTHONHOME fails (runtime)",
         [] { fake.fail_putenv.insert("TRAVIK_ORIG_PYTHONHOME"); },
         "failed to set ORIG_PYTHONHOME"},
        {"PYTHONHOME value cannot be built",
         [] { fake.fail_allocation_size = (kPrefix + "bin\\PyCore").size() + 1; },
         "environment could not be initialized"},
        {"search path cannot be built for the environment",
         [] { fake.fail_allocation_size = kSearchPath.size() + 1; },
         "environment could not be initialized"},
        {"a GTK DLL is missing", [] { fake.libraries.erase(kPrefix + "bin\\dlls\\gdk-1.3.dll"); },
         "cannot find gdk-1.3.dll in C:\\Apps\\Ide\\bin\\dlls"},
        {"argument vector cannot be allocated",
         [] {
             // The launcher's vector holds the 37 command-line entries plus four of its own: the
             // script, --use-travikhome, the home and --squelch-output, because verbose is 0 after
             // reset. Failing a request for 41 pointers therefore hits that vector, and this
             // failure shows no box.
             fake.command_line.resize(37, "arg");
             fake.fail_allocation_size = sizeof(char*) * (37 + 4);
         },
         nullptr},
        {"Python DLL path cannot be built",
         [] { fake.fail_allocation_size = (kPrefix + "bin\\Python15.dll").size() + 1; },
         "cannot build dll full path in Python DLL"},
        {"Python15.dll nowhere", [] { fake.libraries.erase(kPrefix + "bin\\Python15.dll"); },
         "cannot find Python15.dll in either C:\\Apps\\Ide\\bin or in the PATH"},
        {"Py_Main missing (and the rest)",
         [] { fake.libraries[kPrefix + "bin\\Python15.dll"].symbols.clear(); },
         "cannot find Py_Main in Python15.dll"},
        {"Py_Initialize missing",
         [] {
             // The module keeps Py_Main but lacks Py_Initialize; the next row lacks PySys_SetPath
             // instead. Each missing symbol gets its own box.
             fake.libraries[kPrefix + "bin\\Python15.dll"] = fake_python_module("Py_Initialize");
         },
         "cannot find Py_Initialize in Python15.dll"},
        {"PySys_SetPath missing",
         [] {
             fake.libraries[kPrefix + "bin\\Python15.dll"] = fake_python_module("PySys_SetPath");
         },
         "cannot find PySys_SetPath in Python15.dll"},
    };
    for (const FailureRow& row : rows) {
        SCOPED_TRACE(row.name);
        reset_fake();
        install(kHome, kPrefix);
        // The fixture installs only once per test, so each row resets, reinstalls and then applies
        // its own break.
        row.arrange();
        EXPECT_EQ(-1, run_launcher());
        if (row.reason != nullptr) {
            ASSERT_EQ(1u, fake.boxes.size());
            EXPECT_EQ(box_text(row.reason), fake.boxes[0]);
            EXPECT_EQ(kStartErrorCaption, fake.box_captions[0]);
        } else {
            EXPECT_TRUE(fake.boxes.empty()) << fake.boxes[0];
        }
        EXPECT_FALSE(python_ran());
        // A count of zero shows every key opened while reading the install value was closed, even
        // on the failing paths.
        EXPECT_EQ(0, fake.open_keys);
    }
}

TEST_F(LauncherSequence, EachOfTheSevenPythonVariablesCanFailTheStart) {
    const char* names[] = {"PYTHONHOME",    "PYTHONOPTIMIZE",   "PYTHONVERBOSE", "PYTHONDEBUG",
                           "PYTHONINSPECT", "PYTHONUNBUFFERED", "PYTHONPATH"};
    for (const char* name : names) {
        for (bool win32_side : {true, false}) {
            SCOPED_TRACE(std::string(name) + (win32_side ? " (Win32)" : " (runtime)"));
            reset_fake();
            install(kHome, kPrefix);
            // Removals only touch an environment where the variable is defined.
            fake.win_env[name] = "inherited";
            fake.crt_env[name] = "inherited";
            (win32_side ? fake.fail_set_env : fake.fail_putenv).insert(name);
            // One variable fails on one side per case. The box is the same whichever of the seven
            // variables, set or removed, fails.
            EXPECT_EQ(-1, run_launcher());
            ASSERT_EQ(1u, fake.boxes.size());
            EXPECT_EQ(box_text("environment could not be initialized"), fake.boxes[0]);
            EXPECT_FALSE(python_ran());
            // An empty load log shows the environment step finishes before any DLL is loaded.
            EXPECT_TRUE(fake.load_calls.empty()) << "nothing is loaded after a failed environment";
        }
    }
}

TEST_F(LauncherSequence, SearchPathThatCannotBeAllocatedAtHandOver) {
    // Unreachable through run_launcher, whose environment step fills the cache.
    fake.fail_allocation_size = kSearchPath.size() + 1;
    // run_python is called directly with a cache that is still empty. Failing a request of the
    // search path's size plus terminator hits the copy made at hand-over, which gives its own box
    // text.
    char* argv[] = {const_cast<char*>("x")};
    EXPECT_EQ(-1, run_python(kHome.c_str(), 1, argv));
    ASSERT_EQ(1u, fake.boxes.size());
    EXPECT_EQ(box_text("cannot allocate memory for PYTHONPATH copy"), fake.boxes[0]);
    EXPECT_FALSE(python_ran());
}

TEST_F(LauncherSequence, EveryAllocationFailureEndsTheStartCleanly) {
    // Count the allocations of a complete start, then fail each one in turn.
    fake.command_line = {"C:\\Tools\\launcher.exe", "a"};
    ASSERT_EQ(0, run_launcher());
    // A full successful start, with one extra argument, is counted first. The loop then fails each
    // of those allocation indices in its own fresh run.
    const long total = fake.allocations;
    // Requiring more than ten allocations shows the counted start went through many steps, so the
    // loop covers real failure points.
    ASSERT_GT(total, 10);
    for (long i = 0; i < total; ++i) {
        SCOPED_TRACE("allocation " + std::to_string(i));
        reset_fake();
        install(kHome, kPrefix);
        fake.command_line = {"C:\\Tools\\launcher.exe", "a"};
        fake.fail_allocation_index = i;
        EXPECT_EQ(-1, run_launcher());
        // Some allocation failures end the start silently, so the test allows zero or one box but
        // never more.
        EXPECT_LE(fake.boxes.size(), 1u);
        EXPECT_FALSE(python_ran());
        EXPECT_EQ(0, fake.open_keys);
        // Only what the runtime keeps and the cached search path may outlive the run.
        for (void* block : fake.live) {
            EXPECT_TRUE(fake.kept_by_runtime.count(block) || block == python_path_cache)
                << "leaked: " << static_cast<const char*>(block);
        }
    }
}

TEST_F(LauncherSequence, ArgumentVectorsOfBothBuilds) {
    struct Row {
        int verbose;
        std::vector<std::string> command_line;
        std::vector<std::string> expected;
    };
    const std::string exe = "C:\\Tools\\launcher.exe";
    // With verbose 1, no --squelch-output is added. With verbose 0, it follows the home. The
    // caller's arguments come after the launcher's four, unchanged, even when one is itself
    // --use-travikhome. In the last row no arguments exist at all, and an empty argument 0 is
    // used.
    const Row rows[] = {
        {1, {exe, "a", "b"}, {exe, kScript, "--use-travikhome", kHome, "a", "b"}},
        {0,
         {exe, "a", "b"},
         {exe, kScript, "--use-travikhome", kHome, "--squelch-output", "a", "b"}},
        {1, {exe}, {exe, kScript, "--use-travikhome", kHome}},
        {0, {exe}, {exe, kScript, "--use-travikhome", kHome, "--squelch-output"}},
        {1,
         {exe, "--use-travikhome", "x y"},
         {exe, kScript, "--use-travikhome", kHome, "--use-travikhome", "x y"}},
        // Started without even argument 0: an empty one stands in for it.
        {0, {}, {"", kScript, "--use-travikhome", kHome, "--squelch-output"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("verbose " + std::to_string(row.verbose) + ", " +
                     std::to_string(row.command_line.size()) + " arguments");
        reset_fake();
        install(kHome, kPrefix);
        fake.command_line = row.command_line;
        verbose = row.verbose;
        fake.py_main_result = 0;
        EXPECT_EQ(0, run_launcher());
        EXPECT_EQ(row.expected, fake.python.argv);
        // Exactly as many entries as passed: no terminating null entry.
        const size_t vector_size = sizeof(char*) * row.expected.size();
        // At least one allocation was exactly n pointers for the n entries Py_Main received. With
        // 7 entries that is 7 * sizeof(char*) bytes, with no slot for a terminator.
        EXPECT_NE(
            0, std::count(fake.allocation_sizes.begin(), fake.allocation_sizes.end(), vector_size));
    }
}

TEST_F(LauncherSequence, ExitStatusIsWhateverPyMainReturns) {
    // Negative values and values above 255 also come back unchanged, and none of them shows a box.
    for (int status : {0, 3, -1, 255, 1000}) {
        reset_fake();
        install(kHome, kPrefix);
        fake.py_main_result = status;
        EXPECT_EQ(status, run_launcher());
        EXPECT_TRUE(fake.boxes.empty());
    }
}

TEST_F(LauncherSequence, InterpreterIsInitializedGivenItsPathThenRun) {
    EXPECT_EQ(0, run_launcher());
    // Py_Initialize comes first, then PySys_SetPath with the built search path, then Py_Main.
    const std::vector<std::string> expected = {"Py_Initialize", "PySys_SetPath " + kSearchPath,
                                               "Py_Main"};
    EXPECT_EQ(expected, fake.python.calls);
}

TEST_F(LauncherSequence, EnvironmentAfterSuccess) {
    struct Row {
        const char* inherited_path;  // null: undefined in the caller
        const char* inherited_home;
        const char* orig_path;
        const char* orig_home;
    };
    // When a variable is undefined in the caller, its saved copy holds "__undefined__"; otherwise
    // the saved copy holds the inherited text.
    const Row rows[] = {
        {nullptr, nullptr, "__undefined__", "__undefined__"},
        {nullptr, "D:\\Py15", "__undefined__", "D:\\Py15"},
        {"D:\\lib;E:\\lib", nullptr, "D:\\lib;E:\\lib", "__undefined__"},
        {"D:\\lib", "D:\\Py15", "D:\\lib", "D:\\Py15"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.orig_path) + " / " + row.orig_home);
        reset_fake();
        install(kHome, kPrefix);
        // The inherited PYTHONPATH, PYTHONHOME and the four flags are placed identically in both
        // environments, as a started process would see them.
        for (auto* env : {&fake.win_env, &fake.crt_env}) {
            if (row.inherited_path) (*env)["PYTHONPATH"] = row.inherited_path;
            if (row.inherited_home) (*env)["PYTHONHOME"] = row.inherited_home;
            for (const char* name :
                 {"PYTHONVERBOSE", "PYTHONDEBUG", "PYTHONINSPECT", "PYTHONUNBUFFERED"}) {
                (*env)[name] = "1";
            }
        }
        fake.win_env["UNRELATED"] = "kept";
        ASSERT_EQ(0, run_launcher());

        // After a start, the four flags are gone from both environments and PYTHONOPTIMIZE is "1".
        // PYTHONHOME points at the PyCore directory under the home, PYTHONPATH holds the search
        // path, and both originals are saved under TRAVIK_ORIG_ names.
        const std::map<std::string, std::string> expected = {
            {"TRAVIK_ORIG_PYTHONPATH", row.orig_path},
            {"TRAVIK_ORIG_PYTHONHOME", row.orig_home},
            {"PYTHONHOME", kPrefix + "bin\\PyCore"},
            {"PYTHONOPTIMIZE", "1"},
            {"PYTHONPATH", kSearchPath},
        };
        // UNRELATED was placed only in the Win32 environment and must come through untouched; only
        // the listed variables change.
        std::map<std::string, std::string> expected_win32 = expected;
        expected_win32["UNRELATED"] = "kept";
        EXPECT_EQ(expected_win32, fake.win_env);
        EXPECT_EQ(expected, fake.crt_env);
        // The snapshot taken inside Py_Main matches the final runtime environment, so every change
        // was made before the interpreter ran.
        EXPECT_EQ(expected, fake.python.crt_env) << "what the interpreter sees";
    }
}

// The trace order is the home, the saved originals, PYTHONHOME, PYTHONOPTIMIZE, the four removals
// and finally PYTHONPATH. PYTHONHOME is inherited here, so its original is echoed. The undefined
// PYTHONPATH is saved as "__undefined__" but shown as "(null)" on its Original line.
TEST_F(LauncherSequence, ConsoleTraceLines) {
    verbose = 1;
    fake.win_env["PYTHONHOME"] = "D:\\Py15";
    fake.crt_env["PYTHONHOME"] = "D:\\Py15";
    ASSERT_EQ(0, run_launcher());
    std::string expected =
        "TRAVIKHOME IS C:\\Apps\\Ide\n"
        "Setting env TRAVIK_ORIG_PYTHONPATH to __undefined__\n"
        "Success: TRAVIK_ORIG_PYTHONPATH = __undefined__\n"
        "Original PYTHONPATH=(null)\n"
        "Setting env TRAVIK_ORIG_PYTHONHOME to D:\\Py15\n"
        "Success: TRAVIK_ORIG_PYTHONHOME = D:\\Py15\n"
        "Original PYTHONHOME=D:\\Py15\n"
        "Setting env PYTHONHOME to C:\\Apps\\Ide\\bin\\PyCore\n"
        "Success: PYTHONHOME = C:\\Apps\\Ide\\bin\\PyCore\n"
        "Setting env PYTHONOPTIMIZE to 1\n"
        "Success: PYTHONOPTIMIZE = 1\n";
    for (const char* name : {"PYTHONVERBOSE", "PYTHONDEBUG", "PYTHONINSPECT", "PYTHONUNBUFFERED"}) {
        expected += std::string("Setting env ") + name + " to (null)\n";
        expected += std::string("Success: ") + name + " = (null)\n";
    }
    expected += "Setting env PYTHONPATH to " + kSearchPath + "\n";
    expected += "Success: PYTHONPATH = " + kSearchPath + "\n";
    EXPECT_EQ(expected, fake.printed);
}

TEST_F(LauncherSequence, QuietBuildPrintsNothing) {
    fake.py_main_result = 0;
    // reset_fake left verbose at 0, so a successful run prints nothing.
    ASSERT_EQ(0, run_launcher());
    // The second run starts after the first has already changed the environment. Making
    // PYTHONOPTIMIZE fail gives -1, and the output stays empty on this failure path too.
    fake.fail_set_env.insert("PYTHONOPTIMIZE");
    EXPECT_EQ(-1, run_launcher());
    EXPECT_EQ("", fake.printed);
}

// With verbose on, the last printed lines are the Setting line and the name of the function that
// failed. Both are printed before the single environment box.
TEST_F(LauncherSequence, FailingEnvironmentChangePrintsItsLineBeforeTheBox) {
    const struct {
        bool win32_side;
        const char* last_line;
    } rows[] = {
        {true,
         "Setting env PYTHONOPTIMIZE to 1\n"
         "SetEnvironmentVariable() failed in setting env PYTHONOPTIMIZE\n"},
        {false,
         "Setting env PYTHONOPTIMIZE to 1\n"
         "putenv() failed in setting env PYTHONOPTIMIZE\n"},
    };
    for (const auto& row : rows) {
        reset_fake();
        install(kHome, kPrefix);
        verbose = 1;
        (row.win32_side ? fake.fail_set_env : fake.fail_putenv).insert("PYTHONOPTIMIZE");
        EXPECT_EQ(-1, run_launcher());
        const std::string tail = row.last_line;
        ASSERT_GE(fake.printed.size(), tail.size());
        EXPECT_EQ(tail, fake.printed.substr(fake.printed.size() - tail.size()));
        ASSERT_EQ(1u, fake.boxes.size());
        EXPECT_EQ(box_text("environment could not be initialized"), fake.boxes[0]);
    }
}

TEST_F(LauncherSequence, TrailingBackslashRule) {
    struct Row {
        const char* value;
        const char* home;
        const char* prefix;  // what joins put in front of relative names
    };
    // Each row gives a registry value, the home passed to Python and the prefix joins produce. One
    // trailing backslash is removed from the home: a doubled one loses only one, and a trailing
    // '/' is kept. "C:\\" becomes "C:", yet joins still produce "C:\\" in front of names. An empty
    // value leaves every joined name relative.
    const Row rows[] = {
        {"C:\\Apps\\Ide\\", "C:\\Apps\\Ide", "C:\\Apps\\Ide\\"},
        {"C:\\Apps\\Ide\\\\", "C:\\Apps\\Ide\\", "C:\\Apps\\Ide\\"},
        {"C:\\Apps\\Ide/", "C:\\Apps\\Ide/", "C:\\Apps\\Ide/"},
        {"C:\\", "C:", "C:\\"},
        {"", "", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string("value '") + row.value + "'");
        reset_fake();
        install(row.value, row.prefix);
        ASSERT_EQ(0, run_launcher()) << (fake.boxes.empty() ? "" : fake.boxes[0]);
        // Five entries means the executable, the script, --use-travikhome, the home and
        // --squelch-output, since verbose is 0 after reset.
        ASSERT_EQ(5u, fake.python.argv.size());
        EXPECT_EQ(std::string(row.prefix) + "bin\\travik.py", fake.python.argv[1]);
        EXPECT_EQ(row.home, fake.python.argv[3]);
        // The first preload attempt shows the prefix the DLL directory is joined onto for this
        // row.
        EXPECT_EQ(std::string(row.prefix) + "bin\\dlls\\iconv-1.3.dll", fake.load_calls.at(0));
    }
}

TEST_F(LauncherSequence, StartScriptChoice) {
    const std::string src = kPrefix + "src\\travik.py";
    struct Row {
        const char* name;
        std::function<void()> arrange;
        std::string expected;
    };
    // bin\\travik.py wins when it is a plain file. src\\travik.py is used when bin's is missing or
    // is a directory.
    const Row rows[] = {
        {"both: bin wins", [&] { fake.files[src] = false; }, kScript},
        {"bin is a directory",
         [&] {
             fake.files[kScript] = true;
             fake.files[src] = false;
         },
         src},
        {"src only",
         [&] {
             fake.files.erase(kScript);
             fake.files[src] = false;
         },
         src},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        reset_fake();
        install(kHome, kPrefix);
        row.arrange();
        ASSERT_EQ(0, run_launcher());
        EXPECT_EQ(row.expected, fake.python.argv.at(1));
    }
}

// The current-user hive is tried first, and a usable value there ends the search. A missing key
// logs only its failed open, with no close. A value too long for the buffer fails its query; the
// key is still closed, and the local-machine hive is tried next. The launcher returns null when
// neither hive yields a value.
TEST_F(LauncherSequence, RegistryHiveOrder) {
    struct Row {
        const char* name;
        const char* user;  // null: no such value
        const char* machine;
        const char* home;  // null: the start fails
        std::vector<std::string> calls;
    };
    // The logged query capacity is 2048. A value one shorter than kInstallValueCapacity fits with
    // its terminator, and one of full length does not.
    const std::string big_ok(kInstallValueCapacity - 1, 'u');
    const std::string too_big(kInstallValueCapacity, 'u');
    const Row rows[] = {
        {"both hives",
         "C:\\User",
         "C:\\Machine",
         "C:\\User",
         {"open CU " + kKey, "query CU TRAVIKHOME 2048", "close CU"}},
        {"machine only",
         nullptr,
         "C:\\Machine",
         "C:\\Machine",
         {"open CU " + kKey, "open LM " + kKey, "query LM TRAVIKHOME 2048", "close LM"}},
        {"user value too long",
         too_big.c_str(),
         "C:\\Machine",
         "C:\\Machine",
         {"open CU " + kKey, "query CU TRAVIKHOME 2048", "close CU", "open LM " + kKey,
          "query LM TRAVIKHOME 2048", "close LM"}},
        {"user value just fits",
         big_ok.c_str(),
         "C:\\Machine",
         big_ok.c_str(),
         {"open CU " + kKey, "query CU TRAVIKHOME 2048", "close CU"}},
        {"both too long",
         too_big.c_str(),
         too_big.c_str(),
         nullptr,
         {"open CU " + kKey, "query CU TRAVIKHOME 2048", "close CU", "open LM " + kKey,
          "query LM TRAVIKHOME 2048", "close LM"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        reset_fake();
        fake.registry[0].clear();
        if (row.user) fake.registry[0][kKey]["TRAVIKHOME"] = row.user;
        if (row.machine) fake.registry[1][kKey]["TRAVIKHOME"] = row.machine;
        char* home = read_install_value(kInstallKeyPath, kInstallValueName);
        if (row.home) {
            ASSERT_NE(nullptr, home);
            EXPECT_EQ(row.home, std::string(home));
        } else {
            EXPECT_EQ(nullptr, home);
        }
        platform_free(home);
        EXPECT_EQ(row.calls, fake.registry_calls);
        EXPECT_EQ(0, fake.open_keys);
    }
}

TEST_F(LauncherSequence, UserKeyWithoutTheValueFallsBackToTheMachine) {
    // The user key exists but lacks the value, so its query fails and the machine hive supplies
    // the value.
    fake.registry[0][kKey].clear();
    fake.registry[0][kKey]["OTHER"] = "x";
    fake.registry[1][kKey]["TRAVIKHOME"] = "C:\\Machine";
    char* home = read_install_value(kInstallKeyPath, kInstallValueName);
    ASSERT_NE(nullptr, home);
    EXPECT_STREQ("C:\\Machine", home);
    platform_free(home);
}

// The loop runs over each name in gtk_dll_names up to the null terminator and removes one DLL per
// case. Loads follow the list's order and stop at the missing one. The box names the DLL directory
// under the home.
TEST_F(LauncherSequence, GtkPreloadStopsAtTheFirstMissingDll) {
    for (int missing = 0; gtk_dll_names[missing] != nullptr; ++missing) {
        SCOPED_TRACE(gtk_dll_names[missing]);
        reset_fake();
        install(kHome, kPrefix);
        fake.libraries.erase(kPrefix + "bin\\dlls\\" + gtk_dll_names[missing]);
        EXPECT_EQ(-1, run_launcher());
        std::vector<std::string> expected_loads;
        for (int i = 0; i <= missing; ++i) {
            expected_loads.push_back(kPrefix + "bin\\dlls\\" + gtk_dll_names[i]);
        }
        EXPECT_EQ(expected_loads, fake.load_calls) << "later DLLs and Python15.dll are not tried";
        ASSERT_EQ(1u, fake.boxes.size());
        EXPECT_EQ(box_text(std::string("cannot find ") + gtk_dll_names[missing] + " in " + kHome +
                           "\\bin\\dlls"),
                  fake.boxes[0]);
    }
}

TEST_F(LauncherSequence, PythonRuntimeFoundThroughTheSearchOrder) {
    // The runtime is reachable only by its plain name, which platform_load_library looks up as
    // given.
    fake.libraries["Python15.dll"] = fake.libraries[kPrefix + "bin\\Python15.dll"];
    fake.libraries.erase(kPrefix + "bin\\Python15.dll");
    fake.py_main_result = 4;
    EXPECT_EQ(4, run_launcher());
    EXPECT_TRUE(fake.boxes.empty());
    // Eight loads are the six GTK DLLs, then Python15.dll under bin, then the plain name. Success
    // through the second attempt shows no box, and Py_Main's status is returned.
    ASSERT_EQ(8u, fake.load_calls.size());
    EXPECT_EQ(kPrefix + "bin\\Python15.dll", fake.load_calls[6]);
    EXPECT_EQ("Python15.dll", fake.load_calls[7]);
}

TEST_F(LauncherSequence, DllNameLengthLimit) {
    // A name one character longer than kMaxDllNameLength is rejected before any load, and without
    // a box. A name of exactly that length is joined under bin\\dlls and loaded.
    const std::string longest(kMaxDllNameLength, 'n');
    EXPECT_EQ(nullptr, preload_dll(kHome.c_str(), (longest + "x").c_str()));
    EXPECT_TRUE(fake.load_calls.empty());
    EXPECT_TRUE(fake.boxes.empty()) << "an over-long name fails without a box";

    fake.libraries[kPrefix + "bin\\dlls\\" + longest] = FakeModule();
    EXPECT_NE(nullptr, preload_dll(kHome.c_str(), longest.c_str()));
    ASSERT_EQ(1u, fake.load_calls.size());
    EXPECT_EQ(kPrefix + "bin\\dlls\\" + longest, fake.load_calls[0]);
}

TEST_F(LauncherSequence, SearchPathIsBuiltOnceAndKept) {
    // The first build fails at its first allocation and returns null without caching anything. The
    // next call builds the search path. A later call returns the same pointer even for another
    // home, because the cached text is handed out as it is.
    fake.fail_allocation_index = 0;
    EXPECT_EQ(nullptr, get_python_path("C:\\First"));
    const char* first = get_python_path("C:\\First");
    ASSERT_NE(nullptr, first) << "a failed build is tried again";
    EXPECT_STREQ(
        "C:\\First\\bin\\PyCore\\DLLs;C:\\First\\bin\\PyCore\\lib;"
        "C:\\First\\bin\\PyCore\\lib\\plat-win",
        first);
    EXPECT_EQ(first, get_python_path("C:\\Second"));
}

TEST_F(LauncherSequence, PosixSeparatorsInFixedNames) {
    reset_fake();
    // With '/' and ':' as separators, the fixed names under the home use '/' and the search path
    // is joined with ':'.
    fake.path_sep = '/';
    fake.path_list_sep = ':';
    fake.registry[0][kKey]["TRAVIKHOME"] = "/opt/ide";
    fake.files["/opt/ide/bin/travik.py"] = false;
    for (const char* const* name = gtk_dll_names; *name != nullptr; ++name) {
        fake.libraries[std::string("/opt/ide/bin/dlls/") + *name] = FakeModule();
    }
    // Removing gtk-1.3.dll stops the start after the environment is set, so the environment values
    // built with the POSIX separators can be checked.
    fake.libraries.erase("/opt/ide/bin/dlls/gtk-1.3.dll");
    EXPECT_EQ(-1, run_launcher());
    EXPECT_EQ("/opt/ide/bin/PyCore/DLLs:/opt/ide/bin/PyCore/lib:/opt/ide/bin/PyCore/lib/plat-win",
              fake.win_env["PYTHONPATH"]);
    EXPECT_EQ("/opt/ide/bin/PyCore", fake.win_env["PYTHONHOME"]);
    ASSERT_EQ(1u, fake.boxes.size());
    EXPECT_EQ(box_text("cannot find gtk-1.3.dll in /opt/ide/bin/dlls"), fake.boxes[0]);

    // Clearing the boxes makes at(0) the box from load_python_dll alone. That box names the bin
    // directory built with '/'.
    fake.boxes.clear();
    EXPECT_EQ(nullptr, load_python_dll("/opt/ide"));
    EXPECT_EQ(box_text("cannot find Python15.dll in either /opt/ide/bin or in the PATH"),
              fake.boxes.at(0));
}

}  // namespace
