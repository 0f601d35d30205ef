/*
 * Finds the serial port on which a register answers. Probe threads each open one port, send the
 * diagnostic command and post what they saw to the event loop, where the rows, the button, the
 * progress and the result are kept without a lock. A search runs from StartOnLoop through these
 * posts to OnProbeEnded, which joins the threads one by one and ends the search after the last; a
 * found port and a stop both end it this way. The watcher at the end follows a search without a
 * window and lets other threads wait for its end.
 */
#include "port_search.h"

#include <algorithm>
#include <array>
#include <exception>
#include <mutex>
#include <stop_token>
#include <thread>
#include <utility>

#include "base/app_view.h"
#include "catalogue.h"
#include "device_link.h"
#include "tserial.h"

namespace tambo::devicelink {
namespace {

// Walked from the last entry to the first.
constexpr std::array<int, 1> kSpeeds = {115200};
constexpr int kDiagnosticCode = 90;

}  // namespace

// One port's probe on a thread of its own. Its command object and counter are its own, so
// probes running side by side share nothing but the search's stop flag.
class ComSearch {
  public:
    ComSearch(PortSearch& search, std::string port, int row)
        : m_search(search), m_port(std::move(port)), m_row(row), m_commands(&search.m_link.Log()) {}
    // Stop has to come before Join: the jthread's own destructor would ask for a stop but not
    // cancel the port, and so could wait for a pending read.
    ~ComSearch() {
        Stop();
        Join();
    }
    ComSearch(const ComSearch&) = delete;
    ComSearch& operator=(const ComSearch&) = delete;

    void Start() {
        try {
            // The new thread may post its end before m_thread is assigned. That does no harm, as
            // the loop handles the post on the thread running this call, after it has returned.
            m_thread = std::jthread([this](std::stop_token stop) { Run(stop); });
        } catch (const std::exception& e) {
            // No thread, so no end would ever be reported: report it here.
            m_search.PostRowState(m_row, kStateErrorPrefix + std::string(e.what()));
            m_search.PostProbeEnded(m_row, true);
        }
    }

    // Any thread: ends the thread's work and, under the probe's own lock, cancels its current
    // port, so a pending read ends at once with "Read cancelled".
    void Stop() {
        // The request goes out before the lock is taken. Either the port is already registered and
        // is cancelled here, or Register comes later and sees the request; the other order would
        // leave a gap between the two.
        m_thread.request_stop();
        std::lock_guard lock(m_lock);
        if (m_current != nullptr) {
            m_current->Cancel();
        }
    }

    void Join() {
        // Not joinable when the thread could not be started or was joined before, so a second call
        // does nothing.
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }

    int Row() const { return m_row; }

  private:
    bool Stopped(const std::stop_token& stop) const {
        // The token stops this probe alone, the flag the whole search. The probe that found the
        // port gets no Stop call and leaves its loop through the flag.
        return stop.stop_requested() || m_search.m_stopFlag.load();
    }

    void Run(const std::stop_token& stop) {
        bool worked = false;
        try {
            for (auto speed = kSpeeds.rbegin(); speed != kSpeeds.rend() && !Stopped(stop); ++speed) {
                worked = true;
                m_search.PostRowState(m_row, kStateChecking);
                ProbeAt(*speed, stop);
            }
        } catch (const std::exception& e) {
            if (!Stopped(stop)) {
                m_search.PostRowState(m_row, kStateErrorPrefix + std::string(e.what()));
            }
        }
        // A probe stopped before its first speed does not move the progress bar. This post must
        // stay the last act, because the loop answers it by joining this thread.
        m_search.PostProbeEnded(m_row, worked || !m_search.m_stopFlag.load());
    }

    void ProbeAt(int speed, const std::stop_token& stop) {
        auto port = std::make_unique<Tserial>();
        port->SetProbeMode(true);
        // Registered before the port is opened, so a Stop can reach it from the first step on.
        Register(port.get(), stop);
        std::string state;
        try {
            state = Exchange(*port, speed, stop);
        } catch (const std::exception& e) {
            state = Stopped(stop) ? std::string() : kStateErrorPrefix + std::string(e.what());
        }
        // Taken back under the lock before the port is closed and destroyed, so a Stop from
        // another thread cannot reach a dead object.
        Register(nullptr, stop);
        port->Close();
        if (!state.empty()) {
            m_search.PostRowState(m_row, state);
        }
    }

