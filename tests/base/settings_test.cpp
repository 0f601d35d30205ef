/*
 * Runs the settings store against real files in temporary folders and checks the values in memory,
 * the bytes and modes on disk, and the error log. A typical test writes a settings.ini, opens a
 * store with InitStore, reads settings by typed key or by name, changes one with SetValue and
 * writes it with SaveToLocalStorage. Opening a second store on the same folder then shows what
 * really reached the disk. The environment is handed to the store as a function, so the tests
 * steer it through fixture fields and leave the process environment alone. Stores made by the
 * fixture share one log, whose text adds up over a test.
 */
#include "base/settings.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <map>
#include <set>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/logging.h"
#include "base/text.h"
#include "file_info.h"
#include "temp_dir.h"

namespace tambo::base {
namespace {

using tambo::testing::CanChangeOwners;
using tambo::testing::InfoOf;
using tambo::testing::ReadBytes;
using tambo::testing::TempDir;
using tambo::testing::WriteBytes;

// Protected by the machine-id key of earlier versions, with the fixture's machine id.
constexpr const char* kMachineBoundSecret = "ENC1:+cqwwfoiAGyAImX5WYVUlkShWp/RQH6LZ19ISsBg2WC0Fl/ZXYDzPA==";
// What the store must return for the protected value above once it is loaded.
constexpr const char* kMachineBoundPlain = "old-secret;1";

// Accepts exactly 64 lower-case hexadecimal digits and a newline. With the size fixed at 65 and a
// newline at the end, the first character outside the digits must be at index 64; an earlier index
// means a foreign character inside the key.
bool IsKeyText(const std::string& text) {
    if (text.size() != 65 || text.back() != '\n') {
        return false;
    }
    return text.find_first_not_of("0123456789abcdef") == 64;
}

// Member order matters: the log is built from dir and clock, and programData from dir, so dir has
// to be declared first. Destruction runs the other way, and the log is gone before its folder is.
class SettingsTest : public ::testing::Test {
  protected:
    SettingsTest() : log(dir.Path(), clock) {
        WriteBytes(dir / "machine-id", "0123456789abcdef0123456789abcdef\n");
    }

    // Builds a store without opening it, for tests that look at the time before Init or expect
    // Init to fail. The machine id is looked up in dir even when appFolder is another folder, so
    // two installations can share one machine. The function passed in captures the fixture, so the
    // store must not outlive it.
    std::unique_ptr<Settings> MakeStore(const std::string& machineId = "machine-id",
                                        const std::filesystem::path& appFolder = {}) {
        return std::make_unique<Settings>(log, appFolder.empty() ? dir.Path() : appFolder,
                                          DataProtector(dir / machineId), [this](const char* name) {
                                              // PROGRAMDATA has its own field, so a test can clear
                                              // env and still keep the legacy folder.
                                              if (std::string(name) == "PROGRAMDATA") {
                                                  return programData;
                                              }
                                              const auto it = env.find(name);
                                              return it == env.end() ? std::string() : it->second;
                                          });
    }

    // Uses EXPECT because a fatal assertion cannot stand in a function that returns a value. After
    // a failed Init the store is still returned and the test goes on.
    std::unique_ptr<Settings> InitStore(const std::string& machineId = "machine-id",
                                        const std::filesystem::path& appFolder = {}) {
        auto store = MakeStore(machineId, appFolder);
        std::string error;
        EXPECT_TRUE(store->Init(error)) << error;
        return store;
    }

    // The fatal assertion leaves only this helper; the calling test continues and fails again at
    // its own checks.
    void SavePassword(Settings& store, const std::string& password) {
        Setting* setting = &store.Get(keys::kSmtpPassword);
        setting->SetValue(password);
        std::string error;
        ASSERT_TRUE(setting->SaveToLocalStorage(error)) << error;
    }

    // Reads the file in dir only. Tests that give the store another application folder read that
    // folder's file themselves.
    std::string SettingsFile() const { return ReadBytes(dir / "settings.ini"); }
    std::string ErrorLog() const { return ReadBytes(dir / "error.log"); }

