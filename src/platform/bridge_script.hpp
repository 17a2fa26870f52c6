#pragma once

#include <string>
#include <string_view>

#include "records/result.hpp"

enum class BridgeTransport { WebKit, Http };

// The page side of the invoke and event protocol, run before any page script.
// It defines window.__VELTRIN__ (see the README's developer section).
std::string bridge_script(BridgeTransport transport, std::string_view key);

// The bridge's answer to one request: {"ok":true,"value":<reply>} or {"ok":false,"error":"<text>"}.
std::string bridge_reply(const Result<std::string>& answer);

// A fresh random key for one run, 32 hex digits.
std::string random_invoke_key();
