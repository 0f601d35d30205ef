#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/settings.h"

namespace tambo::config {

struct PageSettings;

inline constexpr size_t kDefaultUnitMaxLength = 6;

// What the "Setari Driver" page shows; called on the main thread.
class DriverOptionsView {
  public:
    virtual ~DriverOptionsView() = default;
    virtual void MasksApplyVisible(bool visible) = 0;
    // "COM Port Sertar", the drawer port list, "Test Sertat" and "Deschide Sertar".
    virtual void DrawerControlsVisible(bool visible) = 0;
    virtual void DrawerPortsChanged(const std::vector<std::string>& ports, const std::string& selected) = 0;
    virtual void ShowMessage(const std::string& text) = 0;
};

// The driver's own options, each saved the moment it changes. Main thread only. The setters
// return false with the store's text when the save failed; only the drawer port shows it.
class DriverOptions {
  public:
    using PortLister = std::function<std::vector<std::string>()>;

    // ports defaults to the system's serial devices.
    DriverOptions(base::Settings& settings, DriverOptionsView& view, PortLister ports = {});

    void Load(const PageSettings& loaded);

    bool SetAutoCorrectTotal(bool on, std::string& error);
    bool SetDivideValuesBy100(bool on, std::string& error);
    // Typing in "Extensie bonuri" offers "Aplica"; applying saves ExtensiiBon and hides it.
    void MasksTyped();
    bool ApplyMasks(std::string_view masks, std::string& error);
    // The unit as kept: at most kDefaultUnitMaxLength characters.
    std::string SetDefaultUnit(std::string_view unit, std::string& error);
    bool SetUsbDrawer(bool on, std::string& error);
    // The list refilled (drop-down, entering the page) with DrawerPort selected.
    void RefreshDrawerPorts();
    bool ChooseDrawerPort(const std::string& port);
    // "Test Sertat" and "Deschide Sertar".
    bool TestDrawer();

  private:
    base::Settings& m_settings;
    DriverOptionsView& m_view;
    PortLister m_ports;
};

}  // namespace tambo::config
