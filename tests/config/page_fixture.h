#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "call_log.h"
#include "receipt/command_threads.h"
#include "register_fixture.h"
#include "test_event_loop.h"

namespace tambo::config::testing {

using namespace std::chrono_literals;

inline constexpr auto kPatience = 20s;

// A configuration page against the emulated register: the test calls the page on the loop's
// thread, as the window would, and waits for what the page tells its view.
class PageFixture : public receipt::testing::RegisterFixture {
  protected:
    receipt::CommandThreadContext Context() { return {*link, loop, hooks, {}}; }
    void OnLoop(const std::function<void()>& call) { loop.RunSync(call); }
    // Until the page has no command running; read on the loop's thread.
    template <typename Page>
    bool WaitIdle(const Page& page) {
        return tambo::testing::WaitUntil(
            [&] {
                bool busy = true;
                loop.RunSync([&] { busy = page.Busy(); });
                return !busy;
            },
            kPatience);
    }
    // The configured port disappears: the next command run cannot open it.
    void UnplugPort() { settings.Get(base::keys::kSerialComPort).SetValue(GonePort()); }
    std::string GonePort() const { return (dir / "ttyGone").string(); }
    std::string GonePortMessage() const {
        return "message " + devicelink::ConnectionErrorText(GonePort(), 2);
    }
    // The data of each request frame of one command, in order.
    std::vector<std::string> FrameData(int command) const {
        std::vector<std::string> data;
        for (const auto& frame : Frames(command)) {
            data.push_back(frame.data);
        }
        return data;
    }

    tambo::testing::TestEventLoop loop;
    receipt::testing::RecordingHooks hooks;
    tambo::testing::CallLog calls;
};

}  // namespace tambo::config::testing
