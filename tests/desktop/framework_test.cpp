// The command framework's own pieces: debug texts, argument readers and the task runtime.
#include <atomic>
#include <future>
#include <limits>
#include <new>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "framework/args.hpp"
#include "framework/debug_text.hpp"
#include "framework/runtime.hpp"
#include "recording.hpp"

namespace zembrix::desktop {
namespace {

using framework::AsyncRuntime;
using framework::BlockingWork;
using framework::CommandArgs;
using framework::Json;
using testing::RecordingReply;

// One input text paired with the exact text expected for it.
struct TextCase {
    std::string input;
    std::string expected;
};

TEST(DebugQuoted, EscapesAsADebugString) {
    const std::vector<TextCase> cases = {
        {"plain", "\"plain\""},
        {"", "\"\""},
        {"say \"hi\"", R"("say \"hi\"")"},
        {"back\\slash", R"("back\\slash")"},
        {"a\nb\rc\td", R"("a\nb\rc\td")"},
        {std::string("nul\0end", 7), R"("nul\0end")"},
        {"\x01\x1b\x7f", R"("\u{1}\u{1b}\u{7f}")"},
        {"\xC2\x85", R"("\u{85}")"},
        {"it's", R"("it's")"},
        {"Año ñandú 日本", "\"Año ñandú 日本\""},
        {"bad\xFF"
         "byte",
         "\"bad\xEF\xBF\xBD"
         "byte\""},
    };
    for (const auto& c : cases) EXPECT_EQ(framework::debug_quoted(c.input), c.expected) << c.input;
}

// Floats use the shortest digits that read back as the same value, and whole values keep ".0". The
// plain layout holds from 0.00001 up to 1e15; 0.000001 becomes 1e-6 and 1e16 becomes 1e16.
// Exponents have no plus sign or padding, and 2^64 prints as 1.8446744073709552e19.
TEST(FloatText, ShortestFormInPlainOrExponentLayout) {
    const std::vector<std::pair<double, std::string>> cases = {
        {1.5, "1.5"},
        {1.0, "1.0"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {-2.5, "-2.5"},
        {0.1, "0.1"},
        {100.0, "100.0"},
        {123456.789, "123456.789"},
        {1e15, "1000000000000000.0"},
        {1e16, "1e16"},
        {1.2345e20, "1.2345e20"},
        {1e300, "1e300"},
        {0.001234, "0.001234"},
        {0.00001, "0.00001"},
        {0.000001, "1e-6"},
        {1.5e-7, "1.5e-7"},
        {18446744073709551616.0, "1.8446744073709552e19"},
    };
    for (const auto& [value, expected] : cases) EXPECT_EQ(framework::float_text(value), expected);
}

// The arguments text is parsed as JSON, so each case must be valid JSON text.
CommandArgs call_with(const std::string& command, const std::string& args_json) {
    return {command, Json::parse(args_json)};
}

// Every refusal reads "invalid args `key` for command `cmd`: invalid type: ", then the kind, then
// ", expected a string". Integers in both the signed and unsigned 64-bit ranges are printed
// exactly. 18446744073709551616, one past the unsigned maximum, is held as a float and printed
// through float_text. Arrays are "sequence" whatever they hold, and objects are "map".
TEST(ReadString, NamesEveryWrongValue) {
    const std::string prefix = "invalid args `input` for command `pack`: invalid type: ";
    const std::vector<TextCase> cases = {
        {"null", "null"},
        {"true", "boolean `true`"},
        {"false", "boolean `false`"},
        {"1", "integer `1`"},
        {"-3", "integer `-3`"},
        {"18446744073709551615", "integer `18446744073709551615`"},
        {"-9223372036854775808", "integer `-9223372036854775808`"},
        {"1.5", "floating point `1.5`"},
        {"2.0", "floating point `2.0`"},
        {"1e300", "floating point `1e300`"},
        {"18446744073709551616", "floating point `1.8446744073709552e19`"},
        {"[]", "sequence"},
        {"[\"a\"]", "sequence"},
        {"{}", "map"},
    };
    for (const auto& c : cases) {
        const auto result =
            framework::read_string(call_with("pack", "{\"input\":" + c.input + "}"), "input");
        ASSERT_FALSE(result) << c.input;
        EXPECT_EQ(result.error(), prefix + c.expected + ", expected a string") << c.input;
    }
}

// A string given where a boolean is expected is shown debug-quoted, so its quote and newline
// appear escaped.
TEST(ReadBool, RefusesAStringWithItsQuotedText) {
    const auto result =
        framework::read_bool(call_with("pick_file", R"({"zorvOnly":"tr\"ue\n"})"), "zorvOnly");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(),
              "invalid args `zorvOnly` for command `pick_file`: invalid type: string "
              R"("tr\"ue\n", expected a boolean)");
}

// Only true and false are taken; the integer 1 is refused rather than converted.
TEST(ReadBool, TakesOnlyABoolean) {
    EXPECT_EQ(framework::read_bool(call_with("pick_file", R"({"zorvOnly":true})"), "zorvOnly"),
              true);
    EXPECT_EQ(framework::read_bool(call_with("pick_file", R"({"zorvOnly":false})"), "zorvOnly"),
              false);
    EXPECT_EQ(
        framework::read_bool(call_with("pick_file", R"({"zorvOnly":1})"), "zorvOnly").error(),
        "invalid args `zorvOnly` for command `pick_file`: invalid type: integer `1`, expected a "
        "boolean");
}

// A missing key gives a message naming the command and key again. The same message applies to a
// key that differs only in case and to arguments that are no object. Arguments sent as bytes
// (nullopt) get their own message instead.
TEST(ArgValue, MissingKeyAndBytesPayload) {
    const std::string missing =
        "invalid args `destination` for command `unpack`: command unpack missing required key "
        "destination";
    EXPECT_EQ(
        framework::read_string(call_with("unpack", R"({"archive":"a"})"), "destination").error(),
        missing);
    // Keys are matched exactly.
    EXPECT_EQ(framework::read_string(call_with("unpack", R"({"Destination":"a"})"), "destination")
                  .error(),
              missing);
    // An arguments value that is no object holds no key.
    EXPECT_EQ(framework::read_string(call_with("unpack", R"(["a","b"])"), "destination").error(),
              missing);
    EXPECT_EQ(
        framework::read_string(CommandArgs{"unpack", std::nullopt}, "destination").error(),
        "invalid args `destination` for command `unpack`: command unpack expected a value for "
        "key destination but the IPC call used a bytes payload");
}

// The value comes back exactly as decoded from the JSON, backslashes and slash included, and
// unknown members are ignored. An empty string is a value, not a missing key.
TEST(ReadString, TakesTheTextUnchanged) {
    EXPECT_EQ(
        framework::read_string(call_with("pack", R"({"input":"C:\\x\\ñ/","extra":1})"), "input"),
        "C:\\x\\ñ/");
    EXPECT_EQ(framework::read_string(call_with("pack", R"({"input":""})"), "input"), "");
}

// --- runtime ---

BlockingWork value_work(Json value) {
    // The value is captured by copy, so the work returns the same value each time it runs.
    return [value] { return std::expected<Json, std::string>(value); };
}

// A start step that always succeeds and hands back the given work; the start is where a command
// would report refused arguments.
framework::TaskStart start_with(BlockingWork work) {
    return [work]() -> std::expected<BlockingWork, std::string> { return work; };
}

// A work's value or error text becomes the reply unchanged.
TEST(AsyncRuntime, SendsTheWorksValueOrErrorText) {
    AsyncRuntime runtime;
    auto ok = std::make_shared<RecordingReply>();
    auto failed = std::make_shared<RecordingReply>();
    runtime.spawn_task(ok, start_with(value_work(Json("done"))));
    runtime.spawn_task(failed, start_with([] {
                           return std::expected<Json, std::string>(std::unexpected("it failed"));
                       }));
    EXPECT_EQ(ok->wait(), Json("done"));
    EXPECT_EQ(failed->wait(), std::unexpected(std::string("it failed")));
}

// When the start fails, its text is the reply and no work runs. Shutting down afterwards does not
// answer the same reply a second time.
TEST(AsyncRuntime, AStartErrorIsTheReply) {
    AsyncRuntime runtime;
    auto reply = std::make_shared<RecordingReply>();
    runtime.spawn_task(reply, []() -> std::expected<BlockingWork, std::string> {
        return std::unexpected("bad argument");
    });
    EXPECT_EQ(reply->wait(), std::unexpected(std::string("bad argument")));
    runtime.shutdown();
    EXPECT_EQ(reply->answers(), 1);
}

// Exceptions become "task N panicked", where N counts tasks from 1 in spawn order within each
// runtime. A message is added, debug-quoted, from what(), a std::string or a string literal; any
// other thrown type gives no message. std::bad_alloc gives "out of memory" instead.
TEST(AsyncRuntime, PanicsBecomeTaskTexts) {
    AsyncRuntime runtime;
    std::vector<std::pair<BlockingWork, std::string>> cases;
    cases.emplace_back(
        []() -> std::expected<Json, std::string> { throw std::runtime_error("boom"); },
        "task 1 panicked with message \"boom\"");
    cases.emplace_back(
        []() -> std::expected<Json, std::string> { throw std::logic_error("say \"x\"\n\\"); },
        R"(task 2 panicked with message "say \"x\"\n\\")");
    cases.emplace_back(
        []() -> std::expected<Json, std::string> { throw std::string("owned text"); },
        "task 3 panicked with message \"owned text\"");
    cases.emplace_back([]() -> std::expected<Json, std::string> { throw "literal"; },
                       "task 4 panicked with message \"literal\"");
    cases.emplace_back([]() -> std::expected<Json, std::string> { throw 42; }, "task 5 panicked");
    // An allocation failure is the usual error value, not a panic.
    cases.emplace_back([]() -> std::expected<Json, std::string> { throw std::bad_alloc(); },
                       "out of memory");
    std::vector<std::shared_ptr<RecordingReply>> replies;
    // Each reply is awaited before the next spawn, so the case order fixes each task's id.
    for (auto& [work, expected] : cases) {
        replies.push_back(std::make_shared<RecordingReply>());
        runtime.spawn_task(replies.back(), start_with(work));
        // Ids follow the spawn order; wait so that each case's id is the one expected.
        EXPECT_EQ(replies.back()->wait(), std::unexpected(expected));
    }
}

// A throw from the start step is reported like a throw from the work, under the task's own id.
TEST(AsyncRuntime, AStartThatThrowsPanics) {
    AsyncRuntime runtime;
    auto reply = std::make_shared<RecordingReply>();
    runtime.spawn_task(reply, []() -> std::expected<BlockingWork, std::string> {
        throw std::out_of_range("index 3");
    });
    EXPECT_EQ(reply->wait(),
              std::unexpected(std::string("task 1 panicked with message \"index 3\"")));
}

// spawn_task_then passes the work's value to finish, and finish's value, error or throw becomes
// the reply. The throw reports task 3, so finish belongs to the task that ran the work. A failed
// work skips finish entirely.
TEST(AsyncRuntime, FinishTurnsTheValueIntoTheReply) {
    AsyncRuntime runtime;
    auto mapped = std::make_shared<RecordingReply>();
    auto refused = std::make_shared<RecordingReply>();
    auto thrown = std::make_shared<RecordingReply>();
    auto skipped = std::make_shared<RecordingReply>();
    // Atomic because finish would run on a runtime thread, not the test thread.
    std::atomic<bool> finish_ran_after_error = false;
    runtime.spawn_task_then(
        mapped, start_with(value_work(Json(2))),
        [](Json value) -> std::expected<Json, std::string> { return Json(value.get<int>() * 10); });
    EXPECT_EQ(mapped->wait(), Json(20));
    runtime.spawn_task_then(
        refused, start_with(value_work(Json(2))),
        [](Json) -> std::expected<Json, std::string> { return std::unexpected("finish refused"); });
    EXPECT_EQ(refused->wait(), std::unexpected(std::string("finish refused")));
    runtime.spawn_task_then(
        thrown, start_with(value_work(Json(2))),
        [](Json) -> std::expected<Json, std::string> { throw std::runtime_error("late"); });
    EXPECT_EQ(thrown->wait(),
              std::unexpected(std::string("task 3 panicked with message \"late\"")));
    runtime.spawn_task_then(
        skipped,
        start_with([] { return std::expected<Json, std::string>(std::unexpected("work failed")); }),
        [&](Json) -> std::expected<Json, std::string> {
            finish_ran_after_error = true;
            return Json();
        });
    EXPECT_EQ(skipped->wait(), std::unexpected(std::string("work failed")));
    EXPECT_FALSE(finish_ran_after_error);
}

// meet returns only when both works are inside it at once. If the single async worker ran a work
// itself, the second work could never start and the bounded wait would fail the reply.
TEST(AsyncRuntime, WorkRunsOnTheBlockingPoolWithoutHoldingTheAsyncWorker) {
    // One async worker and two works that only return once both run: this finishes only when
    // the blocking pool runs them side by side and the worker waits for neither.
    AsyncRuntime runtime(AsyncRuntime::Options{.async_workers = 1, .max_blocking_threads = 8});
    std::mutex mutex;
    std::condition_variable both;
    int running = 0;
    const auto meet = [&]() -> std::expected<Json, std::string> {
        std::unique_lock lock(mutex);
        ++running;
        both.notify_all();
        // The bounded wait turns a deadlock into an error reply instead of a hung test.
        if (!both.wait_for(lock, zembrix::testing::kPatience, [&] { return running == 2; }))
            return std::unexpected("works did not run side by side");
        return Json(std::this_thread::get_id() != std::thread::id() ? "met" : "");
    };
    auto first = std::make_shared<RecordingReply>();
    auto second = std::make_shared<RecordingReply>();
    runtime.spawn_task(first, start_with(meet));
    runtime.spawn_task(second, start_with(meet));
    EXPECT_EQ(first->wait(), Json("met"));
    EXPECT_EQ(second->wait(), Json("met"));
}

// Shutdown answers a still-running task as cancelled without waiting for its work, and a task
// spawned after shutdown is cancelled with the next id. No later event answers either reply again.
TEST(AsyncRuntime, ShutdownCancelsUnansweredTasksOnce) {
    auto runtime = std::make_unique<AsyncRuntime>();
    std::promise<void> started;
    std::promise<void> release;
    auto release_future = release.get_future().share();
    auto running = std::make_shared<RecordingReply>();
    runtime->spawn_task(running, start_with([&started, release_future] {
                            started.set_value();
                            release_future.wait();
                            return std::expected<Json, std::string>(Json("too late"));
                        }));
    started.get_future().wait();
    // Shutdown runs on its own thread so the test can release the blocked work even if shutdown
    // waits for it.
    std::thread stopper([&] { runtime->shutdown(); });
    // The running task is answered as cancelled while its work still runs.
    EXPECT_EQ(running->wait(), std::unexpected(std::string("task 1 was cancelled")));
    // The work now returns "too late", which must not become a second answer.
    release.set_value();
    stopper.join();
    EXPECT_EQ(running->answers(), 1);

    auto after = std::make_shared<RecordingReply>();
    runtime->spawn_task(after, start_with(value_work(Json(1))));
    EXPECT_EQ(after->wait(), std::unexpected(std::string("task 2 was cancelled")));
    // Destroying the runtime leaves the answer count of the task spawned after shutdown at 1.
    runtime.reset();
    EXPECT_EQ(after->answers(), 1);
}

}  // namespace
}  // namespace zembrix::desktop
