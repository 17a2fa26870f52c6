/*
 * Asks GIO to launch the URI's default handler, and copies the GError's message out before freeing
 * the error.
 */
#include "lib/open_url.hpp"

#include <gio/gio.h>

Result<void> open_url(const std::string& url)
{
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
        std::string text = error ? error->message : "the URL could not be opened";
        g_clear_error(&error);
        return fail(std::move(text));
    }
    return {};
}
