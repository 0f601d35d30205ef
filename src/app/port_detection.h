#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/app_view.h"
#include "devicelink/port_search.h"

namespace tambo::app {

// The port auto-detection as the user sees it: a window in the desktop build, a plain search
// without one. Main thread only.
class PortDetection {
  public:
    // found: a port answered; port: that port.
    using DoneHandler = std::function<void(bool found, const std::string& port)>;

    virtual ~PortDetection() = default;
    // Runs the detection; done runs later on the main thread, once. A second call while one
    // runs is ignored.
    virtual void Run(DoneHandler done) = 0;
};

// The detection without a window: one search over the listed ports, ended at its first end
// (nobody is there to press "Reincearca").
class HeadlessPortDetection final : public PortDetection {
  public:
    HeadlessPortDetection(devicelink::DeviceLink& link, base::EventLoop& loop, base::AppView& view,
                          devicelink::PortSearch::PortLister ports);
    ~HeadlessPortDetection() override;

    void Run(DoneHandler done) override;

  private:
    void Finished(devicelink::PortSearchResult result);

    devicelink::DeviceLink& m_link;
    base::EventLoop& m_loop;
    base::AppView& m_view;
    devicelink::PortSearch::PortLister m_ports;
    devicelink::PortSearchWatcher m_watcher;
    std::unique_ptr<devicelink::PortSearch> m_search;
    DoneHandler m_done;
    // Work posted to the loop does nothing once this object is gone.
    std::shared_ptr<bool> m_alive;
};

}  // namespace tambo::app
