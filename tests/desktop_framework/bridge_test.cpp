// The bridge: its call messages, and its script run in JavaScriptCore with the replies and
// events the native side sends it.
#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include <string>
#include <vector>

#include "framework/bridge.hpp"

namespace fw = zembrix::desktop::framework;
using fw::Json;

namespace {

// The messages resolve_messages hands on, in their order.
std::vector<std::string> resolving(std::uint64_t id, const Json& value,
                                   std::size_t slice_bytes = fw::kArraySliceBytes) {
    // The sink is called once for each message, so the vector keeps the order in which
    // resolve_messages produced them.
    std::vector<std::string> messages;
    fw::resolve_messages(
        id, value, [&](std::string message) { messages.push_back(std::move(message)); },
        slice_bytes);
    return messages;
}

// A batch's scripts as one script, run after another.
std::string joined(const std::vector<std::string>& scripts) {
    std::string out;
    for (const auto& script : scripts) out += script;
    return out;
}

// A batch of one message.
std::string one(std::string message) {
    // batch_scripts may split even one message into several scripts, so they are joined to run as
    // one evaluation.
    return joined(fw::batch_scripts(std::vector<std::string>{std::move(message)}));
}

}  // namespace

// args can be any JSON value and defaults to an empty object when it is left out. With
// "bytes":true, args holds no value at all, which is different from {}.
TEST(ParseCallMessage, ReadsTheBridgesCalls) {
    auto call = fw::parse_call_message(R"({"id":7,"command":"pack","args":{"input":"a"}})");
    ASSERT_TRUE(call);
    EXPECT_EQ(call->id, 7u);
    EXPECT_EQ(call->command, "pack");
    EXPECT_EQ(call->args, (Json{{"input", "a"}}));

    auto no_args = fw::parse_call_message(R"({"id":1,"command":"app_version"})");
    ASSERT_TRUE(no_args);
    EXPECT_EQ(no_args->args, Json::object());

    auto scalar = fw::parse_call_message(R"({"id":1,"command":"x","args":5})");
    ASSERT_TRUE(scalar);
    EXPECT_EQ(scalar->args, Json(5));

    auto bytes = fw::parse_call_message(R"({"id":2,"command":"pick_file","bytes":true})");
    ASSERT_TRUE(bytes);
    EXPECT_FALSE(bytes->args.has_value());
}

// Refused inputs: empty or truncated text, non-objects, a missing, negative or string id, and a
// missing or non-string command.
TEST(ParseCallMessage, RefusesAnythingElse) {
    for (const char* text :
         {"", "[]", "null", "{", R"({"command":"x"})", R"({"id":-1,"command":"x"})",
          R"({"id":"1","command":"x"})", R"({"id":1})", R"({"id":1,"command":2})"}) {
        EXPECT_FALSE(fw::parse_call_message(text)) << text;
    }
}

namespace {

// The bridge script in a JavaScriptCore context whose message handler records the posts.
class BridgeScript : public ::testing::Test {
  protected:
    void SetUp() override {
        context_ = jsc_context_new();
        run("var posted = []; var window = globalThis;"
            "window.webkit = { messageHandlers: { zembrix: {"
            "  postMessage(text) { posted.push(JSON.parse(text)); } } } };");
        run(std::string(fw::bridge_script()));
    }
    void TearDown() override { g_object_unref(context_); }

    // The script's completion value as JSON text.
    std::string run(const std::string& script) {
        // A length of -1 means the script is NUL-terminated. An exception fails the test but is
        // cleared, so the next run starts clean. An undefined value, or one that has no JSON form,
        // yields "".
        JSCValue* value = jsc_context_evaluate(context_, script.c_str(), -1);
        JSCException* exception = jsc_context_get_exception(context_);
        EXPECT_EQ(exception, nullptr)
            << (exception ? jsc_exception_get_message(exception) : "") << " in " << script;
        jsc_context_clear_exception(context_);
        std::string out;
        if (!jsc_value_is_undefined(value)) {
            gchar* json = jsc_value_to_json(value, 0);
            if (json) out = json;
            g_free(json);
        }
        g_object_unref(value);
        return out;
    }

    // This fails to parse if run returned "", so it is only used on scripts that produce a JSON
    // value.
    Json json(const std::string& script) { return Json::parse(run(script)); }

    JSCContext* context_ = nullptr;
};

}  // namespace

// Neither replacing the global nor overwriting a member takes effect: invoke is still a function
// afterwards.
TEST_F(BridgeScript, IsFrozenAndFixed) {
    EXPECT_EQ(run("Object.isFrozen(window.__ZEMBRIX__)"), "true");
    run("window.__ZEMBRIX__ = 1; try { window.__ZEMBRIX__.invoke = null; } catch (e) {}");
    EXPECT_EQ(run("typeof window.__ZEMBRIX__.invoke"), "\"function\"");
}