    TempDir dir;
    ManualClock clock;
    Logger log;
    // Only the path is set here; the folder does not exist until a test creates it.
    std::string programData = (dir / "programdata").string();
    std::map<std::string, std::string> env;
};

TEST_F(SettingsTest, FirstStartCreatesLegacyFoldersAndUsesDefaults) {
    std::filesystem::create_directory(programData);
    auto store = InitStore();

    EXPECT_TRUE(std::filesystem::is_directory(programData + "/Kelvra/Norvex"));
    // The legacy file has ended up as settings.ini: after the first start the old folder is there
    // but empty of it.
    EXPECT_FALSE(std::filesystem::exists(programData + "/Kelvra/Norvex/Norvex.ini"));
    EXPECT_TRUE(std::filesystem::exists(dir / "settings.ini"));
    EXPECT_EQ(InfoOf(dir / "settings.ini").mode, 0600u) << "the settings hold secrets";
    // The port still has its default of "-1", which counts as not configured; the legacy file test
    // shows a device path turning this to true.
    EXPECT_FALSE(store->IsSerialPortConfigured());

    const std::pair<const char*, const char*> defaults[] = {
        {"SerialComPort", "-1"},
        {"SerialComSpeed", "115200"},
        {"ExtensiiBon", "*.bon;*.inp;*.txt"},
        {"DefaultUnit", "buc"},
        {"DateLastAutoXML", "201701"},
        {"ZOperationsMinutesDelay", "4"},
        {"DrawerPort", "COM1"},
        {"SMTP_PORT", "25"},
        {"ScanFolder", ""},
        {"CommunicationType", "0"},
        {"QrCount", "0"},
        {"SMTP_PASSWORD", ""},
        {"OperatorPassword", "1"},
        {"HttpAllowedOrigins", "*"},
    };
    for (const auto& [name, value] : defaults) {
        SCOPED_TRACE(name);
        Setting* s = store->GetSetting(name);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->GetValue(), value);
        // IsLoaded tells a default from a value read from the file, even where the two texts would
        // be equal.
        EXPECT_FALSE(s->IsLoaded());
    }
}

TEST_F(SettingsTest, EveryRegisteredKeyIsKnownWithItsKind) {
    auto store = InitStore();
    // The kinds are written as plain numbers, so a change to the value of a kind constant fails
    // here and does not pass unnoticed.
    const std::pair<const char*, int> keys[] = {
        {"CommunicationType", 1},
        {"SerialComPort", 1},
        {"SerialComSpeed", 1},
        {"ScanFolder", 2},
        {"TCPComIP", 2},
        {"ScanStarted", 1},
        {"ExtensiiBon", 2},
        {"PermiteCifManual", 1},
        {"DivideValuesBy100", 1},
        {"NrOfEmailAddresses", 1},
        {"EMailSubject", 2},
        {"DefaultUnit", 2},
        {"AutomaticOldCUIWithInvoice", 1},
        {"AutomaticOldCUITextToFind", 2},
        {"AutoCorrectTotal", 1},
        {"OldAnswerFile", 1},
        {"DateLastAutoXML", 2},
        {"ZOperationsMinutesDelay", 1},
        {"DrawerType", 1},
        {"DrawerPort", 2},
        {"DUK_config_version", 1},
        {"DUK_jre_version", 1},
        {"DUK_lib_version", 1},
        {"DUK_outside_version", 1},
        {"SMTP_USE_OWN_SERVER", 1},
        {"SMTP_SERVER", 2},
        {"SMTP_PORT", 1},
        {"SMTP_USER_NAME", 2},
        {"SMTP_PASSWORD", 2},
        {"SMTP_SENDER_ADDRESS", 2},
        {"SMTP_RELAY_SERVER", 2},
        {"SMTP_RELAY_USER_NAME", 2},
        {"SMTP_RELAY_PASSWORD", 2},
        {"SMTP_CA_FILE", 2},
        {"UPDATE_SERVER", 2},
        {"UPDATE_CA_FILE", 2},
        {"UPDATE_PUBLIC_KEY", 2},
        {"FISCAL_MEMORY_PLUGIN", 2},
        {"PrintQr", 1},
        {"QrCount", 1},
        {"OperatorPassword", 2},
        {"ZOperatorReportPassword", 2},
        {"HttpAllowedOrigins", 2},
        {"HttpAdminToken", 2},
    };
    for (const auto& [name, kind] : keys) {
        SCOPED_TRACE(name);
        Setting* s = store->GetSetting(name);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->Kind(), kind);
    }
    EXPECT_EQ(std::size(keys), kAllSettingKeys.size()) << "a key registered that the list above lacks";
    // Lookup by name ignores case and surrounding blanks, and must give the very object the typed
    // key gives, not a copy.
    EXPECT_EQ(store->GetSetting("  serialcomport "), &store->Get(keys::kSerialComPort));
    EXPECT_EQ(store->GetSetting("NoSuchKey"), nullptr);
    try {
        // Without the second argument an unknown name gives null; with it the lookup throws. The
        // message carries the normalized name, so " NoSuchKey" is reported without its blank and
        // in upper case.
        store->GetSetting(" NoSuchKey", true);
        FAIL() << "mustExist did not throw";
    } catch (const SettingError& e) {
        EXPECT_STREQ(e.what(), "NOSUCHKEY not found");
    }
}

