#include "platform/drawing.hpp"

#include <fcntl.h>
#include <system_error>
#include <unistd.h>

Drawing web_drawing(const std::filesystem::path& dri)
{
    std::error_code ec;
    for (std::filesystem::directory_iterator it(dri, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->path().filename().string().starts_with("renderD"))
            continue;
        // A node this user may not open (no membership in its group, say)
        // leaves the GL path on the software rasterizer all the same.
        const int fd = ::open(it->path().c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY);
        if (fd >= 0) {
            ::close(fd);
            return Drawing::Gpu;
        }
    }
    return Drawing::Cpu;
}
