#include "receipt/link_hold.h"

#include <thread>

#include "base/settings.h"
#include "base/text.h"

namespace tambo::receipt {

bool OpenConfiguredPort(devicelink::DeviceLink& link, devicelink::Tserial& port, int& code,
                        std::string& error) {
    const base::Setting* portSetting = link.Settings().GetSetting("SerialComPort");
    const base::Setting* speedSetting = link.Settings().GetSetting("SerialComSpeed");
    const std::string portName = portSetting ? portSetting->GetValue() : std::string("-1");
    int speed = 0;
    if (speedSetting == nullptr || !base::ParseInt(speedSetting->GetValue(), speed)) {
        code = 87;  // invalid parameter
        error = "SerialComSpeed is not a whole number";
        return false;
    }
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (attempt > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
        code = port.Open(portName, speed, 0);
        if (code == 0) {
            return true;
        }
    }
    error = devicelink::ConnectionErrorText(portName, code);
    return false;
}

ConfiguredPortHold::ConfiguredPortHold(devicelink::DeviceLink& link, devicelink::Tserial& port)
    : m_link(link), m_port(port), m_lock(link.Lock(), std::defer_lock) {}

ConfiguredPortHold::~ConfiguredPortHold() {
    Release();
}

void ConfiguredPortHold::Lock() {
    if (!m_lock.owns_lock()) {
        m_lock.lock();
    }
}

bool ConfiguredPortHold::Open(std::string& error) {
    m_port.Close();
    if (!OpenConfiguredPort(m_link, m_port, m_lastCode, error)) {
        return false;
    }
    m_lastCode = 0;
    return true;
}

bool ConfiguredPortHold::Acquire(std::string& error) {
    Lock();
    if (!Open(error)) {
        m_lock.unlock();
        return false;
    }
    return true;
}

void ConfiguredPortHold::Release() {
    m_port.Close();
    if (m_lock.owns_lock()) {
        m_lock.unlock();
    }
}

}  // namespace tambo::receipt
