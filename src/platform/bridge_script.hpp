#pragma once

#include <string>
#include <string_view>

enum class BridgeTransport { WebKit, Http };

// The page side of the invoke and event protocol, run before any page script.
// It defines window.__VELTRIN__ (see the README's developer section).
std::string bridge_script(BridgeTransport transport, std::string_view key);

// A fresh random key for one run, 32 hex digits.
std::string random_invoke_key();