TEST_F(SettingsTest, EveryTypedKeyReachesTheSettingItDescribes) {
    auto store = InitStore();
    std::set<std::string> names;
    // Walks the table of keys itself, so a newly added key is checked here with no change to the
    // test.
    for (const SettingKey& key : kAllSettingKeys) {
        SCOPED_TRACE(std::string(key.name));
        Setting& s = store->Get(key);
        EXPECT_EQ(&s, store->GetSetting(key.name));
        EXPECT_EQ(s.Name(), ToUpperAscii(key.name));
        EXPECT_EQ(s.Kind(), key.kind);
        EXPECT_EQ(s.DefaultValue(), key.defaultValue);
        // No settings file was written for this test, so the current value has to equal the
        // default.
        EXPECT_EQ(s.GetValue(), key.defaultValue);
        EXPECT_EQ(s.IsProtected(), key.isProtected);
        // The set holds upper-case names, so two keys that differ only in case would also collide:
        // insert reports false for the second.
        EXPECT_TRUE(names.insert(s.Name()).second) << "two keys name one setting";
    }
    EXPECT_TRUE(store->Get(keys::kSmtpPassword).IsProtected());
    EXPECT_TRUE(store->Get(keys::kSmtpRelayPassword).IsProtected());
    EXPECT_FALSE(store->Get(keys::kSmtpUserName).IsProtected());

    // A well-formed key that is not in the table. Get returns a reference and has no null to
    // offer, so it has to throw.
    constexpr SettingKey kStray{"NoSuchKey", kSettingKindText, ""};
    try {
        store->Get(kStray);
        FAIL() << "a key outside the table was found";
    } catch (const SettingError& e) {
        EXPECT_STREQ(e.what(), "NOSUCHKEY not found");
    }
}

// Typed keys reach the settings from Init to Release; a second Init keeps the objects, so a
// reference stays good, and gives them the file's values again.
TEST_F(SettingsTest, TypedKeysNeedAnOpenStore) {
    WriteBytes(dir / "settings.ini", "[Norvex]\r\nScanFolder=/srv/in\r\n");
    auto store = MakeStore();
    // The settings exist only after Init, even for keys that are in the table.
    EXPECT_THROW(store->Get(keys::kScanFolder), SettingError) << "not open yet";

    std::string error;
    ASSERT_TRUE(store->Init(error)) << error;
    Setting& folder = store->Get(keys::kScanFolder);
    Setting& unit = store->Get(keys::kDefaultUnit);
    EXPECT_EQ(folder.GetValue(), "/srv/in");
    EXPECT_TRUE(folder.IsLoaded());
    // One edit goes to a setting the file holds and one to a setting left at its default, so the
    // second Init has to undo both kinds.
    folder.SetValue("/elsewhere");
    unit.SetValue("kg");
    EXPECT_TRUE(folder.IsChanged());

    // ScanFolder is read from the file again, while DefaultUnit, which the file lacks, must fall
    // back from "kg" to "buc" and not keep the edit.
    ASSERT_TRUE(store->Init(error)) << error;
    EXPECT_EQ(&folder, &store->Get(keys::kScanFolder));
    EXPECT_EQ(folder.GetValue(), "/srv/in") << "unsaved changes are gone after a new Init";
    EXPECT_FALSE(folder.IsChanged());
    EXPECT_TRUE(folder.IsLoaded());
    EXPECT_EQ(unit.GetValue(), "buc");
    EXPECT_FALSE(unit.IsLoaded());

    store->Release();
    try {
        store->Get(keys::kScanFolder);
        FAIL() << "a released store still knows its settings";
    } catch (const SettingError& e) {
        // The same error as for an unknown key: after Release the typed lookup throws and the
        // lookup by name gives null.
        EXPECT_STREQ(e.what(), "SCANFOLDER not found");
    }
    EXPECT_EQ(store->GetSetting("ScanFolder"), nullptr);
}

TEST_F(SettingsTest, LegacyFileIsMovedAndLoaded) {
    std::filesystem::create_directories(programData + "/Kelvra/Norvex");
    // The EMail0 section holds no registered setting. It is there to show that the whole file is
    // taken over, not just the known keys.
    WriteBytes(
        programData + "/Kelvra/Norvex/Norvex.ini",
        "[Norvex]\r\nSerialComPort=/dev/ttyUSB0\r\nScanFolder=/srv/bon\r\n[EMail0]\r\nAddress=a@b.ro\r\n");
    auto store = InitStore();

    EXPECT_FALSE(std::filesystem::exists(programData + "/Kelvra/Norvex/Norvex.ini"));
    EXPECT_EQ(store->Get(keys::kSerialComPort).GetValue(), "/dev/ttyUSB0");
    EXPECT_TRUE(store->Get(keys::kSerialComPort).IsLoaded());
    EXPECT_TRUE(store->IsSerialPortConfigured());
    EXPECT_EQ(store->Get(keys::kScanFolder).GetValue(), "/srv/bon");
    EXPECT_NE(SettingsFile().find("Address=a@b.ro"), std::string::npos);
}

// With both files present the one in the application folder wins, and the legacy file stays where
// it is, so nothing is lost by the choice.
TEST_F(SettingsTest, ExistingSettingsFileIsNotReplacedByLegacyOne) {
    std::filesystem::create_directories(programData + "/Kelvra/Norvex");
    WriteBytes(programData + "/Kelvra/Norvex/Norvex.ini", "[Norvex]\r\nScanFolder=legacy\r\n");
    WriteBytes(dir / "settings.ini", "[Norvex]\r\nScanFolder=current\r\n");
    auto store = InitStore();
    EXPECT_EQ(store->Get(keys::kScanFolder).GetValue(), "current");
    EXPECT_TRUE(std::filesystem::exists(programData + "/Kelvra/Norvex/Norvex.ini"));
}

