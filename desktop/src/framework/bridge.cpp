// Bridge script and the JSON texts that cross between the page and the native side.
#include "framework/bridge.hpp"

namespace zembrix::desktop::framework {
namespace {

// JSON text that is also a valid script literal: non-ASCII is escaped (so U+2028 and U+2029
// cannot end a line), and malformed UTF-8 becomes U+FFFD instead of failing.
std::string script_literal(const Json& value) {
    return value.dump(-1, ' ', true, Json::error_handler_t::replace);
}

// A message as JSON text inside the batch's string literal: its quotes and backslashes are
// escaped once more for the literal.
std::string batch_piece(const Json& message) {
    const std::string json = script_literal(message);
    std::string piece;
    piece.reserve(json.size() + json.size() / 4);
    for (const char c : json) {
        if (c == '"' || c == '\\') piece += '\\';
        piece += c;
    }
    return piece;
}

constexpr std::string_view kBatchStart = "window.__ZEMBRIX_NATIVE__.deliver(\"[";
constexpr std::string_view kBatchEnd = "]\");";

constexpr std::string_view kBridgeScript = R"js((() => {
  'use strict';
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.zembrix;
  if (!channel || window.__ZEMBRIX__) return;
  const pending = new Map();
  const listeners = new Map();
  let nextCall = 1;
  let nextListener = 1;
  const report = (error) => {
    if (typeof window.reportError === 'function') window.reportError(error);
    else console.error(error);
  };
  const bridge = Object.freeze({
    invoke(command, args) {
      return new Promise((resolve, reject) => {
        const id = nextCall++;
        const message = { id, command: String(command) };
        if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) message.bytes = true;
        else message.args = args === undefined ? {} : args;
        let text;
        try {
          text = JSON.stringify(message);
        } catch (error) {
          reject(String(error));
          return;
        }
        pending.set(id, { resolve, reject });
        channel.postMessage(text);
      });
    },
    listen(event, handler) {
      if (typeof handler !== 'function') {
        return Promise.reject('listen expects a function as its handler');
      }
      const name = String(event);
      const key = nextListener++;
      if (!listeners.has(name)) listeners.set(name, new Map());
      listeners.get(name).set(key, handler);
      return Promise.resolve(() => {
        const named = listeners.get(name);
        if (named) named.delete(key);
      });
    },
  });
  const settle = (id, ok, value) => {
    const call = pending.get(id);
    if (!call) return;
    pending.delete(id);
    if (ok) call.resolve(value);
    else call.reject(value);
  };
  const emit = (event, payload) => {
    const named = listeners.get(event);
    if (!named) return;
    for (const handler of [...named.values()]) {
      try {
        handler({ event, payload });
      } catch (error) {
        report(error);
      }
    }
  };
  // One batch of messages as JSON text, in the order they were sent: ['settle', id, ok, value]
  // or ['emit', event, payload]. Data, not script: parsing it costs little however long it is.
  const native = Object.freeze({
    deliver(text) {
      for (const message of JSON.parse(text)) {
        if (message[0] === 'settle') settle(message[1], message[2], message[3]);
        else if (message[0] === 'emit') emit(message[1], message[2]);
      }
    },
  });
  Object.defineProperty(window, '__ZEMBRIX__', { value: bridge, enumerable: true });
  Object.defineProperty(window, '__ZEMBRIX_NATIVE__', { value: native });
})();
)js";

}  // namespace

std::string_view bridge_script() {
    return kBridgeScript;
}

Result<CallMessage> parse_call_message(std::string_view text) {
    Json message = Json::parse(text, nullptr, false);
    if (message.is_discarded() || !message.is_object()) {
        return fail("bridge message is not a JSON object");
    }
    auto id = message.find("id");
    auto command = message.find("command");
    if (id == message.end() || !id->is_number_unsigned()) {
        return fail("bridge message has no call id");
    }
    if (command == message.end() || !command->is_string()) {
        return fail("bridge message has no command name");
    }
    CallMessage call;
    call.id = id->get<std::uint64_t>();
    call.command = command->get<std::string>();
    auto bytes = message.find("bytes");
    if (bytes != message.end() && *bytes == true) return call;
    auto args = message.find("args");
    call.args = args == message.end() ? Json::object() : std::move(*args);
    return call;
}

std::string resolve_message(std::uint64_t id, const Json& value) {
    return batch_piece(Json::array({"settle", id, true, value}));
}

std::string reject_message(std::uint64_t id, std::string_view error) {
    return batch_piece(Json::array({"settle", id, false, std::string(error)}));
}

std::string event_message(std::string_view event, const Json& payload) {
    return batch_piece(Json::array({"emit", std::string(event), payload}));
}

std::string batch_script(std::span<const std::string> messages) {
    std::size_t size = kBatchStart.size() + kBatchEnd.size() + messages.size();
    for (const std::string& message : messages) size += message.size();
    std::string script;
    script.reserve(size);
    script += kBatchStart;
    for (std::size_t i = 0; i < messages.size(); ++i) {
        if (i > 0) script += ',';
        script += messages[i];
    }
    script += kBatchEnd;
    return script;
}

std::string global_value_script(std::string_view name, const Json& value) {
    return "Object.defineProperty(window," + script_literal(Json(std::string(name))) +
           ",{value:" + script_literal(value) + "});";
}

}  // namespace zembrix::desktop::framework
