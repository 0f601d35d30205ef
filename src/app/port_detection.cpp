/*
 * Runs one port search without a window and turns its outcome into event lines and a single call
 * to the caller's handler. Run stores the handler and starts the search, which reports through the
 * watcher; the watcher's last callback leads to Finished, which shows the result and posts the
 * cleanup. The posted task frees the search before it calls the handler, so the handler may call
 * Run again.
 */
#include "app/port_detection.h"

namespace tambo::app {

namespace {
constexpr char kSource[] = "Auto Detect";
}

HeadlessPortDetection::HeadlessPortDetection(devicelink::DeviceLink& link, base::EventLoop& loop,
                                             base::AppView& view, devicelink::PortSearch::PortLister ports)
    : m_link(link),
      m_loop(loop),
      m_view(view),
      m_ports(std::move(ports)),
      m_watcher(
          [this](const std::vector<std::string>& list) {
              m_view.ShowEventLine(kSource,
                                   "Se cauta casa de marcat pe " + std::to_string(list.size()) + " porturi",
                                   base::EventKind::Info, false);
          },
          [this](const std::string& port, const std::string& state) {
              m_view.ShowProgress(kSource, port + ": " + state);
          },
          [this](devicelink::PortSearchResult result) { Finished(result); }),
      m_alive(std::make_shared<bool>(true)) {}

HeadlessPortDetection::~HeadlessPortDetection() {
    *m_alive = false;
    m_search.reset();
}

void HeadlessPortDetection::Run(DoneHandler done) {
    if (m_search) {
        return;
    }
    m_done = std::move(done);
    m_search = std::make_unique<devicelink::PortSearch>(m_link, m_loop, m_watcher, m_ports);
    m_search->Start();
}

void HeadlessPortDetection::Finished(devicelink::PortSearchResult result) {
    const bool found = result == devicelink::PortSearchResult::Ok;
    const std::string port = found ? m_search->Snapshot().foundPort : std::string();
    if (found) {
        m_view.ShowEventLine(kSource, "Casa de marcat gasita pe " + port, base::EventKind::Success, false);
    } else {
        m_view.ShowEventLine(kSource, "Casa de marcat nu a fost gasita", base::EventKind::Error, false);
    }
    // The search may not be destroyed from inside its own call.
    m_loop.Post([this, alive = m_alive, found, port] {
        if (!*alive) {
            return;
        }
        m_search.reset();
        DoneHandler done = std::move(m_done);
        // A moved-from std::function is in an unspecified state, so it is emptied explicitly.
        m_done = nullptr;
        if (done) {
            done(found, port);
        }
    });
}

}  // namespace tambo::app
