/*
 * Checks how web_drawing picks GPU or CPU from the device folder it is given. Test folders are
 * built under the temporary directory from plain files, folders or dangling links and removed
 * afterwards. The permission test asks from a forked child that has become an ordinary user,
 * because root passes permission checks, and the child answers through its exit status.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "platform/drawing.hpp"

namespace fs = std::filesystem;

namespace {

enum class Node { File, Folder, DanglingLink };

fs::path fresh_dri()
{
    // The process id keeps parallel runs apart. The folder is only cleared here, not created, so a
    // case can test a missing one.
    fs::path dri = fs::temp_directory_path() / ("veltrin-dri-" + std::to_string(getpid()));
    fs::remove_all(dri);
    return dri;
}

} // namespace

TEST(WebDrawing, GpuOnlyWithARenderNode)
{
    struct Case {
        const char* what;
        std::vector<const char*> entries;
        bool make_folder;
        Drawing expected;
        Node node = Node::File;
    };
    const Case cases[] = {
        {"render node", {"card0", "renderD128"}, true, Drawing::Gpu},
        {"display node only", {"card0", "by-path"}, true, Drawing::Cpu},
        {"empty folder", {}, true, Drawing::Cpu},
        {"no folder", {}, false, Drawing::Cpu},
        {"a render name that cannot be opened for writing", {"renderD128"}, true, Drawing::Cpu, Node::Folder},
        {"a render name whose node is gone", {"renderD128"}, true, Drawing::Cpu, Node::DanglingLink},
    };
    for (const auto& c : cases) {
        fs::path dri = fresh_dri();
        if (c.make_folder)
            fs::create_directories(dri);
        for (const char* name : c.entries) {
            if (c.node == Node::Folder)
                fs::create_directory(dri / name);
            else if (c.node == Node::DanglingLink)
                fs::create_symlink(dri / "gone", dri / name);
            else
                std::ofstream(dri / name) << "";
        }
        EXPECT_EQ(web_drawing(dri), c.expected) << c.what;
        fs::remove_all(dri);
    }
}

// The node's permissions decide, as they do for a user outside the video or
// render group: checked as an ordinary user of its own.
TEST(WebDrawing, ARenderNodeThisUserMayNotOpenMeansCpu)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    // Process 123456, for example, becomes user 323456.
    const uid_t user = 300000 + static_cast<uid_t>(getpid() % 100000);
    fs::path dri = fresh_dri();
    fs::create_directories(dri);
    // Others may list and enter the folder, so only the node's own mode can turn the child away.
    fs::permissions(dri, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    const fs::path node = dri / "renderD128";
    std::ofstream(node) << "";
    for (bool own : {false, true}) {
        ASSERT_EQ(chmod(node.c_str(), 0600), 0);
        ASSERT_EQ(chown(node.c_str(), own ? user : 0, own ? user : 0), 0);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The group changes first, because after setuid the process may no longer change it.
            if (setgid(user) != 0 || setuid(user) != 0)
                _exit(2);
            // _exit keeps the child from running the test program's exit handlers; status 2 is
            // left for a failed switch of user.
            _exit(web_drawing(dri) == Drawing::Gpu ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), own ? 0 : 1) << (own ? "a node of its own" : "a node of root's, mode 0600");
    }
    fs::remove_all(dri);
}
