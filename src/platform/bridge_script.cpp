/*
 * Builds the script that lets a page call the program, the JSON text of each answer, and the key
 * the script sends with its calls. In the page, invoke passes a command to send, which either
 * posts a WebKit message carrying a callback number or makes a numbered HTTP request. Later
 * answers over WebKit, and events on both transports, come back through runCallback, which finds
 * the function by its number. listen registers its callback before it asks for events, so none can
 * arrive ahead of it, and takes it out again if the request fails.
 */
#include <fstream>
#include <random>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/bridge_script.hpp"

namespace {

// __KEY__ and __TRANSPORT__ are replaced before injection.
constexpr std::string_view k_script = R"JS((function () {
  if (window.__VELTRIN__) return;
  var KEY = "__KEY__";
  var TRANSPORT = "__TRANSPORT__";
  var callbacks = new Map();
  var nextCallback = 1;

  function transformCallback(fn, once) {
    var id = nextCallback++;
    callbacks.set(id, { fn: fn, once: !!once });
    return id;
  }
  function unregisterCallback(id) { callbacks.delete(id); }
  function runCallback(id, payload) {
    var entry = callbacks.get(id);
    if (!entry) return;
    if (entry.once) callbacks.delete(id);
    entry.fn(payload);
  }

  function settle(text) {
    var answer = typeof text === "string" ? JSON.parse(text) : text;
    if (answer.ok) return answer.value;
    throw answer.error;
  }

  var send;
  if (TRANSPORT === "webkit") {
    // The window takes the message at once and sends its answer, however
    // late, to the callback; an answer to the message itself is a refusal.
    send = function (cmd, args) {
      return new Promise(function (resolve, reject) {
        function answer(text) {
          try { resolve(settle(text)); } catch (e) { reject(e); }
        }
        var id = transformCallback(answer, true);
        window.webkit.messageHandlers.veltrin
          .postMessage(JSON.stringify({ cmd: cmd, args: args, key: KEY, callback: id }))
          .then(function (text) {
            if (text == null) return;
            unregisterCallback(id);
            answer(text);
          }, function (e) { unregisterCallback(id); reject(String(e)); });
      });
    };
  } else {
    var session = (crypto.randomUUID ? crypto.randomUUID() : String(Math.random()).slice(2));
    var source = new EventSource("/__veltrin/events?session=" + session + "&key=" + KEY);
    source.onmessage = function (e) {
      var m = JSON.parse(e.data);
      runCallback(m.callback, m.payload);
    };
    // Calls are numbered so the front end takes them in the order they were made.
    var nextSeq = 1;
    send = function (cmd, args) {
      var body = JSON.stringify({ cmd: cmd, args: args, key: KEY, session: session, seq: nextSeq });
      nextSeq++;
      return fetch("/__veltrin/invoke", {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        body: body,
      }).then(function (r) { return r.text(); }).then(settle);
    };
  }

  function invoke(cmd, args) {
    try {
      return send(cmd, args === undefined ? {} : args);
    } catch (e) {
      return Promise.reject(String(e));
    }
  }

  function listen(event, handler, target) {
    var id = transformCallback(handler);
    return invoke("plugin:event|listen", { event: event, target: target || { kind: "Any" }, handler: id })
      .then(function (eventId) {
        return function () {
          unregisterCallback(id);
          return invoke("plugin:event|unlisten", { event: event, eventId: eventId });
        };
      }, function (error) { unregisterCallback(id); throw error; });
  }

  // Title-bar drag region: a press starts a move, a double click toggles maximize.
  document.addEventListener("mousedown", function (e) {
    if (e.button !== 0 || !(e.target instanceof Element)) return;
    if (!e.target.closest("[data-veltrin-drag-region]")) return;
    if (e.target.closest("button, a, input, textarea, select, [data-veltrin-no-drag]")) return;
    e.preventDefault();
    if (e.detail === 2) invoke("plugin:window|internal_toggle_maximize", {});
    else invoke("plugin:window|start_dragging", {});
  });