    // A stop that came before the port was registered cancels it here, under the same lock.
    void Register(Tserial* port, const std::stop_token& stop) {
        std::lock_guard lock(m_lock);
        m_current = port;
        if (port != nullptr && stop.stop_requested()) {
            port->Cancel();
        }
    }

    // The text the row shows afterwards; empty when it shows nothing new.
    std::string Exchange(Tserial& port, int speed, const std::stop_token& stop) {
        const int code = port.Open(m_port, speed, 0);
        if (code != 0) {
            return ConnectionErrorText(m_port, code);
        }
        if (Stopped(stop)) {
            return {};
        }
        std::string error;
        ComandaDatecs* command = m_commands.CommandWithCommandCode(kDiagnosticCode, error);
        // The optional counts as found when it holds a value. A missing catalogue entry skips the
        // exchange and falls through to the error text.
        const bool found = command != nullptr && m_search.m_link.ReadDeviceInformation(
                                                     port, *command, m_sequence, 1, nullptr, error);
        // This probe's own numbers may now be the register's last: the link syncs again.
        m_search.m_link.Sequence().RequireSync();
        if (found) {
            // Both posts must reach the loop before the one that ends this probe: if the end of
            // the last probe came first, the search would finish with Retry.
            m_search.PostRowState(m_row, kStateFound);
            m_search.PostFound(m_row, m_port, std::to_string(speed));
            return {};
        }
        if (Stopped(stop)) {
            return {};
        }
        return error.empty() ? std::string(kStateNoAnswerAtSpeed) : kStateNoAnswerPrefix + error;
    }

