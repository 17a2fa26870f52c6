#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>
#include <vector>

#include "platform/drawing.hpp"

namespace fs = std::filesystem;

TEST(WebDrawing, GpuOnlyWithARenderNode)
{
    struct Case {
        const char* what;
        std::vector<const char*> entries;
        bool make_folder;
        Drawing expected;
    };
    const Case cases[] = {
        {"render node", {"card0", "renderD128"}, true, Drawing::Gpu},
        {"display node only", {"card0", "by-path"}, true, Drawing::Cpu},
        {"empty folder", {}, true, Drawing::Cpu},
        {"no folder", {}, false, Drawing::Cpu},
    };
    for (const auto& c : cases) {
        fs::path dri = fs::temp_directory_path() / ("veltrin-dri-" + std::to_string(getpid()));
        fs::remove_all(dri);
        if (c.make_folder)
            fs::create_directories(dri);
        for (const char* name : c.entries)
            std::ofstream(dri / name) << "";
        EXPECT_EQ(web_drawing(dri), c.expected) << c.what;
        fs::remove_all(dri);
    }
}
