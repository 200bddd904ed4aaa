// Test doubles of the framework's reply channel and application handle that record what the
// commands send, and a temporary folder.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "framework/command.hpp"
#include "patience.hpp"
#include "temp_dir.hpp"

namespace zembrix::desktop::testing {

using framework::Json;

// Keeps the first answer, counts every answer, and lets a test wait for the first.
class RecordingReply final : public framework::Reply {
  public:
    void resolve(Json value) override { answer(std::move(value)); }
    void reject(std::string error) override { answer(std::unexpected(std::move(error))); }

    // The first answer; a test failure and an error text when none came at all.
    std::expected<Json, std::string> wait() {
        std::unique_lock lock(mutex_);
        if (!ready_.wait_for(lock, zembrix::testing::kPatience,
                             [this] { return first_.has_value(); })) {
            ADD_FAILURE() << "no reply";
            return std::unexpected("<no reply>");
        }
        return *first_;
    }

    bool answered() {
        std::lock_guard lock(mutex_);
        return first_.has_value();
    }

    int answers() {
        std::lock_guard lock(mutex_);
        return count_;
    }

  private:
    void answer(std::expected<Json, std::string> value) {
        std::lock_guard lock(mutex_);
        ++count_;
        if (!first_) first_ = std::move(value);
        ready_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable ready_;
    std::optional<std::expected<Json, std::string>> first_;
    int count_ = 0;
};

struct Event {
    std::string name;
    std::string payload;  // compact JSON text
};

class RecordingApp final : public framework::AppHandle {
  public:
    void emit(const std::string& event, const Json& payload) override {
        if (on_emit) on_emit();
        std::lock_guard lock(mutex_);
        events_.push_back({event, payload.dump()});
    }
    void request_exit(int code) override {
        std::lock_guard lock(mutex_);
        exits_.push_back(code);
    }

    std::vector<Event> events() {
        std::lock_guard lock(mutex_);
        return events_;
    }
    std::vector<int> exits() {
        std::lock_guard lock(mutex_);
        return exits_;
    }

    framework::ExitHold hold_exit() override {
        ++*holds_;
        return std::make_shared<const Hold>(holds_);
    }
    // How many exit holds are alive.
    int holds() const { return *holds_; }

    // Runs before each event is recorded, on the thread that emits it: a test holds a job
    // in the middle of its work here. Set before the job starts.
    std::function<void()> on_emit;

  private:
    struct Hold {
        explicit Hold(std::shared_ptr<std::atomic<int>> count) : count(std::move(count)) {}
        ~Hold() { --*count; }
        std::shared_ptr<std::atomic<int>> count;
    };

    std::mutex mutex_;
    std::vector<Event> events_;
    std::vector<int> exits_;
    std::shared_ptr<std::atomic<int>> holds_ = std::make_shared<std::atomic<int>>(0);
};

// Folders and files of the shared test support.
using zembrix::testing::read_file;
using zembrix::testing::TempDir;
using zembrix::testing::write_file;

}  // namespace zembrix::desktop::testing