    PortSearch& m_search;
    const std::string m_port;
    const int m_row;
    Catalogue m_commands;
    SequenceCounter m_sequence;
    std::mutex m_lock;  // guards m_current against a Stop from the loop thread
    Tserial* m_current = nullptr;
    std::jthread m_thread;  // last: its thread uses the members above
};

PortSearch::PortSearch(DeviceLink& link, base::EventLoop& loop, PortSearchListener& listener,
                       PortLister ports)
    : m_link(link),
      m_loop(loop),
      m_listener(listener),
      m_lister(ports ? std::move(ports) : PortLister([] { return ListComPorts(); })),
      m_alive(std::make_shared<bool>(true)) {}

PortSearch::~PortSearch() {
    // Done on the loop thread, so posted work has either finished before this or finds the flag
    // false and leaves the members alone.
    m_loop.RunSync([this] {
        *m_alive = false;
        m_stopFlag.store(true);
        StopAllProbes();
    });
    m_running.clear();  // joins every probe; they only post, so none waits for the loop
}

void PortSearch::Start() {
    m_loop.RunSync([this] { StartOnLoop(); });
}

void PortSearch::PressStopRetry() {
    m_loop.RunSync([this] {
        if (!m_buttonEnabled) {
            return;
        }
        // The caption doubles as the state of the button. After a port was found it still reads
        // "Stop", and m_searching keeps a press from doing anything.
        if (m_buttonCaption == kCaptionRetry) {
            StartOnLoop();
        } else if (m_buttonCaption == kCaptionStop && m_searching) {
            StopOnLoop(false);
        }
    });
}

void PortSearch::PressExit() {
    m_loop.RunSync([this] {
        // Exit is disabled while a stop is under way, so a second press cannot change how the
        // search ends.
        if (!m_exitEnabled) {
            return;
        }
        if (m_searching) {
            StopOnLoop(true);
        } else {
            m_listener.Finished(PortSearchResult::Cancel);
        }
    });
}

PortSearchSnapshot PortSearch::Snapshot() const {
    PortSearchSnapshot s;
    // Copied in one step on the loop, so the fields belong together. The number of running probes
    // includes those that have finished but are not joined yet.
    m_loop.RunSync([this, &s] {
        s = PortSearchSnapshot{m_rows,
                               m_buttonCaption,
                               m_buttonEnabled,
                               m_exitEnabled,
                               m_progress,
                               m_progressMaximum,
                               m_progressVisible,
                               m_searching,
                               static_cast<int>(m_running.size()),
                               m_foundPort,
                               m_foundSpeed};
    });
    return s;
}

template <typename Task>
void PortSearch::PostToLoop(Task task) {
    // The closure shares the flag and so keeps it alive after the search is destroyed; the task's
    // bare `this` is used only while the flag is true.
    m_loop.Post([alive = m_alive, task = std::move(task)]() mutable {
        if (*alive) {
            task();
        }
    });
}

void PortSearch::PostRowState(int row, std::string state) {
    PostToLoop([this, row, state = std::move(state)] { OnRowState(row, state); });
}

void PortSearch::PostFound(int row, std::string port, std::string speed) {
    PostToLoop([this, row, port = std::move(port), speed = std::move(speed)] { OnFound(row, port, speed); });
}

void PortSearch::PostProbeEnded(int row, bool advanceProgress) {
    PostToLoop([this, row, advanceProgress] { OnProbeEnded(row, advanceProgress); });
}

void PortSearch::StartOnLoop() {
    // Old probes must be gone, since they would post under row numbers that now belong to the new
    // list and would see the stop flag cleared below.
    if (m_searching || !m_running.empty()) {
        return;
    }
    m_ports = m_lister();
    m_rows.clear();
    for (const auto& port : m_ports) {
        m_rows.push_back({port, kStateWaiting, false});
    }
    m_listener.RowsFilled(m_ports);

    m_found = false;
    m_exitRequested = false;
    m_foundPort.clear();
    m_foundSpeed.clear();
    m_foundRow = -1;
    m_nextPort = 0;
    m_stopFlag.store(false);
    const int count = static_cast<int>(m_ports.size());
    SetProgress(0, count, count > 0);
    SetButton(kCaptionStop, true);
    SetExitEnabled(true);

    // No probe means no end would ever be posted, so the search finishes here, before m_searching
    // is set.
    if (m_ports.empty()) {
        SetButton(kCaptionRetry, true);
        m_listener.Finished(PortSearchResult::Retry);
        return;
    }
    m_searching = true;
    StartProbes();
}

void PortSearch::StartProbes() {
    // Every probe is made before the first starts, so they all go at once.
    const size_t first = m_running.size();
    while (!m_stopFlag.load() && m_nextPort < m_ports.size()) {
        m_running.push_back(
            std::make_unique<ComSearch>(*this, m_ports[m_nextPort], static_cast<int>(m_nextPort)));
        ++m_nextPort;
    }
    for (size_t i = first; i < m_running.size(); ++i) {
        m_running[i]->Start();
    }
}

// Only asks for the end: Finished is called by EndSearch once the last probe was joined, and both
// buttons stay disabled until then.
void PortSearch::StopOnLoop(bool exit) {
    m_exitRequested = exit;
    m_stopFlag.store(true);
    SetButton(kCaptionStopping, false);
    SetExitEnabled(false);
    StopAllProbes();
}

void PortSearch::StopAllProbes() {
    for (const auto& probe : m_running) {
        probe->Stop();
    }
}

void PortSearch::OnRowState(int row, const std::string& state) {
    // An unchanged text is not reported again, so the listener hears of "Gasit" once although both
    // the probe and OnFound send it.
    if (row < 0 || row >= static_cast<int>(m_rows.size()) || m_rows[row].state == state) {
        return;
    }
    m_rows[row].state = state;
    m_listener.RowStateChanged(row, state);
}

void PortSearch::OnFound(int row, const std::string& port, const std::string& speed) {
    if (m_found || row < 0 || row >= static_cast<int>(m_rows.size())) {
        return;  // the first report wins
    }
    m_found = true;
    m_foundRow = row;
    m_foundPort = port;
    m_foundSpeed = speed;
    OnRowState(row, kStateFound);
    m_rows[row].found = true;
    m_listener.RowFound(row);
    // The flag keeps further probes from starting and lets the winner end by itself; the others
    // are cancelled, as they may be waiting in a read.
    m_stopFlag.store(true);
    for (const auto& probe : m_running) {
        if (probe->Row() != row) {
            probe->Stop();
        }
    }
}

void PortSearch::OnProbeEnded(int row, bool advanceProgress) {
    if (advanceProgress) {
        SetProgress(m_progress + 1, m_progressMaximum, m_progressVisible);
    }
    // Looked up by row, because positions in m_running shift with each erased probe.
    const auto ended = std::find_if(m_running.begin(), m_running.end(),
                                    [row](const auto& probe) { return probe->Row() == row; });
    if (ended != m_running.end()) {
        (*ended)->Join();  // it posted this as its last act
        m_running.erase(ended);
    }
    if (!m_stopFlag.load()) {
        StartProbes();
    }
    // With three ports and an answer on row 1, the ends of all three pass here and only the last
    // one, which empties m_running, ends the search.
    if (m_searching && m_running.empty() && (m_stopFlag.load() || m_nextPort >= m_ports.size())) {
        EndSearch();
    }
}

void PortSearch::EndSearch() {
    m_searching = false;
    SetProgress(m_progress, m_progressMaximum, false);
    SetExitEnabled(true);
    // Checked before the exit request: a port reported while the probes were still stopping wins,
    // and the search ends with Ok.
    if (m_found) {
        m_listener.Finished(PortSearchResult::Ok);
    } else if (m_exitRequested) {
        m_listener.Finished(PortSearchResult::Cancel);
    } else {
        SetButton(kCaptionRetry, true);
        m_listener.Finished(PortSearchResult::Retry);
    }
}

void PortSearch::SetButton(const std::string& caption, bool enabled) {
    m_buttonCaption = caption;
    m_buttonEnabled = enabled;
    m_listener.StopRetryButtonChanged(caption, enabled);
}

void PortSearch::SetExitEnabled(bool enabled) {
    m_exitEnabled = enabled;
    m_listener.ExitButtonChanged(enabled);
}

void PortSearch::SetProgress(int position, int maximum, bool visible) {
    m_progress = position;
    m_progressMaximum = maximum;
    m_progressVisible = visible;
    m_listener.ProgressChanged(position, maximum, visible);
}

PortSearchWatcher::PortSearchWatcher(StartHandler onStart, RowHandler onRow, EndHandler onEnd)
    : m_onStart(std::move(onStart)), m_onRow(std::move(onRow)), m_onEnd(std::move(onEnd)) {}

void PortSearchWatcher::RowsFilled(const std::vector<std::string>& ports) {
    m_ports = ports;
    if (m_onStart) {
        m_onStart(ports);
    }
}

void PortSearchWatcher::RowStateChanged(int row, const std::string& state) {
    // The row is an index into the last list received, so RowsFilled must have come first; a row
    // outside it is dropped.
    if (m_onRow && row >= 0 && static_cast<size_t>(row) < m_ports.size()) {
        m_onRow(m_ports[static_cast<size_t>(row)], state);
    }
}

void PortSearchWatcher::Finished(PortSearchResult result) {
    {
        // The lock is released before the handler runs, so the handler may call LastResult. A
        // waiting thread can wake before the handler is done.
        std::lock_guard lock(m_lock);
        ++m_ends;
        m_result = result;
    }
    m_ended.notify_all();
    if (m_onEnd) {
        m_onEnd(result);
    }
}

bool PortSearchWatcher::Wait(std::stop_token stop, std::chrono::milliseconds limit, int ends) {
    std::unique_lock lock(m_lock);
    // m_ends is never reset, so an end that came before the call counts too; to wait for a second
    // search pass 2. The result is the condition itself, so an end already reached gives true even
    // after a stop request.
    return m_ended.wait_for(lock, stop, limit, [&] { return m_ends >= ends; });
}

std::optional<PortSearchResult> PortSearchWatcher::LastResult() const {
    std::lock_guard lock(m_lock);
    return m_result;
}

}  // namespace tambo::devicelink
