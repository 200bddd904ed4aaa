// An unbounded multi-producer, single-consumer queue: sending never blocks and fails only once
// the receiver is gone; receiving never blocks. Each job of the window has one.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace zembrix::gui {

template <class T>
class Receiver;
template <class T>
class Sender;

namespace detail {

// A linked queue in which producers only swap the tail (one atomic exchange per send) and the
// one consumer walks from the head, so neither side ever waits for the other.
template <class T>
class ChannelState {
  public:
    ChannelState() : head_(new Node), tail_(head_) {}
    ~ChannelState() {
        while (Node* node = head_) {
            head_ = node->next.load(std::memory_order_relaxed);
            delete node;
        }
    }
    ChannelState(const ChannelState&) = delete;
    ChannelState& operator=(const ChannelState&) = delete;

    void push(T value) {
        Node* node = new Node;
        node->value.emplace(std::move(value));
        Node* previous = tail_.exchange(node, std::memory_order_acq_rel);
        previous->next.store(node, std::memory_order_release);
    }

    // The oldest value, or nothing when none is visible yet.
    std::optional<T> pop() {
        Node* next = head_->next.load(std::memory_order_acquire);
        if (next == nullptr) return std::nullopt;
        delete head_;
        head_ = next;
        std::optional<T> value = std::move(next->value);
        next->value.reset();
        return value;
    }

    std::atomic<int> senders{0};
    std::atomic<bool> receiver_alive{true};
    std::function<void()> waker;  // called after each delivered send; thread-safe

  private:
    struct Node {
        std::atomic<Node*> next{nullptr};
        std::optional<T> value;
    };
    Node* head_;  // consumer side: a node whose value is already taken
    std::atomic<Node*> tail_;
};

}  // namespace detail

enum class ReceiveStatus { Received, Empty, Closed };

template <class T>
class Sender {
  public:
    Sender(const Sender& other) : state_(other.state_) { ++state_->senders; }
    Sender(Sender&& other) noexcept = default;
    Sender& operator=(const Sender&) = delete;
    Sender& operator=(Sender&&) = delete;
    ~Sender() {
        if (state_) --state_->senders;
    }

    // Delivers `value`, or returns false (dropping it) when the receiver is gone.
    bool send(T value) const {
        if (!state_->receiver_alive.load(std::memory_order_acquire)) return false;
        state_->push(std::move(value));
        if (state_->waker) state_->waker();
        return true;
    }

  private:
    template <class U>
    friend std::pair<Sender<U>, Receiver<U>> make_channel(std::function<void()> waker);
    explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {
        ++state_->senders;
    }
    std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
class Receiver {
  public:
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept {
        close();
        state_ = std::move(other.state_);
        return *this;
    }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() { close(); }

    // One value if any is waiting; Closed once every sender is gone and nothing is left.
    ReceiveStatus try_receive(std::optional<T>& out) {
        // Read the sender count first: a value sent before the last sender left is then seen.
        const bool no_senders = state_->senders.load(std::memory_order_acquire) == 0;
        out = state_->pop();
        if (out) return ReceiveStatus::Received;
        return no_senders ? ReceiveStatus::Closed : ReceiveStatus::Empty;
    }

  private:
    template <class U>
    friend std::pair<Sender<U>, Receiver<U>> make_channel(std::function<void()> waker);
    explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
    void close() {
        if (state_) state_->receiver_alive.store(false, std::memory_order_release);
    }
    std::shared_ptr<detail::ChannelState<T>> state_;
};

// A new channel; `waker` (may be empty) runs on the sending thread after every delivered send.
template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel(std::function<void()> waker = {}) {
    auto state = std::make_shared<detail::ChannelState<T>>();
    state->waker = std::move(waker);
    return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace zembrix::gui