TEST_F(SettingsTest, LowerCaseKeysLoadAndSaveUpperCaseKeepingEverythingElse) {
    // The section name is in lower case too, so matching has to ignore case for sections as well
    // as keys. The comment, the foreign key and the second section must survive a save.
    WriteBytes(dir / "settings.ini",
               "; kept comment\r\n[norvex]\r\nserialcomport=/dev/ttyACM0\r\nSomeOtherTool=keep me\r\n"
               "scanfolder=/srv/in\r\n[EMail0]\r\nAddress=x@y.ro\r\nZActive=1\r\n");
    auto store = InitStore();
    Setting* port = &store->Get(keys::kSerialComPort);
    EXPECT_EQ(port->GetValue(), "/dev/ttyACM0");

    port->SetValue("/dev/ttyUSB1");
    std::string error;
    ASSERT_TRUE(port->SaveToLocalStorage(error)) << error;

    const std::string file = SettingsFile();
    EXPECT_NE(file.find("SERIALCOMPORT=/dev/ttyUSB1\r\n"), std::string::npos) << file;
    // This search is case-sensitive: the old line must be replaced by the upper-case one. If both
    // stayed, the file would hold the setting twice.
    EXPECT_EQ(file.find("serialcomport"), std::string::npos) << file;
    EXPECT_NE(file.find("SomeOtherTool=keep me\r\n"), std::string::npos) << file;
    EXPECT_NE(file.find("scanfolder=/srv/in\r\n"), std::string::npos) << "unsaved keys stay as they were";
    EXPECT_NE(file.find("[EMail0]\r\nAddress=x@y.ro\r\nZActive=1\r\n"), std::string::npos) << file;
    EXPECT_NE(file.find("; kept comment"), std::string::npos) << file;
    // Looks at each line feed for a carriage return before it, so that a rewritten line cannot
    // bring another line ending into the file.
    for (size_t i = 0; i < file.size(); ++i) {
        if (file[i] == '\n') {
            ASSERT_TRUE(i > 0 && file[i - 1] == '\r') << "bare LF at " << i;
        }
    }

    // The file now mixes an upper-case key with a lower-case one, and a new store must read both.
    auto reread = InitStore();
    EXPECT_EQ(reread->Get(keys::kSerialComPort).GetValue(), "/dev/ttyUSB1");
    EXPECT_EQ(reread->Get(keys::kScanFolder).GetValue(), "/srv/in");
}

TEST_F(SettingsTest, TypedGettersAndTheirErrors) {
    auto store = InitStore();
    Setting* flag = &store->Get(keys::kPrintQr);
    Setting* number = &store->Get(keys::kSmtpPort);

    // Both "1" and "-1" mean true and "0" means false. Other numbers, an empty text and the word
    // "true" are errors and are not turned into a guess.
    struct BoolCase {
        const char* value;
        bool ok;
        bool expected;
    } boolCases[] = {{"1", true, true},   {"-1", true, true}, {"0", true, false},
                     {"2", false, false}, {"", false, false}, {"true", false, false}};
    for (const auto& c : boolCases) {
        SCOPED_TRACE(c.value);
        flag->SetValue(c.value);
        if (c.ok) {
            EXPECT_EQ(flag->GetBoolValue(), c.expected);
            continue;
        }
        try {
            flag->GetBoolValue();
            ADD_FAILURE() << "no error";
        } catch (const SettingError& e) {
            const std::string expected =
                std::string("Error Setting: GetBoolValue for setting 'PRINTQR' found:") + c.value +
                " and bool value expected";
            EXPECT_EQ(e.what(), expected);
            // The error is thrown and also logged, with the same text between "Error:" and a blank
            // before the line end.
            EXPECT_NE(ErrorLog().find("Error:" + expected + " \r\n"), std::string::npos);
        }
    }

    // The whole text must be a number that fits an int: "2.5" is not cut to 2, and "99999999999"
    // is beyond the 32-bit limit of 2147483647.
    struct IntCase {
        const char* value;
        bool ok;
        int expected;
    } intCases[] = {{"25", true, 25},  {"-7", true, -7}, {"", false, 0},
                    {"2.5", false, 0}, {"x", false, 0},  {"99999999999", false, 0}};
    for (const auto& c : intCases) {
        SCOPED_TRACE(c.value);
        number->SetValue(c.value);
        if (c.ok) {
            EXPECT_EQ(number->GetIntValue(), c.expected);
            continue;
        }
        try {
            number->GetIntValue();
            ADD_FAILURE() << "no error";
        } catch (const SettingError& e) {
            EXPECT_EQ(e.what(), std::string("Error Setting: GetIntValue for setting 'SMTP_PORT' found:") +
                                    c.value + " and int value expected");
        }
    }

    // The typed setters store text: 587 becomes "587", and the flags become "1" and "0", which
    // GetBoolValue accepts.
    number->SetIntValue(587);
    EXPECT_EQ(number->GetValue(), "587");
    flag->SetBoolValue(true);
    EXPECT_EQ(flag->GetValue(), "1");
    flag->SetBoolValue(false);
    EXPECT_EQ(flag->GetValue(), "0");
}

