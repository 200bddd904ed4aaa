// The entry pipeline's own rules: the bytes an entry holds stay held until its worker is done
// with them, whether it came whole or streams; what an entry holds of the budget comes back
// once its outcome is taken; and entries wait while those in flight hold too much of it.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "archive/entry_pipeline.hpp"

namespace zembrix::archive {
namespace {

constexpr std::uint64_t MiB = std::uint64_t{1} << 20;

// Holds a worker inside an entry's data until the test lets it through.
struct Gate {
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
    void pass() {
        std::unique_lock lock(mutex);
        opened.wait(lock, [&] { return open; });
    }
    void let_through() {
        {
            std::lock_guard lock(mutex);
            open = true;
        }
        opened.notify_all();
    }
};

// Counts the data it was given, waiting at the gate first; its outcome names the entry.
class GatedProcessor : public EntryProcessor {
  public:
    GatedProcessor(Gate& gate, std::atomic<std::uint64_t>& taken) : gate_(gate), taken_(taken) {}
    void start(const EntryHeader& header) override { path_ = header.metadata.relative_path; }
    void data(std::span<const std::byte> bytes) override {
        gate_.pass();
        taken_ += bytes.size();
    }
    Result<std::string> finish() override { return "done " + path_; }
    void abandon() noexcept override {}

  private:
    Gate& gate_;
    std::atomic<std::uint64_t>& taken_;
    std::string path_;
};

struct Fixture {
    Gate gate;
    std::atomic<std::uint64_t> taken{0};
    EntryPipeline pipeline{1, 16, [this] { return std::make_unique<GatedProcessor>(gate, taken); }};
};

EntryHeader header(std::string path, std::uint64_t index, std::uint64_t data_size) {
    EntryHeader h;
    h.index = index;
    h.metadata.relative_path = std::move(path);
    h.data_size = data_size;
    return h;
}

// A header charged `bytes` of `budget`.
EntryHeader charged(std::string path, std::uint64_t index, MemoryBudget& budget,
                    std::uint64_t bytes) {
    EntryHeader h = header(std::move(path), index, 0);
    h.charge = Charge(budget);
    EXPECT_TRUE(h.charge.take(bytes));
    return h;
}

// Takes the next outcomes; the path of the entry after them, if it was handed over.
std::vector<EntryPipeline::Taken> take(EntryPipeline& pipeline, const std::string*& next_path) {
    std::vector<EntryPipeline::Taken> taken;
    EXPECT_TRUE(pipeline.take(taken, next_path));
    return taken;
}

TEST(EntryPipeline, DataStaysHeldUntilItsWorkerIsDoneWithIt) {
    const std::string buffer(1000, 'z');
    const auto bytes = std::as_bytes(std::span(buffer));
    for (const bool streams : {false, true}) {
        SCOPED_TRACE(streams ? "an entry that streams" : "an entry handed over whole");
        Fixture f;
        // Payload positions 100 to 300, in two pieces.
        const DataPiece first{bytes.subspan(100, 100), 200}, second{bytes.subspan(200, 100), 300};
        if (streams) {
            ASSERT_TRUE(f.pipeline.add(header("a", 0, 200)));
            f.pipeline.add_data(first);
            f.pipeline.add_data(second);
            f.pipeline.end_data();
        } else {
            std::vector<EntryPipeline::Entry> run(1);
            run[0].header = header("a", 0, 200);
            run[0].pieces = {first, second};
            ASSERT_TRUE(f.pipeline.add_whole(run));
        }
        EXPECT_FALSE(f.pipeline.holds_before(100));
        EXPECT_TRUE(f.pipeline.holds_before(101));
        // The decoder's wait ends only once the worker has taken all of it through.
        std::uint64_t taken_when_released = 0;
        bool held_when_released = true;
        std::thread decoder([&] {
            f.pipeline.wait_released(300);
            held_when_released = f.pipeline.holds_before(300);
            taken_when_released = f.taken;
        });
        f.gate.let_through();
        decoder.join();
        EXPECT_FALSE(held_when_released);
        EXPECT_EQ(taken_when_released, 200u);
        f.pipeline.end_entries();
        const std::string* next_path = f.pipeline.next();
        ASSERT_TRUE(next_path);
        EXPECT_EQ(*next_path, "a");
        auto taken = take(f.pipeline, next_path);
        ASSERT_EQ(taken.size(), 1u);
        ASSERT_TRUE(taken[0].outcome && *taken[0].outcome);
        EXPECT_EQ(**taken[0].outcome, "done a");
        EXPECT_EQ(next_path, nullptr);
    }
}

TEST(EntryPipeline, WhatAnEntryHoldsOfTheBudgetComesBackOnceItsOutcomeIsTaken) {
    const std::uint64_t start = 64 * MiB;
    MemoryBudget budget(start);
    Fixture f;
    f.gate.let_through();
    std::vector<EntryPipeline::Entry> run(3);
    for (std::uint64_t i = 0; i < run.size(); ++i)
        run[i].header = charged("e" + std::to_string(i), i, budget, 1000);
    ASSERT_TRUE(f.pipeline.add_whole(run));
    f.pipeline.end_entries();
    EXPECT_EQ(budget.left(), start - 3000);
    std::vector<EntryPipeline::Taken> taken;
    const std::string* next_path = f.pipeline.next();
    while (next_path) {
        auto more = take(f.pipeline, next_path);
        for (auto& t : more) taken.push_back(std::move(t));
    }
    ASSERT_EQ(taken.size(), 3u);
    // Until the taking thread lets go of them.
    EXPECT_EQ(budget.left(), start - 3000);
    taken.clear();
    EXPECT_EQ(budget.left(), start);
}

TEST(EntryPipeline, EntriesWaitWhileThoseInThePipelineHoldMoreThanTheirShare) {
    MemoryBudget budget(1024 * MiB);
    Fixture f;
    const std::string buffer(10, 'z');
    // The first entry holds 10 MiB (and its worker waits at the gate): the second, 10 MiB
    // more, waits until the first's outcome is taken.
    std::vector<EntryPipeline::Entry> run(1);
    run[0].header = charged("first", 0, budget, 10 * MiB);
    run[0].header.data_size = buffer.size();
    run[0].pieces = {DataPiece{std::as_bytes(std::span(buffer)), 10}};
    ASSERT_TRUE(f.pipeline.add_whole(run));
    std::thread decoder([&] {
        EXPECT_TRUE(f.pipeline.add(charged("second", 1, budget, 10 * MiB)));
        f.pipeline.end_data();
        f.pipeline.end_entries();
    });
    const std::string* next_path = f.pipeline.next();
    ASSERT_TRUE(next_path);
    EXPECT_EQ(*next_path, "first");
    f.gate.let_through();
    auto taken = take(f.pipeline, next_path);
    ASSERT_EQ(taken.size(), 1u);
    // The second had not been handed over when the first was taken.
    EXPECT_EQ(next_path, nullptr);
    next_path = f.pipeline.next();
    ASSERT_TRUE(next_path);
    EXPECT_EQ(*next_path, "second");
    taken = take(f.pipeline, next_path);
    ASSERT_EQ(taken.size(), 1u);
    decoder.join();
    // Into a pipeline that holds nothing, one entry always goes, however much it holds.
    Fixture empty;
    EXPECT_TRUE(empty.pipeline.add(charged("large", 0, budget, 4 * kChargesInFlight)));
    empty.pipeline.end_data();
    empty.pipeline.end_entries();
}

}  // namespace
}  // namespace zembrix::archive
