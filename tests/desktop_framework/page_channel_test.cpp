// The page channel: every message sent from any thread reaches the page once, in order, many
// to one evaluation, with one evaluation in the page at a time.
#include <glib.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "framework/page_channel.hpp"
#include "main_context.hpp"

namespace fw = zembrix::desktop::framework;
using zembrix::testing::spin_a_while;
using zembrix::testing::spin_until;

namespace {

// A page that takes its time: each evaluation stays in it until the test finishes it.
struct SlowPage {
    std::vector<std::string> batches;
    std::function<void()> finish;  // of the evaluation in the page, if any
    int in_page = 0, most_in_page = 0;

    fw::PageChannel::Evaluate evaluate() {
        return [this](std::string script, std::function<void()> done) {
            batches.push_back(std::move(script));
            most_in_page = std::max(most_in_page, ++in_page);
            finish = [this, done = std::move(done)] {
                --in_page;
                done();
            };
        };
    }

    // The page has run the evaluation in it.
    void finish_one() {
        auto finishing = std::move(finish);
        finish = nullptr;
        finishing();
    }
};

// The messages one after the other in one script: "<thread>:<index>;" each, so that a batch
// can be cut back into its messages.
std::vector<std::string> joined(std::span<const std::string> messages) {
    std::string out;
    for (const auto& message : messages) out += message;
    return {out};
}

std::vector<std::pair<int, int>> messages_of(const std::vector<std::string>& batches) {
    std::vector<std::pair<int, int>> out;
    for (const auto& batch : batches) {
        std::size_t at = 0;
        while (at < batch.size()) {
            const std::size_t colon = batch.find(':', at), end = batch.find(';', at);
            out.emplace_back(std::stoi(batch.substr(at, colon - at)),
                             std::stoi(batch.substr(colon + 1, end - colon - 1)));
            at = end + 1;
        }
    }
    return out;
}

std::string message(int thread, int index) {
    return std::to_string(thread) + ":" + std::to_string(index) + ";";
}

class PageChannelTest : public ::testing::Test {
  protected:
    // The test thread owns the default context, as the GTK main thread does.
    void SetUp() override { ASSERT_TRUE(g_main_context_acquire(nullptr)); }
    void TearDown() override { g_main_context_release(nullptr); }

    std::shared_ptr<fw::MainThreadQueue> queue = fw::MainThreadQueue::create();
    SlowPage page;
};

}  // namespace

TEST_F(PageChannelTest, WhatComesWhileThePageIsBusyGoesInTheNextBatch) {
    auto channel = fw::PageChannel::create(queue, &joined, page.evaluate());
    channel->send(message(0, 0));
    spin_until([&] { return page.batches.size() == 1; });
    ASSERT_EQ(page.batches, std::vector<std::string>{"0:0;"});

    // The page is still running the first: the next ones wait, all for one evaluation.
    for (int i = 1; i <= 500; ++i) channel->send(message(0, i));
    spin_a_while();
    EXPECT_EQ(page.batches.size(), 1u);

    page.finish_one();
    spin_until([&] { return page.batches.size() == 2; });
    ASSERT_EQ(page.batches.size(), 2u);
    EXPECT_EQ(messages_of({page.batches[1]}).size(), 500u);
    EXPECT_EQ(page.most_in_page, 1);

    // Once the page is done and nothing waits, nothing more is evaluated; a later message
    // goes on its own.
    page.finish_one();
    spin_a_while();
    EXPECT_EQ(page.batches.size(), 2u);
    channel->send(message(0, 501));
    spin_until([&] { return page.batches.size() == 3; });
    EXPECT_EQ(page.batches.back(), "0:501;");
}

TEST_F(PageChannelTest, EveryMessageOfEveryThreadArrivesOnceInItsOrder) {
    // Small batches, so that many evaluations take turns with the senders.
    auto channel = fw::PageChannel::create(queue, &joined, page.evaluate(), 64);
    constexpr int kThreads = 4, kMessages = 5000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kMessages; ++i) channel->send(message(t, i));
        });
    }
    std::size_t seen = 0, counted = 0;
    auto all_in = [&] {
        for (; counted < page.batches.size(); ++counted)
            seen += messages_of({page.batches[counted]}).size();
        return seen == static_cast<std::size_t>(kThreads * kMessages);
    };
    spin_until([&] {
        if (all_in()) return true;
        if (page.finish) page.finish_one();
        return false;
    });
    for (auto& thread : threads) thread.join();
    ASSERT_EQ(seen, static_cast<std::size_t>(kThreads * kMessages));
    EXPECT_EQ(page.most_in_page, 1);

    std::map<int, int> next;
    for (auto [t, i] : messages_of(page.batches)) EXPECT_EQ(i, next[t]++) << "thread " << t;
    for (const auto& batch : page.batches) {
        // Whole messages only, none split; over the bound only as one message alone.
        EXPECT_EQ(batch.back(), ';');
        EXPECT_TRUE(batch.size() <= 64 || messages_of({batch}).size() == 1) << batch;
    }
}

TEST_F(PageChannelTest, NothingGoesToThePageOnceClosed) {
    auto channel = fw::PageChannel::create(queue, &joined, page.evaluate());
    channel->send(message(0, 0));
    spin_until([&] { return page.batches.size() == 1; });
    channel->send(message(0, 1));
    channel->close();
    std::thread([&] { channel->send(message(0, 2)); }).join();
    page.finish_one();
    spin_a_while();
    EXPECT_EQ(page.batches, std::vector<std::string>{"0:0;"});
}

TEST_F(PageChannelTest, ABatchOfSeveralScriptsRunsThemOneAtATimeBeforeTheNextBatch) {
    // Each message in a script of its own, as a long batch comes in parts.
    auto apart = [](std::span<const std::string> messages) {
        return std::vector<std::string>(messages.begin(), messages.end());
    };
    auto channel = fw::PageChannel::create(queue, apart, page.evaluate());
    channel->send(message(0, 0));
    spin_until([&] { return page.batches.size() == 1; });
    for (int i = 1; i <= 3; ++i) channel->send(message(0, i));
    page.finish_one();
    spin_until([&] { return page.batches.size() == 2; });
    // The batch of three is under way: a message sent now waits for its last script.
    channel->send(message(0, 4));
    for (std::size_t scripts = 3; scripts <= 5; ++scripts) {
        spin_a_while();
        ASSERT_EQ(page.batches.size(), scripts - 1);
        page.finish_one();
        spin_until([&] { return page.batches.size() == scripts; });
    }
    EXPECT_EQ(page.batches, (std::vector<std::string>{"0:0;", "0:1;", "0:2;", "0:3;", "0:4;"}));
    EXPECT_EQ(page.most_in_page, 1);
}
