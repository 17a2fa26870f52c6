#pragma once

#include <filesystem>

// How the web view draws its pages. Without a GPU render node that this user
// can open for reading and writing, WebKit's GL path runs on a software
// rasterizer, which starts slower and holds more memory than drawing on the CPU.
enum class Drawing { Gpu, Cpu };

Drawing web_drawing(const std::filesystem::path& dri = "/dev/dri");
