// Calls the command router as the framework does: a name, an arguments value, a recording
// reply and application handle, the real runtime, and dialogs that record instead of opening.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "command_router.hpp"
#include "framework/runtime.hpp"
#include "recording.hpp"

namespace zembrix::desktop::testing {

// Answers every dialog with `answer` and records how it was asked; opens nothing.
class RecordingDialogs final : public platform::FileDialogs {
  public:
    struct Call {
        std::string kind;  // "open", "folder" or "save"
        std::optional<platform::DialogFilter> filter;
        std::string default_name;
        platform::DialogOptions options;
    };

    std::optional<std::filesystem::path> open_file(
        const std::optional<platform::DialogFilter>& filter,
        const platform::DialogOptions& options) override {
        calls.push_back({"open", filter, "", options});
        return answer;
    }
    std::optional<std::filesystem::path> pick_folder(
        const platform::DialogOptions& options) override {
        calls.push_back({"folder", std::nullopt, "", options});
        return answer;
    }
    std::optional<std::filesystem::path> save_file(
        const platform::DialogFilter& filter, const std::string& default_name,
        const platform::DialogOptions& options) override {
        calls.push_back({"save", filter, default_name, options});
        return answer;
    }

    std::optional<std::filesystem::path> answer;
    std::vector<Call> calls;
};

class RouterTest : public ::testing::Test {
  protected:
    struct Call {
        bool handled = false;
        std::shared_ptr<RecordingReply> reply;
    };

    Call call(const std::string& name, std::optional<Json> args) {
        CommandContext context{&dialogs, [this] { return process_arguments; }};
        framework::Invoke invoke{name, std::move(args), std::make_shared<RecordingReply>(), app,
                                 &runtime};
        auto reply = std::static_pointer_cast<RecordingReply>(invoke.reply);
        const bool handled = route_command(invoke, context);
        return {handled, reply};
    }

    Call call(const std::string& name, const char* args_json = "{}") {
        return call(name, Json::parse(args_json));
    }

    // The reply of a call the router must know.
    std::expected<Json, std::string> answer(const std::string& name, std::optional<Json> args) {
        Call result = call(name, std::move(args));
        EXPECT_TRUE(result.handled) << name;
        return result.reply->wait();
    }
    std::expected<Json, std::string> answer(const std::string& name, const char* args_json = "{}") {
        return answer(name, Json::parse(args_json));
    }

    std::vector<std::string> process_arguments{"/opt/zembrix/Zembrix"};
    RecordingDialogs dialogs;
    std::shared_ptr<RecordingApp> app = std::make_shared<RecordingApp>();
    framework::AsyncRuntime runtime;
};

inline std::unexpected<std::string> error_text(std::string text) {
    return std::unexpected(std::move(text));
}

}  // namespace zembrix::desktop::testing
