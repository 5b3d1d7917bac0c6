#include "platform/paths.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace {

std::string absolute_of(const char* name) {
    char* path = absolute_path(name);
    if (!path) return "<none>";
    std::string result(path);
    free(path);
    return result;
}

// A scratch tree: <root>/Real/Sub/m.py, <root>/link -> Real, <root>/dangling -> missing.
class PathTree : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/quorrel_paths_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        ASSERT_EQ(mkdir((root + "/Real").c_str(), 0700), 0);
        ASSERT_EQ(mkdir((root + "/Real/Sub").c_str(), 0700), 0);
        FILE* file = fopen((root + "/Real/Sub/m.py").c_str(), "w");
        ASSERT_NE(file, nullptr);
        fclose(file);
        ASSERT_EQ(symlink("Real", (root + "/link").c_str()), 0);
        ASSERT_EQ(symlink("missing", (root + "/dangling").c_str()), 0);
        ASSERT_NE(getcwd(saved_cwd, sizeof saved_cwd), nullptr);
    }
    void TearDown() override {
        ASSERT_EQ(chdir(saved_cwd), 0);
        std::string command = "rm -rf '" + root + "'";
        ASSERT_EQ(system(command.c_str()), 0);
    }
    std::string walk(const std::string& path, PathNameKind kind = kLongNames) {
        char dest[kPathBufferSize];
        memset(dest, 'x', sizeof dest);
        if (path_walk(path.c_str(), dest, kind) != 0) {
            EXPECT_EQ(dest[0], '\0') << path;
            return "<fail>";
        }
        return dest;
    }
    std::string identity(const std::string& path) {
        char dest[kPathBufferSize];
        if (path_identity_form(path.c_str(), dest) != 0) return "<fail>";
        return dest;
    }
    std::string root;
    char saved_cwd[4096];
};

TEST(AbsolutePath, JoinsTheCurrentDirectoryAndNormalises) {
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    std::string here(cwd);
    struct Case {
        const char* name;
        std::string expected;
    } cases[] = {
        {"/a/b/c.py", "/a/b/c.py"},
        {"/a//b/./c.py", "/a/b/c.py"},
        {"/a/b/../c.py", "/a/c.py"},
        {"/../../x", "/x"},
        {"/", "/"},
        {"/a/b/", "/a/b"},
        {"/a/..", "/"},
        {"m.py", here == "/" ? "/m.py" : here + "/m.py"},
        {"./sub/../m.py", here == "/" ? "/m.py" : here + "/m.py"},
        {"", here},
    };
    for (const Case& c : cases) EXPECT_EQ(absolute_of(c.name), c.expected) << c.name;
    EXPECT_EQ(absolute_path(nullptr), nullptr);
}

