// Bridge script and the JSON texts that cross between the page and the native side.
#include "framework/bridge.hpp"

namespace zembrix::desktop::framework {
namespace {

// JSON text that is also a valid script literal: non-ASCII is escaped (so U+2028 and U+2029
// cannot end a line), and malformed UTF-8 becomes U+FFFD instead of failing.
std::string script_literal(const Json& value) {
    return value.dump(-1, ' ', true, Json::error_handler_t::replace);
}

// A message as JSON text inside the batch's single-quoted string literal: its backslashes and
// apostrophes are escaped once more for the literal. JSON quotes its strings with '"', so even
// a message of many megabytes needs few escapes, and the page reads the literal quickly.
std::string batch_piece(std::string_view json) {
    std::string piece;
    piece.reserve(json.size() + json.size() / 16);
    for (;;) {
        const std::size_t at = json.find_first_of("\\'");
        if (at == std::string_view::npos) break;
        piece.append(json.substr(0, at)).append({'\\', json[at]});
        json.remove_prefix(at + 1);
    }
    piece.append(json);
    return piece;
}

// The array of `head`'s elements and then `value`, as compact JSON text: `value` is written in
// place, never copied into the array (an inspection's answer holds every entry of its archive).
std::string message_json(const Json& head, const Json& value) {
    std::string text = script_literal(head);
    text.back() = ',';
    text += script_literal(value);
    text += ']';
    return text;
}

constexpr std::string_view kPartStart = "window.__ZEMBRIX_NATIVE__.part('";
constexpr std::string_view kDeliverStart = "window.__ZEMBRIX_NATIVE__.deliver('";
constexpr std::string_view kScriptEnd = "');";

// Where a part of the batch's literal may end, at most at `end`: never between a backslash
// and the character it escapes.
std::size_t part_end(std::string_view text, std::size_t end) {
    std::size_t backslashes = 0;
    while (backslashes < end && text[end - 1 - backslashes] == '\\') ++backslashes;
    return backslashes % 2 == 0 ? end : end - 1;
}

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
  // The slices of a large array member that come ahead of the value they belong in.
  const filling = new Map();
  const fill = (id, key, items) => {
    if (!pending.has(id)) return;
    if (!filling.has(id)) filling.set(id, new Map());
    const members = filling.get(id);
    if (!members.has(key)) members.set(key, []);
    const into = members.get(key);
    for (const item of items) into.push(item);
  };
  const settle = (id, ok, value) => {
    const call = pending.get(id);
    const members = filling.get(id);
    filling.delete(id);
    if (!call) return;
    pending.delete(id);
    if (members) for (const [key, items] of members) value[key] = items;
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
  // One batch of messages as JSON text, in the order they were sent: ['settle', id, ok, value],
  // ['fill', id, key, items] or ['emit', event, payload]. Data, not script: parsing it costs little however long it is.
  // A long batch comes in parts, so that none holds the page for long; the last is delivered.
  let parts = [];
  const native = Object.freeze({
    part(text) {
      parts.push(text);
    },
    deliver(text) {
      parts.push(text);
      const batch = parts.join('');
      parts = [];
      for (const message of JSON.parse(batch)) {
        if (message[0] === 'settle') settle(message[1], message[2], message[3]);
        else if (message[0] === 'fill') fill(message[1], message[2], message[3]);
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
    return batch_piece(message_json(Json::array({"settle", id, true}), value));
}

void resolve_messages(std::uint64_t id, const Json& value,
                      const std::function<void(std::string message)>& send,
                      std::size_t slice_bytes) {
    if (!value.is_object()) {
        send(resolve_message(id, value));
        return;
    }
    Json rest = Json::object();
    for (const auto& [key, member] : value.items()) {
        const std::string head = script_literal(Json::array({"fill", id, key}));
        const auto fill = [&](std::string_view items) {
            send(
                batch_piece(std::string(head, 0, head.size() - 1).append(",").append(items) + ']'));
        };
        // A full slice goes once the array proves longer than it: an array that fits in one
        // slice stays in its place.
        std::string slice;
        bool sliced = false;
        if (member.is_array()) {
            for (const Json& item : member) {
                if (!slice.empty() && slice.size() >= slice_bytes) {
                    fill(slice.append("]"));
                    slice.clear();
                    sliced = true;
                }
                slice += slice.empty() ? '[' : ',';
                slice += script_literal(item);
            }
        }
        if (!sliced) {
            rest[key] = member;
            continue;
        }
        fill(slice.append("]"));
        // In its place an empty array, which the page fills before it settles the call.
        rest[key] = Json::array();
    }
    send(resolve_message(id, rest));
}

std::string reject_message(std::uint64_t id, std::string_view error) {
    return batch_piece(message_json(Json::array({"settle", id, false}), std::string(error)));
}

std::string event_message(std::string_view event, const Json& payload) {
    return batch_piece(message_json(Json::array({"emit", std::string(event)}), payload));
}

std::vector<std::string> batch_scripts(std::span<const std::string> messages,
                                       std::size_t script_bytes) {
    std::size_t size = 2 + messages.size();
    for (const std::string& message : messages) size += message.size();
    std::string text;
    text.reserve(size);
    text += '[';
    for (std::size_t i = 0; i < messages.size(); ++i) {
        if (i > 0) text += ',';
        text += messages[i];
    }
    text += ']';

    if (text.size() <= script_bytes)
        return {std::string(kDeliverStart).append(text).append(kScriptEnd)};
    // All of a long batch in parts, and an empty last one: the page's task that parses the
    // whole reads no more literal besides.
    std::vector<std::string> scripts;
    std::string_view rest = text;
    while (!rest.empty()) {
        const std::size_t end =
            rest.size() <= script_bytes ? rest.size() : part_end(rest, script_bytes);
        scripts.push_back(std::string(kPartStart).append(rest.substr(0, end)).append(kScriptEnd));
        rest.remove_prefix(end);
    }
    scripts.push_back(std::string(kDeliverStart).append(kScriptEnd));
    return scripts;
}

std::string global_value_script(std::string_view name, const Json& value) {
    return "Object.defineProperty(window," + script_literal(Json(std::string(name))) +
           ",{value:" + script_literal(value) + "});";
}

}  // namespace zembrix::desktop::framework