  // Links that would open a new browsing context go to the shell's open
  // operation, which the window's grant refuses: such a click does nothing.
  document.addEventListener("click", function (e) {
    var node = e.target;
    while (node && node.tagName !== "A") node = node.parentElement;
    if (!node) return;
    var href = node.getAttribute("href") || "";
    if (href && /^(https?:\/\/|mailto:|tel:)/.test(href) && node.target === "_blank") {
      e.preventDefault();
      invoke("plugin:shell|open", { path: href }).catch(function () {});
    }
  });

  // A tooltip shows what its control was when the pointer came: once the
  // control is used or its title changes, the window takes the tooltip down.
  if (TRANSPORT === "webkit") {
    var staleTooltip = function () { window.webkit.messageHandlers.veltrinTooltip.postMessage(""); };
    var titled = null;
    var titleWatch = new MutationObserver(staleTooltip);
    document.addEventListener("mouseover", function (e) {
      var next = e.target instanceof Element ? e.target.closest("[title]") : null;
      if (next === titled) return;
      titleWatch.disconnect();
      titled = next;
      if (titled) titleWatch.observe(titled, { attributes: true, attributeFilter: ["title"] });
    }, true);
    document.addEventListener("click", staleTooltip, true);
  }

  window.__VELTRIN__ = Object.freeze({
    transport: TRANSPORT,
    windowLabel: "main",
    invoke: invoke,
    listen: listen,
    transformCallback: transformCallback,
    unregisterCallback: unregisterCallback,
    _callback: runCallback,
  });
})();
)JS";

// Goes on searching behind the inserted text, so a replacement that contains the placeholder is
// not replaced again. The placeholder must not be empty: an empty one would match at every
// position and the loop would not end.
void replace_all(std::string& text, std::string_view from, std::string_view to)
{
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

} // namespace

// Fills in the two placeholders of a fresh copy of the script. The page code compares the
// transport with `webkit` and takes the HTTP path for any other word, so the words written here
// and tested there must stay the same.
std::string bridge_script(BridgeTransport transport, std::string_view key)
{
    std::string script(k_script);
    // The key lands unescaped inside a quoted JavaScript string and, over HTTP, in a query string.
    // It must therefore hold only characters that are plain in both, as the hex digits of
    // random_invoke_key are.
    replace_all(script, "__KEY__", key);
    replace_all(script, "__TRANSPORT__", transport == BridgeTransport::WebKit ? "webkit" : "http");
    return script;
}

std::string bridge_reply(const Result<std::string>& answer)
{
    // The value is JSON text already and goes in as it is: `7` gives {"ok":true,"value":7}. A
    // handler that answers with a string must supply the quotes itself, and one with nothing to
    // say answers `null`, since an empty text would leave the object malformed.
    if (answer)
        return "{\"ok\":true,\"value\":" + *answer + "}";
    // An error is plain text, so it is quoted and escaped here. The replace handler turns invalid
    // UTF-8 into U+FFFD; with the default one dump would throw, and the page would get no answer.
    return "{\"ok\":false,\"error\":"
        + nlohmann::json(answer.error()).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "}";
}

std::string random_invoke_key()
{
    unsigned char bytes[16];
    std::ifstream urandom("/dev/urandom", std::ios::binary);
    // A file that can't be opened and a read of fewer than 16 bytes both fail this test. All 16
    // bytes are then drawn again from random_device, one draw for each, of which the cast keeps
    // the low eight bits.
    if (!urandom.read(reinterpret_cast<char*>(bytes), sizeof bytes)) {
        std::random_device device;
        for (auto& b : bytes)
            b = static_cast<unsigned char>(device());
    }
    std::string key;
    for (auto b : bytes)
        key += fmt::format("{:02x}", b);
    return key;
}
