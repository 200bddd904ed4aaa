// The job channel: unbounded, never blocking, closed once its senders are gone, and harmless
// to send on after the window has gone.
#include <atomic>
#include <thread>

#include "gui/channel.hpp"
#include "gui_support.hpp"

namespace zembrix::testing {
namespace {

using gui::ReceiveStatus;

TEST(JobChannel, DeliversInOrderAndClosesAfterTheLastValue) {
    // Before anything is sent the receiver reports Empty, not Closed.
    auto [sender, receiver] = gui::make_channel<int>();
    std::optional<int> value;
    EXPECT_EQ(receiver.try_receive(value), ReceiveStatus::Empty);
    {
        // Moving into first leaves the original sender empty, so first and its copy second are the
        // only live senders.
        const gui::Sender<int> first = std::move(sender);
        {
            const gui::Sender<int> second = first;
            for (int i = 0; i < 3; ++i) EXPECT_TRUE(first.send(i));
            EXPECT_TRUE(second.send(3));
        }
        ASSERT_EQ(receiver.try_receive(value), ReceiveStatus::Received);
        EXPECT_EQ(value, 0);
        // second is gone, but first still holds the channel open, so this send succeeds.
        EXPECT_TRUE(first.send(4));
    }
    // Everything sent before the last sender went still arrives, then the channel is closed.
    for (int i = 1; i < 5; ++i) {
        ASSERT_EQ(receiver.try_receive(value), ReceiveStatus::Received);
        EXPECT_EQ(value, i);
    }
    EXPECT_EQ(receiver.try_receive(value), ReceiveStatus::Closed);
    // Closed repeats on every later call.
    EXPECT_EQ(receiver.try_receive(value), ReceiveStatus::Closed);
}

TEST(JobChannel, SendingFailsQuietlyOnceTheReceiverIsGone) {
    int wakes = 0;
    // The callback passed to make_channel counts the wakes; it ran for the successful send and
    // does not run for the failed one.
    auto [sender, receiver] = gui::make_channel<std::string>([&wakes] { ++wakes; });
    EXPECT_TRUE(sender.send("seen"));
    EXPECT_EQ(wakes, 1);
    { const auto gone = std::move(receiver); }
    EXPECT_FALSE(sender.send("lost"));
    EXPECT_EQ(wakes, 1);
}

TEST(JobChannel, ManySendersAtOnceLoseNothing) {
    constexpr int kSenders = 4;
    constexpr int kEach = 20000;
    auto [sender, receiver] = gui::make_channel<std::pair<int, int>>();
    std::vector<std::thread> threads;
    for (int s = 0; s < kSenders; ++s) {
        // Each thread captures its own copy of the sender, so the channel stays open while the
        // copies live.
        threads.emplace_back([s, copy = sender] {
            for (int i = 0; i < kEach; ++i) copy.send({s, i});
        });
    }
    { const auto dropped = std::move(sender); }
    std::vector<int> next(kSenders, 0);
    int received = 0;
    // Busy polling: Empty just tries again, and only Closed ends the loop.
    for (;;) {
        std::optional<std::pair<int, int>> value;
        const ReceiveStatus status = receiver.try_receive(value);
        if (status == ReceiveStatus::Closed) break;
        if (status == ReceiveStatus::Empty) continue;
        // Each sender's values arrive in the order it sent them.
        ASSERT_EQ(value->second, next[value->first]);
        ++next[value->first];
        ++received;
    }
    for (std::thread& t : threads) t.join();
    // 4 senders × 20000 values = 80000 received.
    EXPECT_EQ(received, kSenders * kEach);
}

TEST(JobChannel, AWorkerWhoseWindowIsGoneStillFinishesItsWork) {
    TempDir dir;
    write_file(dir / "in.txt", "text");
    auto [sender, receiver] = gui::make_channel<gui::JobEvent>();
    { const auto window_closed = std::move(receiver); }
    const gui::Worker worker =
        gui::compress_worker((dir / "in.txt").string(), (dir / "in.zorv").string(), kSpanish);
    // The worker takes two senders, a progress copy and the original, both moved in.
    gui::JobSender progress = sender;
    worker(std::move(progress), std::move(sender));
    // Every send fails, yet the compressed file is still written.
    EXPECT_TRUE(std::filesystem::is_regular_file(dir / "in.zorv"));
}

}  // namespace
}  // namespace zembrix::testing
