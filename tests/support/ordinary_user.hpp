// Runs code that must meet file permissions as a user does, also when the tests run as root.
#pragma once

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <functional>
#include <thread>

#include <gtest/gtest.h>

namespace zembrix::testing {

// Runs `body` on a thread of its own whose capabilities to pass over file and folder
// permissions are dropped; capabilities belong to a thread, so the rest of the test keeps
// its own. For anyone but root the drop changes nothing.
inline void as_ordinary_user(const std::function<void()>& body) {
    std::thread([&body] {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct sets[_LINUX_CAPABILITY_U32S_3]{};
        ASSERT_EQ(::syscall(SYS_capget, &header, sets), 0);
        for (const int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) {
            const __u32 bit = 1u << (cap % 32);
            sets[cap / 32].effective &= ~bit;
            sets[cap / 32].permitted &= ~bit;
            sets[cap / 32].inheritable &= ~bit;
        }
        ASSERT_EQ(::syscall(SYS_capset, &header, sets), 0);
        body();
    }).join();
}

}  // namespace zembrix::testing
