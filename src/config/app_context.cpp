/*
 * Builds the application description from fixed values, a few texts that need parsing and the
 * asset table handed in. build_context fills the parts in turn and gives up with a failure if the
 * development URL or the version does not parse, so a caller gets a whole description or none. The
 * permission catalogue is built first and the window's grant is resolved from it before both go
 * into the authority.
 */
#include <charconv>

#include <fmt/format.h>

#include "config/app_context.hpp"

namespace {

// Reads exactly three unsigned numbers parted by dots, straight into the fields of `v`. "0.1.0"
// gives 0, 1 and 0; "1.2" fails for want of a second dot, "1.2.3-rc" on the text left over, and a
// number beyond 64 bits on the error code.
Result<SemanticVersion> parse_version(const std::string& text)
{
    SemanticVersion v;
    std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
    const char* at = text.data();
    const char* end = text.data() + text.size();
    for (int i = 0; i < 3; ++i) {
        auto [next, ec] = std::from_chars(at, end, *parts[i]);
        if (ec != std::errc{} || next == at)
            return fail(fmt::format("invalid semantic version `{}`", text));
        at = next;
        if (i < 2) {
            if (at == end || *at != '.')
                return fail(fmt::format("invalid semantic version `{}`", text));
            ++at;
        }
    }
    if (at != end)
        return fail(fmt::format("invalid semantic version `{}`", text));
    return v;
}

// Only the forms the description uses: http(s)://host[:port]/path.
Result<std::string> parse_url(const std::string& text)
{
    auto scheme_end = text.find("://");
    if (scheme_end == std::string::npos || scheme_end == 0)
        return fail(fmt::format("invalid URL `{}`", text));
    std::string scheme = text.substr(0, scheme_end);
    if (scheme != "http" && scheme != "https")
        return fail(fmt::format("invalid URL `{}`", text));
    std::string rest = text.substr(scheme_end + 3);
    std::string host = rest.substr(0, rest.find('/'));
    if (host.empty() || host.front() == ':')
        return fail(fmt::format("invalid URL `{}`", text));
    return text;
}

} // namespace

Result<AppContext> build_context(AssetTable assets, const ContextConstants& constants)
{
    AppContext context;
    context.product_name = "Veltrin IDE";
    context.version = "0.1.0";
    context.identifier = "dev.mird.ide";
    // The four properties we set; the rest keep the platform's ordinary values.
    WindowConfig main_window;
    main_window.label = "main";
    main_window.url = "index.html";
    main_window.title = "Veltrin IDE";
    main_window.width = 1024.0;
    main_window.height = 768.0;
    main_window.decorations = false;
    context.windows.push_back(std::move(main_window));
    auto dev_url = parse_url(constants.dev_url);
    if (!dev_url)
        return fail(dev_url.error());
    context.build = {.dev_url = *dev_url, .ui_folder = "../dist"};
    context.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
        "icons/icon.ico"};

    auto version = parse_version(constants.version);
    if (!version)
        return fail(version.error());
    context.package = {
        .name = "Veltrin IDE",
        .version = *version,
        .authors = "you",
        .description = "A desktop application",
        .crate_name = "app",
    };
    context.default_window_icon = {.rgba = app_icon_rgba(), .width = 32, .height = 32};

    auto catalogue = build_permission_catalogue();
    // Must run before the catalogue is moved from. An unknown name makes it throw
    // std::logic_error, which leaves build_context as an exception and not as a failed Result.
    auto grant = main_window_grant(catalogue);
    context.authority = {.catalogue = std::move(catalogue), .grant = std::move(grant)};
    context.assets = std::make_unique<const AssetTable>(std::move(assets));
    return context;
}
