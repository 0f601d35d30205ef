#include "settings.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <system_error>

#include "platform.h"
#include "text.h"

namespace tambo::base {
namespace {

struct Registration {
    const char* name;
    int kind;
    const char* defaultValue;
};

constexpr int N = Setting::kKindNumber;
constexpr int T = Setting::kKindText;

// In registration order.
constexpr Registration kRegistered[] = {
    {"CommunicationType", N, "0"},
    {"SerialComPort", N, "-1"},
    {"SerialComSpeed", N, "115200"},
    {"ScanFolder", T, ""},
    {"TCPComIP", T, ""},
    {"ScanStarted", N, "0"},
    {"ExtensiiBon", T, "*.bon;*.inp;*.txt"},
    {"PermiteCifManual", N, "0"},
    {"DivideValuesBy100", N, "0"},
    {"NrOfEmailAddresses", N, "0"},
    {"EMailSubject", T, ""},
    {"DefaultUnit", T, "buc"},
    {"AutomaticOldCUIWithInvoice", N, "0"},
    {"AutomaticOldCUITextToFind", T, ""},
    {"AutoCorrectTotal", N, "0"},
    {"OldAnswerFile", N, "0"},
    {"DateLastAutoXML", T, "201701"},
    {"ZOperationsMinutesDelay", N, "4"},
    {"DrawerType", N, "0"},
    {"DrawerPort", T, "COM1"},
    {"DUK_config_version", N, "0"},
    {"DUK_jre_version", N, "0"},
    {"DUK_lib_version", N, "0"},
    {"DUK_outside_version", N, "0"},
    {"SMTP_USE_OWN_SERVER", N, "0"},
    {"SMTP_SERVER", T, ""},
    {"SMTP_PORT", N, "25"},
    {"SMTP_USER_NAME", T, ""},
    {"SMTP_PASSWORD", T, ""},
    {"PrintQr", N, "0"},
    {"QrCount", N, "0"},
    // Password of operator 1, sent when a receipt is opened; "1" is the register's factory value.
    {"OperatorPassword", T, "1"},
};

std::string NormalizeName(std::string_view name) {
    return ToUpperAscii(Trim(name));
}

}  // namespace

Setting::Setting(Settings& store, std::string name, std::string defaultValue, int kind)
    : m_store(store),
      m_name(NormalizeName(name)),
      m_default(Trim(defaultValue)),
      m_kind(kind),
      m_value(m_default) {}

std::string Setting::GetValue() const {
    std::lock_guard lock(m_store.m_lock);
    return m_value;
}

std::string Setting::LoggableValue(const std::string& value) const {
    return m_name == Settings::kSecretKey ? std::string("***") : value;
}

int Setting::GetIntValue() const {
    const std::string value = GetValue();
    int result = 0;
    if (!ParseInt(value, result)) {
        const std::string message = "Error Setting: GetIntValue for setting '" + m_name +
                                    "' found:" + LoggableValue(value) + " and int value expected";
        m_store.m_log.LogError(message);
        throw SettingError(message);
    }
    return result;
}

bool Setting::GetBoolValue() const {
    const std::string value = GetValue();
    if (value == "1" || value == "-1") {
        return true;
    }
    if (value == "0") {
        return false;
    }
    const std::string message = "Error Setting: GetBoolValue for setting '" + m_name +
                                "' found:" + LoggableValue(value) + " and bool value expected";
    m_store.m_log.LogError(message);
    throw SettingError(message);
}

void Setting::SetValue(const std::string& value) {
    std::lock_guard lock(m_store.m_lock);
    if (m_loaded && value != m_value) {
        m_changed = true;
    }
    m_value = value;
}

void Setting::SetIntValue(int value) {
    SetValue(std::to_string(value));
}

void Setting::SetBoolValue(bool value) {
    SetValue(value ? "1" : "0");
}

bool Setting::IsLoaded() const {
    std::lock_guard lock(m_store.m_lock);
    return m_loaded;
}

bool Setting::IsChanged() const {
    std::lock_guard lock(m_store.m_lock);
    return m_changed;
}

bool Setting::SaveToLocalStorage(std::string& error) {
    std::lock_guard lock(m_store.m_lock);
    if (!m_store.m_ini) {
        error = "Setting::SaveToLocalStorage |settings are not open";
        return false;
    }
    std::string stored = m_value;
    std::string inner;
    if (m_name == Settings::kSecretKey && !m_value.empty() &&
        !m_store.m_protector.Protect(m_value, stored, inner)) {
        error = "Setting::SaveToLocalStorage |" + inner;
        return false;
    }
    if (!m_store.m_ini->WriteString(Settings::kSection, m_name, stored, inner)) {
        error = "Setting::SaveToLocalStorage |" + inner;
        return false;
    }
    return true;
}

Settings::Settings(Logger& log, std::filesystem::path appFolder, DataProtector protector, EnvLookup envLookup)
    : m_log(log),
      m_appFolder(std::move(appFolder)),
      m_filePath(m_appFolder / "settings.ini"),
      m_protector(std::move(protector)),
      m_env(std::move(envLookup)) {
    if (!m_env) {
        m_env = [](const char* name) {
            const char* v = std::getenv(name);
            return v ? std::string(v) : std::string();
        };
    }
}

Settings::~Settings() = default;

bool Settings::CaleSetariStorageLocal(std::string& folder, std::string& error) {
    folder = m_env("PROGRAMDATA");
    if (folder.empty()) {
        return true;
    }
    for (const char* part : {"Kelvra", "Norvex"}) {
        folder += "/";
        folder += part;
        std::error_code ec;
        if (!std::filesystem::is_directory(folder, ec)) {
            std::filesystem::create_directory(folder, ec);
            if (ec) {
                error = "Settings::CaleSetariStorageLocal | Cod Eroare:" +
                        std::to_string(WindowsErrorCode(ec.value())) + " | CreateDirectory:" + folder;
                m_log.LogError(error);
                return false;
            }
        }
    }
    return true;
}

void Settings::Migrate() {
    std::string folder;
    std::string error;
    if (!CaleSetariStorageLocal(folder, error)) {
        return;
    }
    if (folder.empty()) {
        // Without PROGRAMDATA the legacy file would sit in the file system root; no older
        // installation ever lived there on this platform, and we do not write there.
        return;
    }
    const std::string legacy = folder + "/Norvex.ini";
    std::error_code ec;
    if (!std::filesystem::exists(legacy, ec)) {
        std::ofstream create(legacy, std::ios::binary);
        if (!create) {
            error = std::string("Settings::CaleSetariStorageLocal | ") + std::strerror(errno) +
                    " | CreateFile:" + legacy;
            m_log.LogError(error);
            return;
        }
    }
    std::string ignored;
    MoveFileReplacing(legacy, m_filePath, ignored);
}

void Settings::Register() {
    for (const auto& r : kRegistered) {
        auto setting = std::make_unique<Setting>(*this, r.name, r.defaultValue, r.kind);
        const std::string key = setting->Name();
        m_settings.emplace(key, std::move(setting));
    }
}

bool Settings::LoadFromLocalStorage(std::string& error) {
    std::vector<std::string> keys;
    if (!m_ini->ReadSectionKeys(kSection, keys, error)) {
        return false;
    }
    for (const auto& key : keys) {
        Setting* setting = GetSetting(key);
        if (setting == nullptr) {
            continue;  // not ours: stays in the file as it is
        }
        std::string value = m_ini->ReadString(kSection, key, "");
        if (setting->Name() == kSecretKey && DataProtector::IsProtected(value)) {
            std::string plain;
            std::string inner;
            if (m_protector.Unprotect(value, plain, inner)) {
                value = std::move(plain);
            } else {
                m_log.LogError("Settings::Init: " + setting->Name() + " " + inner);
                value.clear();
            }
        }
        setting->SetValue(value);
        std::lock_guard lock(m_lock);
        setting->m_loaded = true;
    }
    return true;
}

bool Settings::Init(std::string& error) {
    std::error_code ec;
    if (!std::filesystem::exists(m_filePath, ec)) {
        Migrate();
    }
    try {
        m_settings.clear();
        Register();
    } catch (const std::exception& e) {
        error = std::string("Settings::Init: ") + e.what();
        m_log.LogError(error);
        return false;
    }
    m_ini = std::make_unique<IniFile>(m_filePath);
    std::string inner;
    if (!LoadFromLocalStorage(inner)) {
        error = "Settings::Init:LoadFromLocalStorage " + inner;
        m_log.LogError(error);
        return false;
    }
    return true;
}

Setting* Settings::GetSetting(std::string_view name, bool mustExist) {
    const std::string key = NormalizeName(name);
    const auto it = m_settings.find(key);
    if (it == m_settings.end()) {
        if (mustExist) {
            throw SettingError(key + " not found");
        }
        return nullptr;
    }
    return it->second.get();
}

bool Settings::IsSerialPortConfigured() {
    const Setting* port = GetSetting("SerialComPort");
    return port != nullptr && port->GetValue() != "-1";
}

void Settings::Release() {
    std::lock_guard lock(m_lock);
    m_settings.clear();
    m_ini.reset();
}

}  // namespace tambo::base
