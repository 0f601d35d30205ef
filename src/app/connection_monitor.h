#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/port_detection.h"
#include "base/app_view.h"
#include "base/settings.h"
#include "devicelink/device_link.h"
#include "devicelink/port_search.h"
#include "receipt/command_threads.h"

namespace tambo::app {

// What to do once the scan thread has ended.
inline constexpr int kPendingNothing = 0;
inline constexpr int kPendingAutoDetect = 1;
inline constexpr int kPendingShutdown = 2;

// What the connection monitor needs of the folder driver's owner.
class DriverControl {
  public:
    virtual ~DriverControl() = default;
    virtual bool DriverStarted() const = 0;
    virtual void SetDriverStarted(bool start) = 0;
    virtual void RequestDriverStop(int pendingAction) = 0;
};

// The connection panel of the main window without the window: the status poll while the driver
// is stopped, the printer's identity and header, and the connection editor. Main thread only;
// destroy it there too, or after the loop has ended.
class ConnectionMonitor {
  public:
    static constexpr int kNoPage = -1;

    ConnectionMonitor(devicelink::DeviceLink& link, base::Settings& settings, base::AppView& view,
                      base::EventLoop& loop, DriverControl& driver);
    ~ConnectionMonitor();
    ConnectionMonitor(const ConnectionMonitor&) = delete;
    ConnectionMonitor& operator=(const ConnectionMonitor&) = delete;

    // One tick of the status poll: "90,0" in the background unless the driver runs, the editor is
    // open or a poll is still in flight.
    void PollPrinterStatus();
    // Read diagnostics on the configured port; the header lines follow unless alreadyKnown and
    // they were read before.
    bool ReadDeviceIdentity(bool alreadyKnown, std::string& error);
    void ReadHeaderLines();
    // 0 connected, 1 no configuration, 2 connection error, 3 USB port unusable.
    void SetConnectionPage(int number);
    // Someone else drew the panel (the scan thread): the next choice is shown whatever it is.
    void ForgetConnectionPage() { m_connectionPage = kNoPage; }

    // The connection editor.
    void SetConnectionEditMode(bool on);
    void EditConexiuneButtonClick();
    void ComboComPortChange(const std::string& port);
    void ButonSalveazaConexiuneClick();
    void ButtonAutoDetectClick();
    // The detection itself, with the driver stopped; restartDriver starts it again afterwards.
    void RunAutoDetection(bool restartDriver);
    // The ports the editor offers and the detection tries; by default the system's serial ports.
    void SetPortLister(devicelink::PortSearch::PortLister lister);
    // The serial ports the editor and the detection offer.
    std::vector<std::string> ListPorts() const { return m_lister(); }
    // The desktop build shows its window instead of the plain search.
    void SetPortDetection(std::unique_ptr<PortDetection> detection) { m_detection = std::move(detection); }

    // Called when the scan thread reports a status: the status is known from then on.
    void StatusReported(const std::string& statusBytes);

    int ConnectionPage() const { return m_connectionPage; }
    bool ConnectionEditMode() const { return m_editMode; }
    bool PrinterIdentified() const { return m_printerIdentified; }
    // The model and serial number are on show (the last identity read succeeded).
    bool IdentityShown() const { return m_identityShown; }
    bool StatusPollRunning() const { return m_statusPollRunning; }
    bool SaveButtonVisible() const { return m_saveVisible; }
    const std::string& ChosenPort() const { return m_chosenPort; }
    const devicelink::FiscalPrinterStatus& PrinterStatus() const { return m_printerStatus; }
    const std::vector<std::string>& HeaderLines() const { return m_headerLines; }
    const std::string& ShopCif() const { return m_shopCif; }

  private:
    void OnPollEnded(receipt::CommandThread& thread);
    void OnHeaderLinesRead(receipt::Thread_Command_Execution& thread);
    void ShowIdentityUnknown();
    void UpdateSaveButton();
    void FillPortList();
    void OnDetectionEnded(bool found, const std::string& port, bool restartDriver);
    receipt::CommandThreadContext Context() { return {m_link, m_loop, m_hooks}; }

    devicelink::DeviceLink& m_link;
    base::Settings& m_settings;
    base::AppView& m_view;
    base::EventLoop& m_loop;
    DriverControl& m_driver;
    receipt::ReceiptHooks m_hooks;  // the poll and the header read print nothing
    devicelink::PortSearch::PortLister m_lister;
    std::unique_ptr<PortDetection> m_detection;

    devicelink::FiscalPrinterStatus m_printerStatus;
    int m_connectionPage = kNoPage;
    bool m_editMode = false;
    bool m_printerIdentified = false;
    bool m_identityShown = false;
    bool m_statusPollRunning = false;
    bool m_detecting = false;  // the probes open every port: no poll meanwhile
    bool m_saveVisible = false;
    std::string m_chosenPort;
    std::vector<std::string> m_headerLines;
    std::string m_shopCif;

    std::shared_ptr<receipt::Thread_Command_Execution> m_poll;
    std::shared_ptr<receipt::Thread_Command_Execution> m_headerRead;
    // End handlers posted to the loop do nothing once this object is gone.
    std::shared_ptr<bool> m_alive;
};

}  // namespace tambo::app