// Call ids start at 1 and go up by one for each invoke. A call with no arguments posts {}. A
// Uint8Array posts a message with no args at all.
TEST_F(BridgeScript, InvokePostsTheCall) {
    run("window.__ZEMBRIX__.invoke('pack', {input: 'a', output: 'b'});"
        "window.__ZEMBRIX__.invoke('app_version');"
        "window.__ZEMBRIX__.invoke('pick_file', new Uint8Array([1, 2]));");
    Json posted = json("posted");
    ASSERT_EQ(posted.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        auto call = fw::parse_call_message(posted[i].dump());
        ASSERT_TRUE(call);
        EXPECT_EQ(call->id, i + 1);
    }
    EXPECT_EQ(posted[0]["args"], (Json{{"input", "a"}, {"output", "b"}}));
    EXPECT_EQ(posted[1]["args"], Json::object());
    EXPECT_FALSE(fw::parse_call_message(posted[2].dump())->args.has_value());
}

// Each of the three calls records whether it was fulfilled or rejected. The number n is not
// compared afterwards, because the largest 64-bit value has no exact JavaScript number. The lone
// \xff byte arrives as U+FFFD. The replies to an already settled call and to an unknown id must be
// dropped without throwing, since run fails on any exception.
TEST_F(BridgeScript, RepliesSettleTheirCallWithTheExactValue) {
    run("var outcome = {};"
        "window.__ZEMBRIX__.invoke('a').then(v => outcome.a = ['ok', v], e => outcome.a = ['no', "
        "e]);"
        "window.__ZEMBRIX__.invoke('b').then(v => outcome.b = ['ok', v], e => outcome.b = ['no', "
        "e]);"
        "window.__ZEMBRIX__.invoke('c').then(v => outcome.c = ['ok', v], e => outcome.c = ['no', "
        "e]);");
    // Line and paragraph separators, quotes, markup and malformed UTF-8 in the values.
    Json value = {{"text", "a\u2028b\u2029c \"q\" </script> \\"}, {"n", 18446744073709551615ull}};
    run(one(fw::resolve_message(1, value)));
    run(one(fw::reject_message(2, "Command Pack not found: \u00e9\u2028'\"\n")));
    run(one(fw::resolve_message(3, Json(std::string("bad \xff byte")))));
    run(one(fw::resolve_message(1, "second answer")));  // ignored: already settled
    run(one(fw::resolve_message(99, nullptr)));         // unknown call: ignored
    Json outcome = json("outcome");
    EXPECT_EQ(outcome["a"][0], "ok");
    EXPECT_EQ(outcome["a"][1]["text"], value["text"]);
    EXPECT_EQ(outcome["b"], (Json{"no", "Command Pack not found: \u00e9\u2028'\"\n"}));
    EXPECT_EQ(outcome["c"], (Json{"ok", "bad \xef\xbf\xbd byte"}));
}

// listen's promise gives back a function that removes that listener. Each listener receives an
// object holding event and payload. console.error and reportError are silenced, so the throwing
// listener only shows that the others still run.
TEST_F(BridgeScript, EventsReachTheirListenersInOrder) {
    run("var seen = []; var stop;"
        "window.__ZEMBRIX__.listen('operation-progress', e => seen.push(['one', e.event, "
        "e.payload]))"
        "  .then(f => stop = f);"
        "window.__ZEMBRIX__.listen('operation-progress', e => { throw new Error('bad listener'); "
        "});"
        "window.__ZEMBRIX__.listen('drag-drop', e => seen.push(['drop', e.payload]));"
        "console.error = () => {}; window.reportError = () => {};");
    run(one(
        fw::event_message("operation-progress", {{"current", 0}, {"total", 2}, {"message", "x"}})));
    run(one(fw::event_message("drag-drop", {{"paths", {"/tmp/a b"}}})));
    run(one(
        fw::event_message("operation-progress", {{"current", 1}, {"total", 2}, {"message", "y"}})));
    // stop was set by the listen promise's handler in an earlier evaluation. After this call, the
    // first listener gets nothing, and the "other" event reaches no one.
    run("stop()");
    run(one(
        fw::event_message("operation-progress", {{"current", 2}, {"total", 2}, {"message", "z"}})));
    run(one(fw::event_message("other", 1)));
    EXPECT_EQ(json("seen"),
              Json::parse(R"([["one","operation-progress",{"current":0,"total":2,"message":"x"}],
                               ["drop",{"paths":["/tmp/a b"]}],
                               ["one","operation-progress",{"current":1,"total":2,"message":"y"}]])"));
}

