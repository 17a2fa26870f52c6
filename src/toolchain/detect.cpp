/*
 * Picks the compiler to report by trying places in a fixed order: beside the executable, in the
 * data directory, then the saved settings path or plain g++. Files are looked for on disk before a
 * candidate is run for its version, and the first one accepted ends the search.
 */
#include "store/store.hpp"
#include "records/utf8.hpp"
#include "toolchain/toolchain.hpp"

namespace fs = std::filesystem;

namespace {

// A file that is not a folder, links followed; anything unreadable is absent.
bool exists_as_file(const fs::path& path)
{
    std::error_code ec;
    auto status = fs::status(path, ec);
    return !ec && fs::exists(status) && !fs::is_directory(status);
}

std::optional<fs::path> gpp_under(const fs::path& folder)
{
    fs::path gpp = folder / "mingw64" / "bin" / "g++.exe";
    if (exists_as_file(gpp))
        return gpp;
    return std::nullopt;
}

} // namespace

std::optional<fs::path> bundled_gpp_path(const fs::path& exe_dir)
{
    // An empty folder would give the relative path mingw64/bin/g++.exe, looked up in the current
    // directory.
    if (exe_dir.empty())
        return std::nullopt;
    return gpp_under(exe_dir);
}

std::optional<fs::path> appdata_gpp_path(const fs::path& home)
{
    return gpp_under(data_dir(home));
}

ToolchainInfo make_toolchain_info(std::string variant, const std::optional<fs::path>& gpp,
                                  std::optional<std::string> version)
{
    std::optional<std::string> text;
    if (gpp)
        text = decode_utf8_lossy(gpp->string());
    return {.variant = std::move(variant), .gppPath = std::move(text), .version = std::move(version)};
}

ToolchainInfo detect_toolchain(const DetectOptions& options)
{
    // Being on disk is enough here: if the probe fails, the bundled compiler is still returned,
    // without a version.
    if (auto bundled = bundled_gpp_path(options.exe_dir))
        return make_toolchain_info("bundled", bundled, probe_compiler_version(bundled->string(), options.probe));
    // An installed compiler that cannot even be started here (a Windows build),
    // or that never answers, is passed over, so the system's own compiler is
    // still found.
    if (auto installed = appdata_gpp_path(options.home)) {
        // The inner optional may be empty, as after a non-zero exit; the compiler is then still
        // chosen.
        if (auto version = run_version_probe(installed->string(), options.probe))
            return make_toolchain_info("appdata", installed, std::move(*version));
    }

    const std::string saved = load_settings(options.home).compilerPath;
    // A saved path whose file has gone falls back to g++ by name, which is reported only if it
    // gives a version.
    if (saved == "g++" || !exists_as_file(saved)) {
        if (auto version = probe_compiler_version("g++", options.probe))
            return make_toolchain_info("system", fs::path("g++"), std::move(version));
        return make_toolchain_info("none", std::nullopt, std::nullopt);
    }
    return make_toolchain_info("system", fs::path(saved), probe_compiler_version(saved, options.probe));
}