TEST_F(PathTree, WalkKeepsStoredNamesAndLinks) {
    struct Case {
        std::string path;
        std::string expected;
    } cases[] = {
        {root + "/Real/Sub/m.py", root + "/Real/Sub/m.py"},
        {root + "/Real/Sub/", root + "/Real/Sub"},
        {root + "//Real///Sub/m.py", root + "/Real/Sub/m.py"},
        // a link stays spelled as given
        {root + "/link/Sub/m.py", root + "/link/Sub/m.py"},
        {root + "/dangling", root + "/dangling"},
        {"/", "/"},
        {"///", "/"},
        // names are exact on Linux
        {root + "/real/Sub/m.py", "<fail>"},
        {root + "/Real/Sub/missing.py", "<fail>"},
        {root + "/dangling/x", "<fail>"},
        {"Real/Sub/m.py", "<fail>"},
        {"", "<fail>"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(walk(c.path), c.expected) << c.path;
        EXPECT_EQ(walk(c.path, kShortNames), c.expected) << c.path;
    }
}

TEST_F(PathTree, WalkNeverOverflowsItsBuffer) {
    // Directories whose full path is just under and just over the buffer.
    std::string path = root;
    while (path.size() < kPathBufferSize + 20) {
        path += "/" + std::string(20, 'd');
        ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
    }
    std::string fits = path.substr(0, path.rfind('/', kPathBufferSize - 1));
    ASSERT_LT(fits.size(), kPathBufferSize);
    EXPECT_EQ(walk(fits), fits);
    EXPECT_EQ(walk(path), "<fail>");
    // exactly kPathBufferSize - 1 characters is the longest name that fits
    std::string exact = root + "/" + std::string(kPathBufferSize - 2 - root.size(), 'e');
    ASSERT_EQ(exact.size(), kPathBufferSize - 1);
    FILE* file = fopen(exact.c_str(), "w");
    ASSERT_NE(file, nullptr);
    fclose(file);
    EXPECT_EQ(walk(exact), exact);
    EXPECT_EQ(identity(exact), exact);
    // the given text must fit the work buffer, trailing separator or not
    EXPECT_EQ(walk(exact + "/"), "<fail>");
    EXPECT_EQ(identity(path), "<fail>");
}

TEST_F(PathTree, IdentityResolvesLinksBothWays) {
    std::string real = root + "/Real/Sub/m.py";
    char resolved_root[kPathBufferSize];
    ASSERT_EQ(path_identity_form(root.c_str(), resolved_root), 0);
    std::string expected = std::string(resolved_root) + "/Real/Sub/m.py";
    EXPECT_EQ(identity(real), expected);
    EXPECT_EQ(identity(root + "/link/Sub/m.py"), expected);
    EXPECT_EQ(identity(root + "/link/Sub/../Sub/m.py"), expected);
    EXPECT_EQ(identity(root + "/Real/Sub/missing.py"), "<fail>");
    EXPECT_EQ(identity(root + "/dangling"), "<fail>");
    EXPECT_EQ(path_identity_form(nullptr, resolved_root), -1);
}

// "link/.." is the parent of the link's target. The textual reading wins where it names an
// entry (the interpreter's abspath reads ".." so); where it names nothing, the file system is
// asked, with the part after the last ".." kept as written.
TEST_F(PathTree, ParentStepThroughALinkFollowsTheLinkWhereTheTextNamesNothing) {
    // <root>/sub_link -> Real/Sub: sub_link/.. is Real, not <root>
    ASSERT_EQ(symlink("Real/Sub", (root + "/sub_link").c_str()), 0);
    char resolved_root[kPathBufferSize];
    ASSERT_EQ(path_identity_form(root.c_str(), resolved_root), 0);
    const std::string real_root(resolved_root);
    struct Case {
        std::string name;
        std::string expected;
    } cases[] = {
        {root + "/sub_link/../Sub/m.py", real_root + "/Real/Sub/m.py"},
        {root + "/sub_link/../Sub/../Sub/./m.py", real_root + "/Real/Sub/m.py"},
        // after the last "..", links stay as spelled
        {root + "/sub_link/../../link/Sub/m.py", real_root + "/link/Sub/m.py"},
        // the text names an entry: it stands
        {root + "/sub_link/../link/Sub/m.py", root + "/link/Sub/m.py"},
        {root + "/link/Sub/../Sub/m.py", root + "/link/Sub/m.py"},
        // neither reading names anything: the textual one
        {root + "/sub_link/../missing.py", root + "/missing.py"},
        {root + "/dangling/../Sub/m.py", root + "/Sub/m.py"},
    };
    for (const Case& c : cases) EXPECT_EQ(absolute_of(c.name.c_str()), c.expected) << c.name;
    // relative names, from inside the tree
    ASSERT_EQ(chdir(root.c_str()), 0);
    EXPECT_EQ(absolute_of("sub_link/../Sub/m.py"), real_root + "/Real/Sub/m.py");
    EXPECT_EQ(identity(absolute_of("sub_link/../Sub/m.py")), real_root + "/Real/Sub/m.py");
}

TEST(NameComparison, IsExact) {
    EXPECT_TRUE(path_names_equal("/a/M.py", "/a/M.py"));
    EXPECT_FALSE(path_names_equal("/a/M.py", "/a/m.py"));
    EXPECT_TRUE(path_names_equal_n("/a/m.pyc", "/a/m.py", 7));
    EXPECT_FALSE(path_names_equal_n("/a/m.pyc", "/A/m.py", 7));
}

}  // namespace
