/*
 * Fills Endpoints with the compiled-in values: the judge's origin, the mirrors in the order they
 * are tried, and the archive's digest.
 */
#include "ingest/ingest.hpp"
#include "lib/command.hpp"

Endpoints product_endpoints()
{
    return {
        .judge_origin = std::string(k_judge_origin),
        .toolchain_mirrors = {
            "https://mirrors.tuna.tsinghua.edu.cn/qt/development_releases/prebuilt/mingw_64/",
            "https://download.qt.io/development_releases/prebuilt/mingw_64/",
        },
        .toolchain_digest = "6b41fdf246756c04d2ac413d8835e347ffc18fdeda265f5310ac6aeb3c1dbbcf",
    };
}
