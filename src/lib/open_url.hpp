#pragma once

#include <string>

#include "records/result.hpp"

// Hands the URL, whole, to the desktop's default handler for its scheme and
// does not wait for it; no shell sees the text.
Result<void> open_url(const std::string& url);
