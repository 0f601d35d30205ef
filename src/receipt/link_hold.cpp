/*
 * Ties the device link lock to an open port: Acquire locks before it opens and unlocks again if
 * opening fails, while Release closes the port before it gives up the lock.
 */
#include "receipt/link_hold.h"

namespace tambo::receipt {
namespace {

constexpr int kOpenAttempts = 2;

}  // namespace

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
    if (!m_link.OpenConfiguredPort(m_port, kOpenAttempts, m_lastCode, error)) {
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
    // The destructor runs this after an explicit Release too, and unlocking a unique_lock that
    // owns nothing would throw.
    if (m_lock.owns_lock()) {
        m_lock.unlock();
    }
}

}  // namespace tambo::receipt
