#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>

#include "data_protection.h"
#include "ini_file.h"
#include "logging.h"
#include "setting_keys.h"

namespace tambo::base {

class Settings;

// Raised by the typed getters on a value of the wrong form; the message is the logged text.
class SettingError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class Setting {
  public:
    static constexpr int kKindNumber = kSettingKindNumber;
    static constexpr int kKindText = kSettingKindText;

    // A protected setting is a secret: stored encrypted, never shown in a log.
    Setting(Settings& store, std::string name, std::string defaultValue, int kind, bool isProtected = false);

    std::string GetValue() const;
    int GetIntValue() const;    // throws SettingError
    bool GetBoolValue() const;  // throws SettingError
    void SetValue(const std::string& value);
    void SetIntValue(int value);
    void SetBoolValue(bool value);
    bool SaveToLocalStorage(std::string& error);

    const std::string& Name() const { return m_name; }
    const std::string& DefaultValue() const { return m_default; }
    int Kind() const { return m_kind; }
    bool IsProtected() const { return m_protected; }
    bool IsLoaded() const;
    bool IsChanged() const;

  private:
    friend class Settings;
    // What the log may show of the value: never a secret.
    std::string LoggableValue(const std::string& value) const;

    Settings& m_store;
    const std::string m_name;
    const std::string m_default;
    const int m_kind;
    const bool m_protected;
    std::string m_value;
    bool m_loaded = false;
    bool m_changed = false;
};

// The one store of named settings: the "Norvex" section of "settings.ini" in the application
// folder. Every value is saved on its own, right after its change. The key of protected values
// is "settings.key" beside it, or in the user's config folder when that one cannot be made.
// The settings of kAllSettingKeys exist from Init to Release; a later Init gives them their
// defaults and the file's values again without replacing them.
class Settings {
  public:
    static constexpr std::string_view kSection = "Norvex";

    using EnvLookup = std::function<std::string(const char* name)>;

    // envLookup defaults to the process environment (PROGRAMDATA, XDG_CONFIG_HOME, HOME).
    Settings(Logger& log, std::filesystem::path appFolder, DataProtector protector = DataProtector(),
             EnvLookup envLookup = {});
    ~Settings();
    Settings(const Settings&) = delete;
    Settings& operator=(const Settings&) = delete;

    bool Init(std::string& error);
    // Lookup ignoring case and surrounding blanks; with mustExist an unknown name throws
    // SettingError(name + " not found").
    // For names from outside (the file, the HTTP API, the settings dialog).
    Setting* GetSetting(std::string_view name, bool mustExist = false);
    // A key of kAllSettingKeys always exists between Init and Release. Outside them, or for a
    // key of no table, throws SettingError(name + " not found").
    Setting& Get(const SettingKey& key);
    bool IsSerialPortConfigured();
    void Release();
    bool CaleSetariStorageLocal(std::string& folder, std::string& error);

    // The open settings file, shared with the code that keeps other sections in it.
    IniFile* Ini() { return m_ini.get(); }
    const std::filesystem::path& FilePath() const { return m_filePath; }
    Logger& Log() { return m_log; }

  private:
    friend class Setting;
    void Migrate();
    void Register();
    void ResetToDefaults();
    bool LoadFromLocalStorage(std::string& error);
    std::string ReadProtectedValue(const Setting& setting, const std::string& stored, bool& protectAgain);
    std::filesystem::path UserConfigFolder() const;

    Logger& m_log;
    std::filesystem::path m_appFolder;
    std::filesystem::path m_filePath;
    DataProtector m_protector;
    EnvLookup m_env;
    mutable std::mutex m_lock;  // every read, assignment and save of a value
    std::map<std::string, std::unique_ptr<Setting>> m_settings;
    std::unique_ptr<IniFile> m_ini;
};

}  // namespace tambo::base
