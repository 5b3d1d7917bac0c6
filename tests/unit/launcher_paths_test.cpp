/*
 * Checks the launcher's path helpers against the fake platform: joining a directory and a relative
 * name, separator recognition, and file tests built on platform_find_file. joined wraps join_path
 * in a std::string, frees the returned block, and turns a null result into "<null>" so
 * out-of-memory cases compare as plain strings. The default separator is '\\', and one test
 * switches it to '/'.
 */
#include <gtest/gtest.h>

#include <string>

#include "launcher.h"
#include "launcher_fake_platform.h"
#include "platform.h"

namespace {

class LauncherPaths : public ::testing::Test {
  protected:
    void SetUp() override { reset_fake(); }
    void TearDown() override { reset_fake(); }
};

std::string joined(const char* dir, const char* rel) {
    char* path = join_path(dir, rel);
    // A null result becomes "<null>" before the free, and platform_free ignores null, so one path
    // serves success and failure.
    std::string result = path != nullptr ? path : "<null>";
    platform_free(path);
    return result;
}

TEST_F(LauncherPaths, JoinPath) {
    struct Row {
        const char* dir;
        const char* rel;
        const char* expected;
    };
    // The rows show the rules. A trailing '\\' or '/' on dir is kept and not doubled. A rel
    // starting with a separator, or whose second character is ':', is returned as it is. An empty
    // dir gives rel, and an empty rel gives dir. "C:" plus a name gains a separator because a bare
    // drive has no trailing one.
    const Row rows[] = {
        {"C:\\a", "b", "C:\\a\\b"}, {"C:\\a\\", "b", "C:\\a\\b"},
        {"C:\\a/", "b", "C:\\a/b"}, {"C:", "bin\\travik.py", "C:\\bin\\travik.py"},
        {"C:\\a", "D:x", "D:x"},    {"C:\\a", "/x", "/x"},
        {"C:\\a", "\\x", "\\x"},    {"", "x", "x"},
        {"C:\\a", "", "C:\\a"},     {"", "", ""},
        {"C:\\a", "x:", "x:"},  // a second character ':' is enough
        {"C:\\a", "x", "C:\\a\\x"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.dir) + " + " + row.rel);
        EXPECT_EQ(row.expected, joined(row.dir, row.rel));
    }
}

TEST_F(LauncherPaths, JoinPathUsesThePlatformSeparator) {
    // With '/' as the separator, the inserted separator follows it. A rel starting with '/' is
    // still returned unchanged.
    fake.path_sep = '/';
    EXPECT_EQ("/opt/ide/bin/travik.py", joined("/opt/ide", "bin/travik.py"));
    EXPECT_EQ("/opt/ide/bin", joined("/opt/ide/", "bin"));
    EXPECT_EQ("/x", joined("/opt/ide", "/x"));
}

TEST_F(LauncherPaths, JoinPathOutOfMemoryGivesNull) {
    // Index 0 fails the very first allocation, which here is join_path's result buffer. The second
    // case shows that the empty-dir case also allocates a copy rather than returning rel itself.
    fake.fail_allocation_index = 0;
    EXPECT_EQ("<null>", joined("C:\\a", "b"));
    reset_fake();
    fake.fail_allocation_index = 0;
    EXPECT_EQ("<null>", joined("", "b"));  // the copying cases allocate too
}

TEST_F(LauncherPaths, IsPathSep) {
    const struct {
        char c;
        bool expected;
    } rows[] = {{'\\', true}, {'/', true}, {':', false}, {'a', false}, {'\0', false}};
    for (const auto& row : rows) {
        EXPECT_EQ(row.expected, is_path_sep(row.c)) << "character " << int(row.c);
    }
}

TEST_F(LauncherPaths, PlainFileIsAnExistingNonDirectory) {
    fake.files["C:\\ide\\bin\\travik.py"] = false;
    fake.files["C:\\ide\\src\\travik.py"] = true;
    EXPECT_TRUE(is_plain_file("C:\\ide\\bin\\travik.py"));
    EXPECT_FALSE(is_plain_file("C:\\ide\\src\\travik.py"));
    EXPECT_FALSE(is_plain_file("C:\\ide\\lib\\travik.py"));

    EXPECT_TRUE(file_exists_under("C:\\ide", "bin\\travik.py"));
    EXPECT_TRUE(file_exists_under("C:\\ide\\", "bin\\travik.py"));
    EXPECT_FALSE(file_exists_under("C:\\ide", "src\\travik.py"));
    // Setting the index to the current count makes the very next allocation fail, which is the
    // join inside file_exists_under. The answer is then false rather than an error.
    fake.fail_allocation_index = fake.allocations;
    EXPECT_FALSE(file_exists_under("C:\\ide", "bin\\travik.py"));
}

}  // namespace