// A bad number does not stop Init. The text is kept as found, and the error comes only when a
// caller asks for an int.
TEST_F(SettingsTest, UnparsableValueInFileLoadsAsText) {
    WriteBytes(dir / "settings.ini", "[Norvex]\r\nSMTP_PORT=twenty-five\r\n");
    auto store = InitStore();
    EXPECT_EQ(store->Get(keys::kSmtpPort).GetValue(), "twenty-five");
    EXPECT_THROW(store->Get(keys::kSmtpPort).GetIntValue(), SettingError);
}

// The file's reader keeps a vertical tab or form feed as part of a key: such a key is another
// key, and must not override the setting whatever its place in the file.
TEST_F(SettingsTest, KeyPaddedWithOtherBlanksIsNotTheSetting) {
    // The padded key stands before the real one in the first file and after it in the second. If
    // the padding were trimmed, one of the two would give an empty text or "x", whichever
    // occurrence counted.
    for (const std::string& file : {std::string("[Norvex]\r\n\vScanFolder=\r\nScanFolder=o\r\n"),
                                    std::string("[Norvex]\r\nScanFolder=o\r\nSCANFOLDER\v=x\r\n")}) {
        SCOPED_TRACE(file);
        WriteBytes(dir / "settings.ini", file);
        auto store = InitStore();
        EXPECT_EQ(store->Get(keys::kScanFolder).GetValue(), "o");
    }
}

TEST_F(SettingsTest, ChangedOnlyAfterLoad) {
    WriteBytes(dir / "settings.ini", "[Norvex]\r\nScanFolder=/a\r\n");
    auto store = InitStore();
    Setting* loaded = &store->Get(keys::kScanFolder);
    Setting* notLoaded = &store->Get(keys::kDefaultUnit);

    // Setting an equal value is no change: the comparison is by content, not by whether SetValue
    // was called.
    loaded->SetValue("/a");
    EXPECT_FALSE(loaded->IsChanged()) << "same value";
    loaded->SetValue("/b");
    EXPECT_TRUE(loaded->IsChanged());
    // The value differs from the default, but the setting did not come from the file, so it is not
    // reported as changed.
    notLoaded->SetValue("kg");
    EXPECT_FALSE(notLoaded->IsChanged());
}

TEST_F(SettingsTest, PasswordIsStoredProtectedWithTheInstallationKey) {
    auto store = InitStore();
    // The semicolon and the equals sign have a meaning in INI files, so this password also tests
    // that such characters survive the way to disk and back.
    SavePassword(*store, "p@ss;word=1");

    const std::string file = SettingsFile();
    EXPECT_EQ(file.find("p@ss;word=1"), std::string::npos) << file;
    EXPECT_NE(file.find("SMTP_PASSWORD=ENC2:"), std::string::npos) << file;
    EXPECT_EQ(InfoOf(dir / "settings.key").mode, 0600u);
    EXPECT_TRUE(IsKeyText(ReadBytes(dir / "settings.key")));

    // A new store has only the file and the key to work from, so a match proves the protected text
    // can be read again.
    EXPECT_EQ(InitStore()->Get(keys::kSmtpPassword).GetValue(), "p@ss;word=1");
    // Not bound to the machine id any more: reading it needs the key file only.
    EXPECT_EQ(InitStore("no-such-machine-id")->Get(keys::kSmtpPassword).GetValue(), "p@ss;word=1");
}

TEST_F(SettingsTest, PlainOrMachineBoundPasswordIsProtectedAgainAtLoad) {
    struct Case {
        const char* name;
        std::string line;
        const char* plain;
    };
    const Case cases[] = {
        {"plain", "SMTP_PASSWORD=legacy-secret", "legacy-secret"},
        {"plain, lower-case key", "smtp_password=legacy-secret", "legacy-secret"},
        {"machine-bound", std::string("SMTP_PASSWORD=") + kMachineBoundSecret, kMachineBoundPlain},
    };
    // A folder per case gives each one its own key file, while the log in dir is shared by them.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir app;
        WriteBytes(app / "settings.ini", "[Norvex]\r\nSCANFOLDER=/srv\r\n" + c.line + "\r\n");
        auto store = InitStore("machine-id", app.Path());
        EXPECT_EQ(store->Get(keys::kSmtpPassword).GetValue(), c.plain);
        // The value was written back in protected form during Init, but to callers it is as
        // loaded, not edited.
        EXPECT_FALSE(store->Get(keys::kSmtpPassword).IsChanged());

        // No save was called: Init alone has to have removed the plain text or the old form from
        // the file. The other key must come through the rewrite untouched.
        const std::string file = ReadBytes(app / "settings.ini");
        EXPECT_EQ(file.find(c.plain), std::string::npos) << file;
        EXPECT_EQ(file.find("ENC1:"), std::string::npos) << file;
        EXPECT_NE(file.find("SMTP_PASSWORD=ENC2:"), std::string::npos) << file;
        EXPECT_NE(file.find("SCANFOLDER=/srv\r\n"), std::string::npos) << file;
        EXPECT_TRUE(IsKeyText(ReadBytes(app / "settings.key")));

        // The machine id file named here does not exist, so the value can only be read with the
        // new key file. That proves the old form was really converted.
        EXPECT_EQ(InitStore("no-such-machine-id", app.Path())->Get(keys::kSmtpPassword).GetValue(), c.plain);
        EXPECT_EQ(ErrorLog().find(c.plain), std::string::npos) << ErrorLog();
    }
}

