#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace tambo::base {
class EventLoop;
}

namespace tambo::devicelink {

class DeviceLink;
class ComSearch;

inline constexpr char kStateWaiting[] = "In asteptare";
inline constexpr char kStateChecking[] = "Se verifica...";
inline constexpr char kStateFound[] = "Gasit";
inline constexpr char kStateNoAnswerAtSpeed[] = "Nu raspunde la aceasta viteza.";
inline constexpr char kStateNoAnswerPrefix[] = "Fara raspuns: ";
inline constexpr char kStateErrorPrefix[] = "Eroare: ";
inline constexpr char kCaptionStop[] = "Stop";
inline constexpr char kCaptionStopping[] = "Se opreste...";
inline constexpr char kCaptionRetry[] = "Reincearca";

// How the auto-detection window ends: Ok (a port answered) and Cancel (Iesire) close it; Retry
// leaves it open on "Reincearca".
enum class PortSearchResult { Ok, Cancel, Retry };

// What the auto-detection window shows. Every call comes on the event loop's thread; none may
// destroy the search it came from (post that instead).
class PortSearchListener {
  public:
    virtual ~PortSearchListener() = default;
    // The list was filled again: one row per port in this order, every one "In asteptare".
    virtual void RowsFilled(const std::vector<std::string>& ports) = 0;
    virtual void RowStateChanged(int row, const std::string& state) = 0;
    // The row of the answering port, drawn green.
    virtual void RowFound(int row) = 0;
    virtual void StopRetryButtonChanged(const std::string& caption, bool enabled) = 0;
    virtual void ExitButtonChanged(bool enabled) = 0;
    virtual void ProgressChanged(int position, int maximum, bool visible) = 0;
    // The search is over, or Iesire was pressed while none ran (Cancel).
    virtual void Finished(PortSearchResult result) = 0;
};

// Follows a search for a caller without a window: each row's new state and the end go to the
// handlers (on the loop thread), and other threads can wait for the end.
class PortSearchWatcher final : public PortSearchListener {
  public:
    using StartHandler = std::function<void(const std::vector<std::string>& ports)>;
    using RowHandler = std::function<void(const std::string& port, const std::string& state)>;
    using EndHandler = std::function<void(PortSearchResult result)>;

    explicit PortSearchWatcher(StartHandler onStart = {}, RowHandler onRow = {}, EndHandler onEnd = {});

    void RowsFilled(const std::vector<std::string>& ports) override;
    void RowStateChanged(int row, const std::string& state) override;
    void RowFound(int) override {}
    void StopRetryButtonChanged(const std::string&, bool) override {}
    void ExitButtonChanged(bool) override {}
    void ProgressChanged(int, int, bool) override {}
    void Finished(PortSearchResult result) override;

    // From any thread but the loop's: until the search has ended `ends` times in all; false when
    // the stop or the limit came first.
    bool Wait(std::stop_token stop, std::chrono::milliseconds limit, int ends = 1);
    std::optional<PortSearchResult> LastResult() const;

  private:
    StartHandler m_onStart;
    RowHandler m_onRow;
    EndHandler m_onEnd;
    std::vector<std::string> m_ports;  // loop thread only
    mutable std::mutex m_lock;
    std::condition_variable_any m_ended;
    int m_ends = 0;
    std::optional<PortSearchResult> m_result;
};

struct PortSearchRow {
    std::string port;
    std::string state;
    bool found = false;
};

// Everything the window shows, copied out at one moment.
struct PortSearchSnapshot {
    std::vector<PortSearchRow> rows;
    std::string buttonCaption;
    bool buttonEnabled = false;
    bool exitEnabled = false;
    int progress = 0;
    int progressMaximum = 0;
    bool progressVisible = false;
    bool searching = false;
    int runningProbes = 0;
    std::string foundPort;
    std::string foundSpeed;
};

// The logic of the auto-detection window without the window: one ComSearch thread per port,
// all started at once, each sending the diagnostic command in probe mode; the first port that
// answers wins and stops the others. Probes use their own command object and sequence counter
// and never take the device link lock, so the driver must be stopped meanwhile.
//
// The window's work runs on the event loop's thread; the public calls may come from any thread
// (they run there and wait). The listener is called on that thread only.
class PortSearch {
  public:
    using PortLister = std::function<std::vector<std::string>()>;

    // ports: the ports to probe, asked at every start; by default ListComPorts().
    PortSearch(DeviceLink& link, base::EventLoop& loop, PortSearchListener& listener, PortLister ports = {});
    // Stops the probes and waits for their end; no listener call follows.
    ~PortSearch();
    PortSearch(const PortSearch&) = delete;
    PortSearch& operator=(const PortSearch&) = delete;

    // On show and on "Reincearca": does nothing while a search runs or probes are alive.
    void Start();
    // Stop_Retry_Button: "Stop" stops the search, "Reincearca" starts a new one.
    void PressStopRetry();
    // Iesire: during a search stops it and ends with Cancel once every probe ended; otherwise
    // ends with Cancel at once.
    void PressExit();
    PortSearchSnapshot Snapshot() const;

  private:
    friend class ComSearch;

    // Called by probes on their own threads; the work is posted to the loop.
    void PostRowState(int row, std::string state);
    void PostFound(int row, std::string port, std::string speed);
    void PostProbeEnded(int row, bool advanceProgress);

    // Loop thread only.
    void StartOnLoop();
    void StartProbes();
    void StopOnLoop(bool exit);
    void OnRowState(int row, const std::string& state);
    void OnFound(int row, const std::string& port, const std::string& speed);
    void OnProbeEnded(int row, bool advanceProgress);
    void EndSearch();
    void SetButton(const std::string& caption, bool enabled);
    void SetExitEnabled(bool enabled);
    void SetProgress(int position, int maximum, bool visible);
    void StopAllProbes();
    template <typename Task>
    void PostToLoop(Task task);

    DeviceLink& m_link;
    base::EventLoop& m_loop;
    PortSearchListener& m_listener;
    PortLister m_lister;
    // Read by the probes; set on the loop thread once the search must end (found, Stop, Iesire).
    std::atomic<bool> m_stopFlag = false;
    // Loop thread only; false once the destructor began, so late posted work does nothing.
    std::shared_ptr<bool> m_alive;

    std::vector<std::string> m_ports;
    std::vector<PortSearchRow> m_rows;
    std::vector<std::unique_ptr<ComSearch>> m_running;
    size_t m_nextPort = 0;
    bool m_searching = false;
    bool m_exitRequested = false;
    bool m_found = false;
    int m_foundRow = -1;
    std::string m_foundPort;
    std::string m_foundSpeed;
    std::string m_buttonCaption = kCaptionStop;
    bool m_buttonEnabled = true;
    bool m_exitEnabled = true;
    int m_progress = 0;
    int m_progressMaximum = 0;
    bool m_progressVisible = false;
};

}  // namespace tambo::devicelink
