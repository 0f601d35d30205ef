/*
 * Keeps named settings in memory and mirrors them in an INI file. Init brings over a legacy file
 * when none exists, creates the settings with their defaults, then lays the file's values over
 * them. After that the getters and setters work on memory alone, and a separate save writes one
 * value to the file. Each Setting refers back to its store and uses the store's single mutex, so
 * it lives no longer than the store and dies on Release. Secrets are encrypted on the way to the
 * file and decrypted on the way in.
 */
#include "settings.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <system_error>
#include <vector>

#include "platform.h"
#include "text.h"

namespace tambo::base {
namespace {

// Stored names and looked-up names both pass through here, so " PrintQr " and "printqr" meet at
// the key "PRINTQR". Only ASCII letters are folded.
std::string NormalizeName(std::string_view name) {
    return ToUpperAscii(Trim(name));
}

}  // namespace

// Members are initialised in the order the class declares them, so m_default must stay declared
// before m_value, which copies its trimmed text.
Setting::Setting(Settings& store, std::string name, std::string defaultValue, int kind, bool isProtected)
    : m_store(store),
      m_name(NormalizeName(name)),
      m_default(Trim(defaultValue)),
      m_kind(kind),
      m_protected(isProtected),
      m_value(m_default) {}

// Returns a copy taken under the lock, so the caller's text stays whole while another thread
// assigns a new value.
std::string Setting::GetValue() const {
    std::lock_guard lock(m_store.m_lock);
    return m_value;
}

std::string Setting::LoggableValue(const std::string& value) const {
    return m_protected ? std::string("***") : value;
}

// The whole text must be a number in the range of int: "+5" gives 5, while an empty text or "12a"
// is logged and thrown. Parsing works on a copy, outside the lock.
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

// The comparison is on exact text: "-1" counts as true beside "1", but "true", "01" or an empty
// text throws.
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

// Changes memory only; a caller that wants the value kept must also save it. The text is stored as
// given, without the trimming that defaults get.
void Setting::SetValue(const std::string& value) {
    std::lock_guard lock(m_store.m_lock);
    // A value counts as changed only against one read from the file, so the assignment made while
    // loading does not raise the flag. Saving does not lower it; ResetToDefaults does.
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

// The lock is held from reading the value to the end of the write, so what reaches the file is one
// consistent value. The store has an INI file only after Init and until Release; outside that the
// save is refused.
bool Setting::SaveToLocalStorage(std::string& error) {
    std::lock_guard lock(m_store.m_lock);
    if (!m_store.m_ini) {
        error = "Setting::SaveToLocalStorage |settings are not open";
        return false;
    }
    std::string stored = m_value;
    std::string inner;
    // An empty secret is written as empty text, which ReadProtectedValue accepts as it is. When
    // encryption fails the method returns before the write, so the plain secret does not go to the
    // file.
    if (m_protected && !m_value.empty() && !m_store.m_protector.Protect(m_value, stored, inner)) {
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
    // An unset variable and an empty one both come back as empty text. The null test is needed
    // because a std::string cannot be built from a null pointer.
    if (!m_env) {
        m_env = [](const char* name) {
            const char* v = std::getenv(name);
            return v ? std::string(v) : std::string();
        };
    }
    // This must follow the m_env fallback above, because UserConfigFolder calls it. With no user
    // folder the second key path stays empty; appending the file name to an empty path would give
    // a file in the current directory.
    const std::filesystem::path userFolder = UserConfigFolder();
    m_protector.SetKeyFiles({m_appFolder / DataProtector::kKeyFileName,
                             userFolder.empty() ? userFolder : userFolder / DataProtector::kKeyFileName});
}

// A relative XDG_CONFIG_HOME is ignored in favour of HOME, so the result does not depend on the
// current directory through that variable. HOME=/home/u gives /home/u/.config/tambo-daisy; with
// neither usable the path is empty.
std::filesystem::path Settings::UserConfigFolder() const {
    const std::string xdg = m_env("XDG_CONFIG_HOME");
    if (!xdg.empty() && xdg.front() == '/') {
        return std::filesystem::path(xdg) / "tambo-daisy";
    }
    const std::string home = m_env("HOME");
    if (!home.empty()) {
        return std::filesystem::path(home) / ".config" / "tambo-daisy";
    }
    return {};
}

Settings::~Settings() = default;

// Success with an empty folder means PROGRAMDATA is not set, so callers must test the folder as
// well as the result.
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
            // The levels are made one by one because create_directory does not create missing
            // parents. On failure folder holds the level that could not be made.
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

// Returns nothing: Init goes on whatever happens here, and settings without a stored value keep
// their defaults.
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
        // A missing legacy file is created empty, so the move below has a source in either case.
        // The stream closes at the end of this block, before the move.
        std::ofstream create(legacy, std::ios::binary);
        if (!create) {
            error = std::string("Settings::CaleSetariStorageLocal | ") + std::strerror(errno) +
                    " | CreateFile:" + legacy;
            m_log.LogError(error);
            return;
        }
    }
    std::string ignored;
    if (MoveFileReplacing(legacy, m_filePath, ignored)) {
        // It becomes our settings file, which holds secrets: readable by its owner only.
        std::error_code permissionsError;
        std::filesystem::permissions(
            m_filePath, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
            std::filesystem::perm_options::replace | std::filesystem::perm_options::nofollow,
            permissionsError);
    }
}

// The map key is the normalised name that GetSetting searches for. If two keys shared a name,
// emplace would keep the first and drop the second.
void Settings::Register() {
    for (const SettingKey& key : kAllSettingKeys) {
        auto setting = std::make_unique<Setting>(*this, std::string(key.name), std::string(key.defaultValue),
                                                 key.kind, key.isProtected);
        const std::string name = setting->Name();
        m_settings.emplace(name, std::move(setting));
    }
}

// The plain text of a protected value in the file. A plain value, or one in the older
// machine-bound form, is to be written back in the current protected form.
std::string Settings::ReadProtectedValue(const Setting& setting, const std::string& stored,
                                         bool& protectAgain) {
    protectAgain = false;
    if (stored.empty()) {
        return stored;
    }
    // A secret typed into the file as plain text is accepted and marked for encryption.
    if (!DataProtector::IsProtected(stored)) {
        protectAgain = true;
        return stored;
    }
    std::string plain;
    std::string inner;
    // A value that cannot be decrypted reads as empty, and the log gets the name and the reason,
    // not the text. protectAgain is still false, so loading leaves the stored text in the file.
    if (!m_protector.Unprotect(stored, plain, inner)) {
        m_log.LogError("Settings::Init: " + setting.Name() + " " + inner);
        return {};
    }
    protectAgain = DataProtector::IsLegacy(stored);
    return plain;
}

bool Settings::LoadFromLocalStorage(std::string& error) {
    // One reading of the file: a value can never go missing between the list of keys and its read.
    IniFile::Entries entries;
    if (!m_ini->ReadSection(kSection, entries, error)) {
        return false;
    }
    std::vector<Setting*> toProtect;
    for (const auto& [key, stored] : entries) {
        // The reader has trimmed spaces and tabs; other blanks left around a name make it
        // another key, which must not override ours.
        if (Trim(key) != key) {
            continue;
        }
        Setting* setting = GetSetting(key);
        if (setting == nullptr) {
            continue;  // not ours: stays in the file as it is
        }
        bool protectAgain = false;
        setting->SetValue(setting->IsProtected() ? ReadProtectedValue(*setting, stored, protectAgain)
                                                 : stored);
        if (protectAgain) {
            toProtect.push_back(setting);
        }
        // m_loaded is set after SetValue, so loading is not taken for a change. The lock comes
        // this late because SetValue takes the same non-recursive mutex itself and would deadlock
        // under it.
        std::lock_guard lock(m_lock);
        setting->m_loaded = true;
    }
    // Rewriting waits until the entries have been applied. A failure is only logged, since the
    // value in memory is usable and the file still has its earlier form.
    for (Setting* setting : toProtect) {
        std::string inner;
        if (!setting->SaveToLocalStorage(inner)) {
            m_log.LogError("Settings::Init: " + setting->Name() + " could not be protected: " + inner);
        }
    }
    return true;
}

// The order matters: migration has to put the file in place before it is read, and the settings
// must exist before loading can find them by name.
bool Settings::Init(std::string& error) {
    std::error_code ec;
    if (!std::filesystem::exists(m_filePath, ec)) {
        Migrate();
    }
    try {
        // A second Init keeps the setting objects, so references taken after the first stay good.
        if (m_settings.empty()) {
            Register();
        } else {
            ResetToDefaults();
        }
    } catch (const std::exception& e) {
        error = std::string("Settings::Init: ") + e.what();
        m_log.LogError(error);
        return false;
    }
    // Each Init makes a new IniFile, so a pointer obtained earlier from Ini() is no longer valid.
    // If the section cannot be read, the settings remain registered with their defaults.
    m_ini = std::make_unique<IniFile>(m_filePath);
    std::string inner;
    if (!LoadFromLocalStorage(inner)) {
        error = "Settings::Init:LoadFromLocalStorage " + inner;
        m_log.LogError(error);
        return false;
    }
    return true;
}

// The store keeps ownership; the pointer is good until Release. The exception carries the
// normalised name, so asking for "foo" reports "FOO not found".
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

// Only the key's name is used here; its default took effect at registration. The dereference
// cannot meet null because mustExist turns a miss into an exception.
Setting& Settings::Get(const SettingKey& key) {
    return *GetSetting(key.name, true);
}

// "-1" is the registered default and stands for no port. Before Init or after Release the lookup
// finds nothing and the answer is false.
bool Settings::IsSerialPortConfigured() {
    const Setting* port = GetSetting(keys::kSerialComPort.name);
    return port != nullptr && port->GetValue() != "-1";
}

// Changes the objects in place, so references held elsewhere stay valid. Clearing m_loaded first
// lets the following load assign values without marking them changed.
void Settings::ResetToDefaults() {
    std::lock_guard lock(m_lock);
    for (auto& [name, setting] : m_settings) {
        setting->m_value = setting->m_default;
        setting->m_loaded = false;
        setting->m_changed = false;
    }
}

// Destroys the settings, so pointers and references from GetSetting and Get must not be used
// afterwards. The empty map makes a later Init register new objects.
void Settings::Release() {
    std::lock_guard lock(m_lock);
    m_settings.clear();
    m_ini.reset();
}

}  // namespace tambo::base
