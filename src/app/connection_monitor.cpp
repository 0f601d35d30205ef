/*
 * Keeps the connection panel in step with the printer and lets the user change the port. A
 * successful background poll goes on to a diagnostics read on the main thread, and that goes on to
 * a background read of the header lines until one has succeeded. The outcomes meet in
 * SetConnectionPage, which picks the page on show. The editor and the port detection both save a
 * port and then read the identity again through it. No new poll starts while the driver, the
 * editor, a detection or an earlier poll is active.
 */
#include "app/connection_monitor.h"

#include "base/helpers.h"
#include "base/setting_keys.h"
#include "base/text.h"
#include "devicelink/tserial.h"

namespace tambo::app {

namespace {

// The speed the connection test uses; the detection tries the same one.
constexpr char kSerialSpeed[] = "115200";
constexpr char kEditCaption[] = "Editare Conexiune ";
// Shown for a value that is not known, and for an empty serial number.
constexpr char kUnknown[] = "-";

// The digits of the first header line, upper-cased, whose digits make a valid CIF.
std::string JoinLines(const std::vector<std::string>& lines) {
    // Line breaks go between lines only: "A" and "B" give "A\nB", and an empty list gives an empty
    // string.
    std::string joined;
    for (size_t i = 0; i < lines.size(); ++i) {
        joined += (i == 0 ? "" : "\n") + lines[i];
    }
    return joined;
}

}  // namespace

ConnectionMonitor::ConnectionMonitor(devicelink::DeviceLink& link, base::Settings& settings,
                                     base::AppView& view, base::EventLoop& loop, DriverControl& driver)
    : m_link(link),
      m_settings(settings),
      m_view(view),
      m_loop(loop),
      m_driver(driver),
      m_lister([] { return devicelink::ListComPorts(); }),
      m_printerStatus([this](const std::vector<devicelink::StatusListLine>& lines) {
          std::vector<std::string> texts;
          for (const auto& line : lines) {
              texts.push_back(line.Text);
          }
          m_view.ShowStatusList(texts);
      }),
      m_alive(std::make_shared<bool>(true)) {
    // Without a configured port m_chosenPort stays empty, which keeps the save button hidden.
    if (m_settings.IsSerialPortConfigured()) {
        m_chosenPort = m_settings.Get(base::keys::kSerialComPort).GetValue();
    }
    // The lister is reached through m_lister at the time of the call, so a later SetPortLister
    // also changes what this detection tries.
    m_detection =
        std::make_unique<HeadlessPortDetection>(m_link, m_loop, m_view, [this] { return m_lister(); });
}

// The flag goes false first, so an end handler still queued in the loop returns without touching
// this object. Both threads are then stopped and waited for while the members they were given
// still exist.
ConnectionMonitor::~ConnectionMonitor() {
    *m_alive = false;
    m_detection.reset();
    for (const auto& thread : {m_poll, m_headerRead}) {
        if (thread) {
            thread->RequestStop();
            thread->Wait();
        }
    }
}

void ConnectionMonitor::SetPortLister(devicelink::PortSearch::PortLister lister) {
    m_lister = std::move(lister);
}

// A page already on show is not drawn again, and numbers outside 0 to 3 are ignored. After
// ForgetConnectionPage the stored number is -1, so the next valid page is drawn whatever it is.
void ConnectionMonitor::SetConnectionPage(int number) {
    if (number == m_connectionPage || number < 0 || number > 3) {
        return;
    }
    m_connectionPage = number;
    m_view.SetConnectionPage(static_cast<base::ConnectionPage>(number));
}

void ConnectionMonitor::PollPrinterStatus() {
    // The scan thread owns the printer while the driver runs; the editor may be testing a port.
    if (m_driver.DriverStarted() || m_editMode || m_detecting || m_statusPollRunning) {
        return;
    }
    // Stays set until OnPollEnded is through, so timer ticks cannot pile up polls on a slow
    // printer.
    m_statusPollRunning = true;
    m_poll = receipt::Thread_Command_Execution::Create(Context(), "90,0");
    // The handler holds its own share of the flag, so it can still read it after this object is
    // destroyed.
    m_poll->Start([this, alive = m_alive](receipt::CommandThread& thread) {
        if (*alive) {
            OnPollEnded(thread);
        }
    });
}

void ConnectionMonitor::OnPollEnded(receipt::CommandThread& thread) {
    m_poll.reset();
    if (!thread.Success()) {
        // A failed poll only changes the page: nothing logged, nothing shown.
        m_statusPollRunning = false;
        SetConnectionPage(devicelink::ClassifyConnectionError(thread.ErrorText()));
        return;
    }
    SetConnectionPage(0);
    // Only tried: a busy link never holds up the main thread.
    std::unique_lock lock(m_link.Lock(), std::try_to_lock);
    if (lock.owns_lock()) {
        std::string error;
        // The error text is not needed here: a failed read has already chosen the page.
        ReadDeviceIdentity(true, error);
    }
    m_statusPollRunning = false;
}

void ConnectionMonitor::ShowIdentityUnknown() {
    m_identityShown = false;
    m_view.ShowPrinterModel(kUnknown);
    m_view.ShowPrinterSerial(kUnknown);
    m_view.ShowShopCif(kUnknown);
    m_view.ShowHeaderLines(kUnknown);
}

// Blocks for the diagnostics but not for the header: true means that the printer answered, while
// the header lines may still be on their way.
bool ConnectionMonitor::ReadDeviceIdentity(bool alreadyKnown, std::string& error) {
    const auto identity = m_link.ReadDiagnostics(false, &m_printerStatus, error);
    if (!identity) {
        ShowIdentityUnknown();
        SetConnectionPage(devicelink::ClassifyConnectionError(error));
        return false;
    }
    m_view.ShowPrinterModel(identity->FirmwareRev);
    m_view.ShowPrinterSerial(identity->SerialNumber.empty() ? kUnknown : identity->SerialNumber);
    m_identityShown = true;
    // Both conditions count: even a caller that passes true gets the header read until one has
    // succeeded. After a new port is saved the caller passes false, since another printer may be
    // behind it.
    if (alreadyKnown && m_printerIdentified) {
        SetConnectionPage(0);
    } else {
        ReadHeaderLines();
    }
    return true;
}

void ConnectionMonitor::ReadHeaderLines() {
    if (m_headerRead) {
        return;  // the read in flight shows the same lines
    }
    m_headerRead = receipt::Thread_Command_Execution::Create(Context(), "149,R40");
    for (const char* line : {"149,R41", "149,R42", "149,R43", "149,R44"}) {
        m_headerRead->AddLine(line);
    }
    m_headerRead->Start([this, alive = m_alive](receipt::CommandThread& thread) {
        if (*alive) {
            // The cast holds because m_headerRead is created as this type; Results() is needed
            // from it.
            OnHeaderLinesRead(static_cast<receipt::Thread_Command_Execution&>(thread));
        }
    });
}

// A failed header read still shows page 0, because ReadDeviceIdentity starts it only after the
// diagnostics succeeded. If no header was read before, m_printerIdentified stays false and the
// next successful poll tries again.
void ConnectionMonitor::OnHeaderLinesRead(receipt::Thread_Command_Execution& thread) {
    m_headerRead.reset();
    m_view.ShowShopCif(kUnknown);
    if (!thread.Success()) {
        SetConnectionPage(0);
        return;
    }
    m_headerLines.clear();
    for (const auto& answer : thread.Results()) {
        m_headerLines.push_back(base::Trim(answer->ValueOf("Text")));
    }
    m_printerIdentified = true;
    SetConnectionPage(0);
    m_view.ShowHeaderLines(JoinLines(m_headerLines));
    m_shopCif = base::CifFromHeader(m_headerLines);
    m_view.ShowShopCif(m_shopCif);
}

// A status of any length but six bytes is dropped, and the last known one stays.
void ConnectionMonitor::StatusReported(const std::string& statusBytes) {
    if (statusBytes.size() == 6) {
        m_printerStatus.Update(statusBytes);
    }
}

void ConnectionMonitor::UpdateSaveButton() {
    m_saveVisible = m_editMode && !m_chosenPort.empty();
    m_view.SetSaveConnectionVisible(m_saveVisible);
}

void ConnectionMonitor::FillPortList() {
    m_view.ShowPortList(m_lister());
}

// Opening the editor lists the ports afresh and selects the current one again; closing it puts the
// port under the button's caption, such as COM3 on the second line.
void ConnectionMonitor::SetConnectionEditMode(bool on) {
    m_editMode = on;
    if (on) {
        FillPortList();
        m_view.SetChosenPort(m_chosenPort);
    } else {
        m_view.SetEditConnectionCaption(std::string(kEditCaption) + "\n" + m_chosenPort);
    }
    m_view.SetConnectionEditMode(on);
    UpdateSaveButton();
}

void ConnectionMonitor::EditConexiuneButtonClick() {
    SetConnectionEditMode(true);
    SetConnectionPage(1);
}

void ConnectionMonitor::ComboComPortChange(const std::string& port) {
    m_chosenPort = port;
    m_view.SetChosenPort(port);
    UpdateSaveButton();
}

// The port is tested before the setting is touched, so a port that fails leaves the saved one as
// it was and the editor open.
void ConnectionMonitor::ButonSalveazaConexiuneClick() {
    std::string error;
    if (!m_link.TestConnection(m_chosenPort, kSerialSpeed, nullptr, error)) {
        m_view.ShowMessageBox(error);
        return;
    }
    base::Setting& port = m_settings.Get(base::keys::kSerialComPort);
    port.SetValue(m_chosenPort);
    if (!port.SaveToLocalStorage(error)) {
        m_view.ShowMessageBox(error);
    }
    error.clear();
    // The editor closes only once the printer has answered on the new port.
    if (ReadDeviceIdentity(false, error)) {
        SetConnectionEditMode(false);
    } else {
        m_view.ShowMessageBox(error);
    }
}

// With the driver running, the detection starts later: the pending action leads to
// RunAutoDetection(true) when the scan thread has ended. Otherwise it starts here and the driver
// stays off afterwards.
void ConnectionMonitor::ButtonAutoDetectClick() {
    if (m_driver.DriverStarted()) {
        // The probes share nothing with the scan thread: it must end first.
        m_driver.RequestDriverStop(kPendingAutoDetect);
        return;
    }
    RunAutoDetection(false);
}

void ConnectionMonitor::RunAutoDetection(bool restartDriver) {
    // Set before Run, since the end handler is what clears it.
    m_detecting = true;
    m_detection->Run([this, alive = m_alive, restartDriver](bool found, const std::string& port) {
        if (*alive) {
            OnDetectionEnded(found, port, restartDriver);
        }
    });
}

void ConnectionMonitor::OnDetectionEnded(bool found, const std::string& port, bool restartDriver) {
    m_detecting = false;
    if (found) {
        FillPortList();
        ComboComPortChange(port);
        base::Setting& setting = m_settings.Get(base::keys::kSerialComPort);
        setting.SetValue(port);
        std::string error;
        if (setting.SaveToLocalStorage(error)) {
            ButonSalveazaConexiuneClick();
            ReadDeviceIdentity(false, error);
        } else {
            m_view.ShowMessageBox(error);
        }
    }
    // The driver was stopped just for the detection, so it starts again even when no port was
    // found.
    if (restartDriver) {
        m_driver.SetDriverStarted(true);
    }
}

}  // namespace tambo::app
