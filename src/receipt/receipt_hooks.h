#pragma once

#include <string>

#include "base/app_view.h"

namespace tambo::devicelink {
class FiscalPrinterStatus;
}

namespace tambo::receipt {

struct DeviceSession;

// What running a job needs from the parts of the program above it: the user's notifications
// and event log, the main window's client code and status display, the QR code after a
// receipt and the mail of a Z report. The application fills these in; by default they do
// nothing.
class ReceiptHooks {
  public:
    virtual ~ReceiptHooks() = default;

    // A tray notification; the scan thread pauses after each one.
    virtual void Notify(const std::string& text, const std::string& caption, base::NotifyLevel level) {
        (void)text, (void)caption, (void)level;
    }
    virtual void Log(const std::string& text, base::EventKind kind) { (void)text, (void)kind; }
    // A step of a long run (report lines read, ports probed).
    virtual void Progress(const std::string& source, const std::string& text) { (void)source, (void)text; }
    // The client fiscal code the cashier set for the next receipt, and its clearing.
    virtual std::string ManualClientCode() { return {}; }
    virtual void ClearManualClientCode() {}
    virtual void StatusChanged(const std::string& statusText) { (void)statusText; }
    virtual bool PrintReceiptQr(DeviceSession& session, std::string& error) {
        (void)session, (void)error;
        return true;
    }
    virtual void GenerateZReportForMail(DeviceSession& session, const std::string& zNumber) {
        (void)session, (void)zNumber;
    }
};

}  // namespace tambo::receipt
