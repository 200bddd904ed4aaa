// The main-thread queue: order across threads, tasks posted by tasks, and closing.
#include <glib.h>
#include <gtest/gtest.h>

#include <map>
#include <thread>
#include <vector>

#include "framework/main_thread.hpp"
#include "main_context.hpp"

namespace fw = zembrix::desktop::framework;
using zembrix::testing::spin_a_while;
using zembrix::testing::spin_until;

// Four threads post 2000 tasks each at once. The tasks run only on this thread as the context
// iterates, so seen needs no lock. Only each thread's own order is checked, not how the threads
// interleave.
TEST(MainThreadQueue, KeepsEachThreadsOrder) {
    // The test thread owns the default context, as the GTK main thread does.
    ASSERT_TRUE(g_main_context_acquire(nullptr));
    auto queue = fw::MainThreadQueue::create();
    constexpr int kThreads = 4, kPosts = 2000;
    std::vector<std::pair<int, int>> seen;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPosts; ++i)
                queue->post([&seen, t, i] { seen.emplace_back(t, i); });
        });
    }
    // The queue is drained while posting is still going on, then again after the joins to pick up
    // the rest.
    spin_until([&] { return seen.size() == kThreads * kPosts; });
    for (auto& thread : threads) thread.join();
    spin_until([&] { return seen.size() == kThreads * kPosts; });
    ASSERT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kPosts));
    std::map<int, int> next;
    // The map starts every thread's expected index at 0, so each thread must show 0, 1, 2 and so
    // on in turn.
    for (auto [t, i] : seen) EXPECT_EQ(i, next[t]++) << "thread " << t;
    g_main_context_release(nullptr);
}

// A task posted from inside a running task goes behind task 2, which was already queued. It does
// not run straight away or jump ahead.
TEST(MainThreadQueue, ATaskPostedByATaskWaitsItsTurn) {
    ASSERT_TRUE(g_main_context_acquire(nullptr));
    auto queue = fw::MainThreadQueue::create();
    std::vector<int> seen;
    std::thread([&] {
        queue->post([&] {
            seen.push_back(1);
            queue->post([&] { seen.push_back(3); });
        });
        queue->post([&] { seen.push_back(2); });
    }).join();
    spin_until([&] { return seen.size() == 3; });
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));
    g_main_context_release(nullptr);
}

// close drops the task queued before it as well as later posts, whether they come from another
// thread or from the owning thread. spin_a_while gives any leftover task a chance to show up in
// ran.
TEST(MainThreadQueue, DropsEverythingOnceClosed) {
    ASSERT_TRUE(g_main_context_acquire(nullptr));
    auto queue = fw::MainThreadQueue::create();
    int ran = 0;
    std::thread([&] { queue->post([&] { ++ran; }); }).join();
    queue->close();
    std::thread([&] { queue->post([&] { ++ran; }); }).join();
    queue->post([&] { ++ran; });
    spin_a_while();
    EXPECT_EQ(ran, 0);
    g_main_context_release(nullptr);
}