TEST_F(SettingsTest, PasswordOfAnotherInstallationIsDroppedWithoutLoggingIt) {
    auto store = InitStore();
    SavePassword(*store, "top-secret");

    TempDir other;
    // Only the settings are copied, not settings.key, so the protected password cannot be read in
    // the other folder although the machine id is the same.
    std::filesystem::copy_file(dir / "settings.ini", other / "settings.ini");
    auto elsewhere = InitStore("machine-id", other.Path());
    EXPECT_EQ(elsewhere->Get(keys::kSmtpPassword).GetValue(), "");
    // The log names the setting whose value was dropped, so the loss can be traced.
    EXPECT_NE(ErrorLog().find("SMTP_PASSWORD"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(other / "settings.key")) << "reading never makes a key";

    elsewhere->Get(keys::kSmtpPassword).SetValue("top-secret");
    // The message of GetIntValue normally quotes the value it found. For a protected setting that
    // text must not reach the log, which the next line checks.
    EXPECT_THROW(elsewhere->Get(keys::kSmtpPassword).GetIntValue(), SettingError);
    EXPECT_EQ(ErrorLog().find("top-secret"), std::string::npos) << ErrorLog();
}

// The key file of the installation cannot be read or made: the user's config folder holds it.
TEST_F(SettingsTest, KeyFileFallsBackToTheUserConfigFolder) {
    struct Case {
        const char* name;
        std::function<void(const TempDir&)> block;  // spoils <app>/settings.key
        bool xdg;                                   // XDG_CONFIG_HOME set, else only HOME
    };
    // These are different ways for a path to exist without being a usable key file. The FIFO has
    // no writer, so a plain blocking open for reading would hang the test.
    const Case cases[] = {
        {"folder in its place",
         [](const TempDir& d) { std::filesystem::create_directory(d / "settings.key"); }, true},
        {"dangling link",
         [](const TempDir& d) { std::filesystem::create_symlink(d / "nowhere", d / "settings.key"); }, false},
        {"link to a key elsewhere",
         [](const TempDir& d) {
             // The target holds a well-formed key, so its content gives no reason to refuse it;
             // being reached through a link has to be enough.
             WriteBytes(d / "planted.key", std::string(64, 'a') + "\n");
             std::filesystem::create_symlink(d / "planted.key", d / "settings.key");
         },
         true},
        {"garbage", [](const TempDir& d) { WriteBytes(d / "settings.key", "not a key\n"); }, false},
        {"fifo", [](const TempDir& d) { ASSERT_EQ(::mkfifo((d / "settings.key").c_str(), 0600), 0); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir app;
        TempDir user;
        c.block(app);
        // The fixture lives through the whole loop, so variables of the previous case must go
        // before this one sets its own.
        env.clear();
        std::filesystem::path expected;
        if (c.xdg) {
            env["XDG_CONFIG_HOME"] = (user / "xdg").string();
            // HOME is set as well, to a folder that must stay unused: XDG_CONFIG_HOME takes
            // precedence when both are there.
            env["HOME"] = (user / "unused-home").string();
            expected = user / "xdg" / "tambo-daisy" / "settings.key";
        } else {
            env["HOME"] = user.Path().string();
            expected = user / ".config" / "tambo-daisy" / "settings.key";
        }
        const auto before = ReadBytes(app / "planted.key");
        // The store is a temporary and is gone after this statement, so the last check of the loop
        // has to read the password from disk.
        SavePassword(*InitStore("machine-id", app.Path()), "relay-secret");

        ASSERT_TRUE(std::filesystem::exists(expected));
        EXPECT_EQ(InfoOf(expected).mode, 0600u);
        // The folder is closed to others as well as the key file in it.
        EXPECT_EQ(InfoOf(expected.parent_path()).mode, 0700u);
        EXPECT_TRUE(IsKeyText(ReadBytes(expected)));
        // The key behind the link must be neither used nor overwritten.
        EXPECT_EQ(ReadBytes(app / "planted.key"), before);
        EXPECT_NE(ReadBytes(app / "settings.ini").find("SMTP_PASSWORD=ENC2:"), std::string::npos);
        EXPECT_EQ(InitStore("machine-id", app.Path())->Get(keys::kSmtpPassword).GetValue(), "relay-secret");
    }
}

TEST_F(SettingsTest, NewSettingsFileIsPrivate) {
    programData.clear();  // no legacy file to take over: the first save creates the file
    auto store = InitStore();
    EXPECT_FALSE(std::filesystem::exists(dir / "settings.ini"));
    Setting* folder = &store->Get(keys::kScanFolder);
    folder->SetValue("/srv/in");
    std::string error;
    ASSERT_TRUE(folder->SaveToLocalStorage(error)) << error;
    // Nothing else created this file, so the private mode comes from the save itself.
    EXPECT_EQ(InfoOf(dir / "settings.ini").mode, 0600u);
}

TEST_F(SettingsTest, SaveKeepsTheModeAndOwnerAnAdministratorSet) {
    struct Case {
        unsigned mode;
        uid_t uid;
        gid_t gid;
    };
    // The last case is read-only even for its owner: saving must still work and leave it at 0400,
    // not add the write bit.
    const Case cases[] = {{0600, 0, 0}, {0640, 0, 4242}, {0644, 4243, 4244}, {0400, 4245, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        // A case with both ids zero means "leave the owner alone"; the file then belongs to the
        // user running the test, which the checks below expect. {0640, 0, 4242} has a group and so
        // sets both.
        const bool owners = c.uid != 0 || c.gid != 0;
        if (owners && !CanChangeOwners()) {
            continue;  // only root can give a file away; CI runs as root
        }
        TempDir app;
        const auto file = app / "settings.ini";
        WriteBytes(file, "[Norvex]\r\nScanFolder=/a\r\n");
        // The mode is set explicitly after writing, so the umask of the test run has no part in
        // it.
        ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
        if (owners) {
            ASSERT_EQ(::chown(file.c_str(), c.uid, c.gid), 0);
        }
        auto store = InitStore("machine-id", app.Path());
        Setting* folder = &store->Get(keys::kScanFolder);
        folder->SetValue("/b");
        std::string error;
        ASSERT_TRUE(folder->SaveToLocalStorage(error)) << error;

        const auto info = InfoOf(file);
        // A save must leave a regular file with the same mode and ids, whichever way the new
        // content gets there.
        EXPECT_TRUE(info.isFile);
        EXPECT_EQ(info.mode, c.mode);
        EXPECT_EQ(info.uid, owners ? c.uid : ::geteuid());
        EXPECT_EQ(info.gid, owners ? c.gid : ::getegid());
        EXPECT_NE(ReadBytes(file).find("SCANFOLDER=/b\r\n"), std::string::npos);
    }
}

// Reading through the link is allowed, but a write is refused, whether it comes from protecting a
// password at load or from an explicit save.
TEST_F(SettingsTest, SymlinkInPlaceOfTheSettingsFileIsNeverReplaced) {
    TempDir elsewhere;
    const std::string original = "[Norvex]\r\nScanFolder=/a\r\nSMTP_PASSWORD=plain-secret\r\n";
    WriteBytes(elsewhere / "target.ini", original);
    std::filesystem::create_symlink(elsewhere / "target.ini", dir / "settings.ini");

    auto store = InitStore();
    EXPECT_EQ(store->Get(keys::kScanFolder).GetValue(), "/a");
    // The plain password cannot be written back protected: said in the log, without the secret.
    EXPECT_NE(ErrorLog().find("SMTP_PASSWORD could not be protected"), std::string::npos) << ErrorLog();
    EXPECT_EQ(ErrorLog().find("plain-secret"), std::string::npos) << ErrorLog();

    Setting* folder = &store->Get(keys::kScanFolder);
    folder->SetValue("/b");
    std::string error;
    EXPECT_FALSE(folder->SaveToLocalStorage(error));
    // Searching backwards from position 0 can match only at the start, so this checks that the
    // error begins with the operation.
    EXPECT_EQ(error.rfind("Setting::SaveToLocalStorage |", 0), 0u) << error;
    EXPECT_NE(error.find("symbolic link"), std::string::npos) << error;
    EXPECT_TRUE(InfoOf(dir / "settings.ini").isLink);
    // The target keeps its plain password and its old folder, byte for byte: the refusal left
    // nothing half written.
    EXPECT_EQ(ReadBytes(elsewhere / "target.ini"), original);
}

// A file that yields its content to the first reader only (a FIFO fed once): every value must
// come from that one reading, not from a second look that finds nothing.
TEST_F(SettingsTest, ValuesComeFromOneReadingOfTheFile) {
    const auto fifo = dir / "settings.ini";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::atomic<bool> done{false};
    // Opening a FIFO for writing waits for a reader. The first reader gets the content, then an
    // end of file when the feeder closes; later readers get the end of file at once. A store that
    // read the file again would find it empty.
    std::thread feeder([&] {
        const std::string content = "[Norvex]\r\nSerialComPort=/dev/ttyUSB0\r\nScanFolder=/srv/in\r\n";
        for (bool first = true;; first = false) {
            const int fd = ::open(fifo.c_str(), O_WRONLY);  // waits for a reader
            if (fd < 0 || done) {
                if (fd >= 0) {
                    ::close(fd);
                }
                return;
            }
            if (first) {
                EXPECT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
            }
            ::close(fd);
        }
    });
    auto store = MakeStore();
    std::string error;
    const bool ok = store->Init(error);
    // The flag has to be set before the FIFO is opened below: the feeder looks at it as soon as
    // its open returns, and would otherwise loop and wait for yet another reader.
    done = true;
    // The non-blocking open succeeds with no writer there. It stays open until after the join, so
    // a feeder that has not reached its own open yet finds a reader too.
    const int release = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);  // lets the feeder's open return
    feeder.join();
    ::close(release);

    // Checked only after the join: leaving the test with the thread still joinable would end the
    // whole process.
    ASSERT_TRUE(ok) << error;
    EXPECT_EQ(store->Get(keys::kSerialComPort).GetValue(), "/dev/ttyUSB0");
    EXPECT_EQ(store->Get(keys::kScanFolder).GetValue(), "/srv/in");
}

TEST_F(SettingsTest, UnreadableSettingsFileFailsInitAndIsNeverOverwritten) {
    std::filesystem::create_directory(dir / "settings.ini");  // exists, cannot be read as a file
    auto store = MakeStore();
    std::string error;
    EXPECT_FALSE(store->Init(error));
    // The error must begin with the step that failed, and the same text must be in the log.
    EXPECT_EQ(error.rfind("Settings::Init:LoadFromLocalStorage ", 0), 0u) << error;
    EXPECT_NE(ErrorLog().find("Error:" + error), std::string::npos);
    EXPECT_TRUE(std::filesystem::is_directory(dir / "settings.ini"));
}

TEST_F(SettingsTest, SaveFailureKeepsValueAndNamesTheOperation) {
    TempDir appDir;
    // The application folder does not exist and the environment is empty for any name, so there is
    // neither a settings file nor a legacy one.
    Settings store(log, appDir / "gone", DataProtector(dir / "machine-id"),
                   [](const char*) { return std::string(); });
    std::string error;
    // A missing file is no error, unlike one that exists but cannot be read: the store opens with
    // defaults.
    ASSERT_TRUE(store.Init(error)) << error;  // no file and no folder yet: defaults

    Setting* folder = &store.Get(keys::kScanFolder);
    folder->SetValue("/srv/x");
    EXPECT_FALSE(folder->SaveToLocalStorage(error));
    EXPECT_EQ(error.rfind("Setting::SaveToLocalStorage |", 0), 0u) << error;
    EXPECT_NE(error.rfind("Setting::SaveToLocalStorage | ", 0), 0u) << "no blank after the bar";
    // A failed save does not roll the setting back; memory keeps the new value, and the caller can
    // try again.
    EXPECT_EQ(folder->GetValue(), "/srv/x");
}

TEST_F(SettingsTest, LegacyFolderThatCannotBeCreatedIsLoggedAndStartGoesOn) {
    // A regular file where a folder is needed makes the creation fail even for root, which a
    // permission bit would not.
    WriteBytes(programData, "a file where the folder should be");
    auto store = InitStore();
    EXPECT_NE(ErrorLog().find("Settings::CaleSetariStorageLocal | Cod Eroare:"), std::string::npos)
        << ErrorLog();
    EXPECT_NE(ErrorLog().find(" | CreateDirectory:" + programData + "/Kelvra"), std::string::npos)
        << ErrorLog();
    // The store is usable after the logged failure and gives its defaults.
    EXPECT_EQ(store->Get(keys::kSerialComPort).GetValue(), "-1");
}

TEST_F(SettingsTest, ConcurrentReadersSeeWholeValuesWhileSaving) {
    auto store = InitStore();
    Setting* folder = &store->Get(keys::kScanFolder);
    // The two values differ in both length and letter, so a mix of them, or one cut short, equals
    // neither and is counted as torn.
    const std::string a(200, 'a');
    const std::string b(300, 'b');
    // Set before the readers start, since they would otherwise see the empty default and count it
    // as torn.
    folder->SetValue(a);
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 3; ++i) {
        readers.emplace_back([&] {
            while (!stop) {
                const std::string v = folder->GetValue();
                if (v != a && v != b) {
                    ++torn;
                }
            }
        });
    }
    std::string error;
    for (int i = 0; i < 50; ++i) {
        // Even rounds write b and odd ones a, so the last round, 49, leaves a on disk for the
        // final check.
        folder->SetValue(i % 2 ? a : b);
        ASSERT_TRUE(folder->SaveToLocalStorage(error)) << error;
    }
    stop = true;
    // The readers hold references to locals of this test, so they have to end before it does, and
    // before torn is read for the verdict.
    for (auto& t : readers) {
        t.join();
    }
    EXPECT_EQ(torn, 0);
    EXPECT_EQ(InitStore()->Get(keys::kScanFolder).GetValue(), a);
}

}  // namespace
}  // namespace tambo::base
