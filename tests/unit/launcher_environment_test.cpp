// Setting and removing variables in both environments, and the console trace
// that goes with it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "launcher.h"
#include "launcher_fake_platform.h"
#include "platform.h"

namespace {

// Each test starts and ends with reset_fake, so allocations, both environments, call logs and the
// verbose flag never carry over from another test.
class LauncherEnvironment : public ::testing::Test {
  protected:
    void SetUp() override { reset_fake(); }
    void TearDown() override { reset_fake(); }
};

TEST_F(LauncherEnvironment, RemovalTouchesOnlyTheEnvironmentsThatDefineTheVariable) {
    struct Row {
        const char* name;
        bool in_win32;
        bool in_runtime;
        std::vector<std::string> set_calls;
        std::vector<std::string> putenv_calls;
    };
    // Each row says which environment holds V beforehand and which removal calls are expected. The
    // Win32 side logs a removal as the bare name "V". The runtime side logs it as the assignment
    // "V=" with an empty value. An environment that lacks V gets no call at all.
    const Row rows[] = {
        {"neither", false, false, {}, {}},
        {"both", true, true, {"V"}, {"V="}},
        {"Win32 only", true, false, {"V"}, {}},
        {"runtime only", false, true, {}, {"V="}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The fixture resets only once per test, so each row resets again to start from empty
        // environments and empty call logs.
        reset_fake();
        // With verbose on, the removal is traced with "(null)" as its value, even in the row where
        // neither environment held V.
        verbose = 1;
        if (row.in_win32) fake.win_env["V"] = "x";
        if (row.in_runtime) fake.crt_env["V"] = "x";
        EXPECT_EQ(0, set_env_var("V", nullptr));
        EXPECT_EQ(row.set_calls, fake.set_env_calls);
        EXPECT_EQ(row.putenv_calls, fake.putenv_calls);
        EXPECT_EQ(0u, fake.win_env.count("V"));
        EXPECT_EQ(0u, fake.crt_env.count("V"));
        EXPECT_EQ("Setting env V to (null)\nSuccess: V = (null)\n", fake.printed);
    }
}

TEST_F(LauncherEnvironment, SettingChangesWin32FirstThenTheRuntime) {
    EXPECT_EQ(0, set_env_var("V", "value"));
    EXPECT_EQ(std::vector<std::string>{"V=value"}, fake.set_env_calls);
    EXPECT_EQ(std::vector<std::string>{"V=value"}, fake.putenv_calls);
    EXPECT_EQ("value", fake.win_env["V"]);
    EXPECT_EQ("value", fake.crt_env["V"]);

    // After a failed Win32 change, putenv_calls still holds only the single entry from setting V.
    // This shows the runtime side is never reached for W.
    fake.fail_set_env.insert("W");
    EXPECT_EQ(-1, set_env_var("W", "value"));
    EXPECT_EQ(1u, fake.putenv_calls.size()) << "the runtime is not touched after a Win32 failure";
}

TEST_F(LauncherEnvironment, ReadBackTraceFitsItsBuffer) {
    // This is the capacity boundary. kTraceReadBackCapacity - 1 characters plus the terminator
    // fill the read-back buffer exactly, so the value is echoed. One more character makes the
    // trace say "(too long to show)", while the set itself still succeeds.
    const std::string fits(kTraceReadBackCapacity - 1, 'f');
    const std::string too_long(kTraceReadBackCapacity, 't');
    const struct {
        std::string value;
        std::string success_line;
    } rows[] = {
        {fits, "Success: V = " + fits + "\n"},
        {too_long, "Success: V = (too long to show)\n"},
    };
    for (const auto& row : rows) {
        reset_fake();
        verbose = 1;
        ASSERT_EQ(0, set_env_var("V", row.value.c_str()));
        EXPECT_EQ("Setting env V to " + row.value + "\n" + row.success_line, fake.printed);
    }
}

TEST_F(LauncherEnvironment, CopyOfAnUndefinedVariableIsNull) {
    // The pointer starts as a non-null junk value. That way the test proves get_env_copy writes
    // null for an undefined variable instead of leaving the pointer untouched.
    char* copy = reinterpret_cast<char*>(1);
    EXPECT_EQ(0, get_env_copy("MISSING", &copy));
    EXPECT_EQ(nullptr, copy);
    // A defined but empty variable differs from an undefined one. It gives a non-null copy holding
    // "", which the caller frees with platform_free.
    fake.win_env["EMPTY"] = "";
    EXPECT_EQ(0, get_env_copy("EMPTY", &copy));
    ASSERT_NE(nullptr, copy);
    EXPECT_STREQ("", copy);
    platform_free(copy);
}

}  // namespace
