#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace tambo::base {

// How an event line is drawn; the window maps the numbers to colours.
enum class EventKind : int {
    Info = 1,      // navy
    Plain = 2,     // black
    Progress = 3,  // black too: steps of a longer task
    Success = 4,   // green
    Error = 5,     // red
};

enum class NotifyLevel : int {
    Information = 1,
    Warning = 2,
    Error = 3,
};

// Pages of the main window's connection panel, by their number there.
enum class ConnectionPage : int {
    Connected = 0,
    NoConfiguration = 1,
    ConnectionError = 2,
    UsbError = 3,  // the device answers with Windows error 31
};

enum class LabelColour : int { Default, Green, Red };

// The update bar at the bottom of the main window, as the version check and the download leave it.
struct UpdateBar {
    bool panelVisible = false;  // Panel_Actualizare
    std::string localText;      // Label_Versiune_Locala
    LabelColour localColour = LabelColour::Default;
    bool onlineVisible = false;  // Versiune_sever
    std::string onlineText = "Versiune Online:";
    LabelColour onlineColour = LabelColour::Default;
    bool downloadVisible = false;  // Button_Get_New_Version
    bool progressVisible = false;  // ProgressBar1
    int progress = 0;
    // Why this installation does not update itself (package, no windows); empty when it does.
    std::string note;

    bool operator==(const UpdateBar&) const = default;
};

// Everything the program shows: the event view, tray notifications and the main window's
// state. The desktop build draws windows; the headless view prints to stdout. Called on the
// main thread only (workers go through EventLoop::RunSync).
class AppView {
  public:
    virtual ~AppView() = default;

    virtual void ShowEventLine(const std::string& source, const std::string& message, EventKind kind,
                               bool replaceLast) = 0;
    virtual void ShowTrayNotification(const std::string& message, const std::string& title,
                                      NotifyLevel level) = 0;
    virtual bool IsMainWindowVisible() const { return false; }
    // The export window is open for manual use (the automatic export waits meanwhile).
    virtual bool IsExportWindowVisible() const { return false; }
    virtual void RestoreWindow() {}
    virtual void SetConnectionPage(ConnectionPage page) { (void)page; }
    virtual void ShowPrinterStatus(const std::string& text) { (void)text; }
    // The status list: one line per shown flag, " * " in front of the active ones.
    virtual void ShowStatusList(const std::vector<std::string>& lines) { (void)lines; }
    // The printer's identity on the connected page; "-" where it could not be read.
    virtual void ShowPrinterModel(const std::string& model) { (void)model; }
    virtual void ShowPrinterSerial(const std::string& serial) { (void)serial; }
    virtual void ShowShopCif(const std::string& cif) { (void)cif; }
    // The receipt header, its lines joined with "\n".
    virtual void ShowHeaderLines(const std::string& lines) { (void)lines; }
    // The connection editor: open or closed, the save button, the port choice and the caption of
    // the edit button ("Editare Conexiune " + "\n" + port).
    virtual void SetConnectionEditMode(bool on) { (void)on; }
    virtual void SetSaveConnectionVisible(bool visible) { (void)visible; }
    virtual void ShowPortList(const std::vector<std::string>& ports) { (void)ports; }
    virtual void SetChosenPort(const std::string& port) { (void)port; }
    virtual void SetEditConnectionCaption(const std::string& caption) { (void)caption; }
    // A message box with an OK button; the desktop build waits for it to be closed.
    virtual void ShowMessageBox(const std::string& text) { (void)text; }
    virtual void SetScanningActive(bool active) { (void)active; }
    // The driver started or stopped: the start and stop buttons, the tray menu, the folder box.
    virtual void ShowDriverStarted(bool started) { (void)started; }
    // The mail sender's state: "ALL SENT", or "ERROR:" and the last failure.
    virtual void ShowMailStatus(const std::string& status) { (void)status; }
    virtual void ShowUpdateBar(const UpdateBar& bar) { (void)bar; }
    // A step of a long task (report lines read, a port probed): by default it replaces the last
    // line of the event view, so a long task takes one line there.
    virtual void ShowProgress(const std::string& source, const std::string& text) {
        ShowEventLine(source, text, EventKind::Progress, true);
    }
};

// Running code "on the main thread": posted and forgotten, or run there while the caller waits.
class EventLoop {
  public:
    virtual ~EventLoop() = default;
    virtual void Post(std::function<void()> task) = 0;
    // Runs the task on the main thread and waits for it; runs it at once when called there, or
    // when the loop has already ended.
    virtual void RunSync(const std::function<void()>& task) = 0;
    // Calls tick on the main thread every interval, from now until the loop ends.
    virtual void AddTimer(std::chrono::milliseconds interval, std::function<void()> tick) = 0;
    // Ends the loop: the caller of its run returns once the tasks already posted have run.
    virtual void Quit() = 0;
};

}  // namespace tambo::base