// The seven entries trace the batch like this. Event 0 reaches both listeners. Event 1 makes the
// first listener throw, counted once by reportError, so only "second" is recorded. Event 2 is
// recorded twice, and so is event 3, which comes after the reply. outcome's 7 is seen.length when
// the reply's handler ran, so it ran only after the last event.
TEST_F(BridgeScript, ABatchHandsEachEventToTheListenerOnItsOwnInOrder) {
    run("var seen = []; var outcome = null; var failures = 0;"
        "window.reportError = () => failures++;"
        "window.__ZEMBRIX__.invoke('pack').then(v => outcome = [seen.length, v]);"
        "window.__ZEMBRIX__.listen('operation-progress', e => {"
        "  if (e.payload.current === 1) throw new Error('a bad moment');"
        "  seen.push(e.payload.current); });"
        "window.__ZEMBRIX__.listen('operation-progress', e => seen.push('second'));");
    // Events and the reply one after the other in one evaluation, as the page channel sends
    // them when they waited together.
    std::vector<std::string> batch;
    // Three events with current 0, 1 and 2 come before the reply. A fourth, without a message,
    // follows it.
    for (int i = 0; i < 3; ++i) {
        batch.push_back(fw::event_message("operation-progress",
                                          {{"current", i}, {"total", 3}, {"message", "Packing"}}));
    }
    batch.push_back(fw::resolve_message(1, "Creado: /o.zorv"));
    batch.push_back(fw::event_message("operation-progress", {{"current", 3}, {"total", 3}}));
    run(joined(fw::batch_scripts(batch)));
    // A listener that throws loses nothing for the others, nor the rest of the batch.
    EXPECT_EQ(json("seen"), Json::parse(R"([0, "second", "second", 2, "second", 3, "second"])"));
    EXPECT_EQ(json("failures"), Json(1));
    // The reply settles its call in its place: its handler runs once the batch is through.
    EXPECT_EQ(json("outcome"), Json::parse(R"([7, "Creado: /o.zorv"])"));
}

// Each element mixes backslashes, zero to four extra apostrophes and é, so that part boundaries
// fall beside every escape.
TEST_F(BridgeScript, ALongBatchComesInPartsAndIsTakenWholeOnTheLast) {
    // Backslashes and apostrophes everywhere, so that parts end next to every kind of escape.
    Json value = Json::array();
    for (int i = 0; i < 40; ++i) value.push_back("a\\'b\\\\" + std::string(i % 5, '\'') + "\u00e9");
    std::uint64_t id = 0;
    // For part bounds of 2, 3, 7 and 64 bytes, one message splits into more than two scripts. ++id
    // answers the invoke just made, since ids run 1, 2, 3, 4 in this context.
    for (std::size_t bytes : {2u, 3u, 7u, 64u}) {
        run("var outcome = null; window.__ZEMBRIX__.invoke('inspect_archive').then(v => outcome = "
            "v);");
        const auto scripts =
            fw::batch_scripts(std::vector<std::string>{fw::resolve_message(++id, value)}, bytes);
        ASSERT_GT(scripts.size(), 2u) << bytes;
        for (std::size_t i = 0; i + 1 < scripts.size(); ++i) {
            run(scripts[i]);
            EXPECT_EQ(run("outcome"), "null") << bytes << " part " << i;
        }
        run(scripts.back());
        // Only the last part settles the call, with the value intact.
        EXPECT_EQ(json("outcome"), value) << bytes;
    }
    // A batch within the bound is one script.
    EXPECT_EQ(fw::batch_scripts(std::vector<std::string>{fw::resolve_message(++id, value)}).size(),
              1u);
}

TEST_F(BridgeScript, ALargeArrayGoesAheadInSlicesAndTheValueArrivesTheSame) {
    run("var outcome = null; window.__ZEMBRIX__.invoke('inspect_archive').then(v => outcome = v);");
    Json files = Json::array();
    for (int i = 0; i < 300; ++i)
        files.push_back({{"path", "dir/file " + std::to_string(i) + " l'\u00e9t\u00e9"},
                         {"size", i},
                         {"sha256", std::string(64, 'a')}});
    const Json value = {{"version", 1},
                        {"files", files},
                        {"empty", Json::array()},
                        {"short", {1, 2}},
                        {"last", "x"}};
    // With 1000-byte slices, the 300-entry files array needs more than ten messages, and all but
    // the last leave the call waiting.
    const auto messages = resolving(1, value, 1000);
    ASSERT_GT(messages.size(), 10u);
    for (std::size_t i = 0; i + 1 < messages.size(); ++i) {
        run(one(messages[i]));
        EXPECT_EQ(run("outcome"), "null") << "message " << i;
    }
    run(one(messages.back()));
    // Every member in its place, the array's elements in their order.
    EXPECT_EQ(json("outcome"), value);

    // What fits one slice goes in one message, as resolve_message writes it; slices of a call
    // that is not waiting change nothing.
    EXPECT_EQ(resolving(2, value), std::vector<std::string>{fw::resolve_message(2, value)});
    // Even a large array, when it is the whole value, comes as one message at this slice size.
    // Only arrays inside the value are sliced.
    EXPECT_EQ(resolving(3, files, 1000), std::vector<std::string>{fw::resolve_message(3, files)});
    // This invoke is call 2. Replaying the slices for call 1, which is already settled, must
    // neither disturb call 1's value nor leak into call 2. Call 2's empty files shows that nothing
    // leaked.
    run("var late = null; window.__ZEMBRIX__.invoke('inspect_archive').then(v => late = v);");
    for (const auto& message : resolving(1, value, 1000)) run(one(message));
    run(one(fw::resolve_message(2, Json{{"files", Json::array()}})));
    EXPECT_EQ(json("late"), (Json{{"files", Json::array()}}));
    EXPECT_EQ(json("outcome"), value);
}
