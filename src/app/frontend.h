#pragma once

#include <memory>
#include <ostream>
#include <string>

#include "base/app_view.h"

namespace tambo::app {

class Application;

// What the program shows and where its main thread runs: windows, or stdout and a plain loop.
class Frontend {
  public:
    virtual ~Frontend() = default;
    virtual base::AppView& View() = 0;
    virtual base::EventLoop& Loop() = 0;
    // Once the application has started: the windows take its objects and show themselves.
    virtual void Attach(Application& application) = 0;
    // Before the application's teardown: the windows let go of its objects.
    virtual void Detach() = 0;
    // The main loop, until the event loop's Quit.
    virtual void Run() = 0;
};

std::unique_ptr<Frontend> MakeHeadlessFrontend(std::ostream& out, bool journal = false);

// The desktop windows; null with the reason when this build or this session has none (no
// display). Defined by the desktop library, or by a stand-in in builds without it.
std::unique_ptr<Frontend> MakeDesktopFrontend(int& argc, char** argv, std::string& reason);

}  // namespace tambo::app
