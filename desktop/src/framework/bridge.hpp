// The page side of the bridge: the script that defines `window.__ZEMBRIX__`, the call
// messages it posts, and the messages that carry replies and events back to it, in batches.
//
// Page surface (frozen object on the global scope, present before the page's own scripts):
//   __ZEMBRIX__.invoke(command, args) -> Promise: resolves with the command's JSON result,
//     rejects with its error string; `args` is a JSON value ({} when omitted) or raw bytes
//     (an ArrayBuffer or typed array, sent as a bytes payload without its content).
//   __ZEMBRIX__.listen(event, handler) -> Promise of an unlisten function; `handler` is
//     called with {event, payload} for every event of that name.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "framework/command.hpp"

namespace zembrix::desktop::framework {

// Name of the script message handler the bridge posts its calls to.
inline constexpr const char* kBridgeMessageHandler = "zembrix";

// The user script that installs the bridge object, to run at document start.
std::string_view bridge_script();

// One call as the bridge posts it.
struct CallMessage {
    std::uint64_t id = 0;
    std::string command;
    // Absent when the call carried raw bytes.
    std::optional<Json> args;
};

// Reads one posted call: {"id": n, "command": "...", "args": value} or with "bytes": true in
// place of "args" (a missing "args" counts as {}). Fails on anything else.
Result<CallMessage> parse_call_message(std::string_view text);

// A message that settles call `id` on the page: resolved with `value`, or rejected with the
// error string `error`.
std::string resolve_message(std::uint64_t id, const Json& value);
std::string reject_message(std::uint64_t id, std::string_view error);

// About the most JSON a slice of a large array carries (below).
inline constexpr std::size_t kArraySliceBytes = 1 << 20;

// The messages that resolve call `id` with `value`, handed to `send` in the order they are to
// go: the page gets the same value as from resolve_message. An array member of an object value
// whose elements take more than `slice_bytes` of JSON (an inspection's entries) goes ahead in
// slices of about that size, each handed on as soon as it is written, which the page reads one
// message at a time and puts back in place when the call is settled: reading one whole answer
// of many megabytes held the page for some 150 ms.
void resolve_messages(std::uint64_t id, const Json& value,
                      const std::function<void(std::string message)>& send,
                      std::size_t slice_bytes = kArraySliceBytes);

// A message that hands `payload` to the page's listeners of `event`.
std::string event_message(std::string_view event, const Json& payload);

// The most text one script of a batch carries: the page reads a script in one go, so that a
// longer batch (a message of megabytes) goes in several.
inline constexpr std::size_t kBatchScriptBytes = 2 << 20;

// The scripts that deliver `messages` to the page, to run one after the other: on the last one
// the page settles each call and hands each event to its listeners, one message after the other
// in this order; a listener that throws is reported and stops nothing. A batch longer than
// `script_bytes` (at least 2) comes in parts, the page putting them together on the last.
std::vector<std::string> batch_scripts(std::span<const std::string> messages,
                                       std::size_t script_bytes = kBatchScriptBytes);

// A script that places `value` on the page's global scope as the read-only `name`.
std::string global_value_script(std::string_view name, const Json& value);

}  // namespace zembrix::desktop::framework
