/*
 * Turns changes on the driver options page into saved settings and tells the view what to show.
 * Each setter writes straight to the shared settings store, so no option is cached here and there
 * is no final save step. Load only sets which controls are visible; the port list is filled
 * separately by RefreshDrawerPorts.
 */
#include "config/driver_options.h"

#include "config/page_settings.h"
#include "config/setting_save.h"
#include "config/usb_drawer.h"
#include "devicelink/tserial.h"

namespace tambo::config {

DriverOptions::DriverOptions(base::Settings& settings, DriverOptionsView& view, PortLister ports)
    : m_settings(settings), m_view(view), m_ports(std::move(ports)) {
    // An empty std::function throws when called, so the default goes in before RefreshDrawerPorts
    // can use it.
    if (!m_ports) {
        m_ports = [] { return devicelink::ListComPorts(); };
    }
}

void DriverOptions::Load(const PageSettings& loaded) {
    m_view.MasksApplyVisible(false);
    m_view.DrawerControlsVisible(loaded.usbDrawer);
}

bool DriverOptions::SetAutoCorrectTotal(bool on, std::string& error) {
    return SaveFlag(m_settings, base::keys::kAutoCorrectTotal, on, error);
}

bool DriverOptions::SetDivideValuesBy100(bool on, std::string& error) {
    return SaveFlag(m_settings, base::keys::kDivideValuesBy100, on, error);
}

void DriverOptions::MasksTyped() {
    m_view.MasksApplyVisible(true);
}

bool DriverOptions::ApplyMasks(std::string_view masks, std::string& error) {
    const bool saved = SaveSetting(m_settings, base::keys::kExtensiiBon, masks, error);
    m_view.MasksApplyVisible(false);
    return saved;
}

std::string DriverOptions::SetDefaultUnit(std::string_view unit, std::string& error) {
    // Cuts by char, so a seven-character unit loses its last one; a shorter or empty unit passes
    // unchanged. The caller gets this cut form back even when the save fails.
    const std::string kept(unit.substr(0, kDefaultUnitMaxLength));
    SaveSetting(m_settings, base::keys::kDefaultUnit, kept, error);
    return kept;
}

bool DriverOptions::SetUsbDrawer(bool on, std::string& error) {
    const bool saved = SaveFlag(m_settings, base::keys::kDrawerType, on, error);
    m_view.DrawerControlsVisible(on);
    return saved;
}

void DriverOptions::RefreshDrawerPorts() {
    // Ports are listed anew on each call, and the selected one comes from the store, so it may be
    // missing from the list.
    m_view.DrawerPortsChanged(m_ports(), m_settings.Get(base::keys::kDrawerPort).GetValue());
}

bool DriverOptions::ChooseDrawerPort(const std::string& port) {
    std::string error;
    if (!SaveSetting(m_settings, base::keys::kDrawerPort, port, error)) {
        m_view.ShowMessage(error);
        return false;
    }
    return true;
}

bool DriverOptions::TestDrawer() {
    std::string error;
    if (!OpenUsbDrawer(m_settings, error)) {
        m_view.ShowMessage(error);
        return false;
    }
    return true;
}

}  // namespace tambo::config
