#include "platform/drawing.hpp"

#include <system_error>

Drawing web_drawing(const std::filesystem::path& dri)
{
    std::error_code ec;
    for (std::filesystem::directory_iterator it(dri, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().filename().string().starts_with("renderD"))
            return Drawing::Gpu;
    return Drawing::Cpu;
}
