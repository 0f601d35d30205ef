#include "base/settings.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/logging.h"
#include "temp_dir.h"

namespace tambo::base {
namespace {

using tambo::testing::ReadBytes;
using tambo::testing::TempDir;
using tambo::testing::WriteBytes;

class SettingsTest : public ::testing::Test {
protected:
    SettingsTest() : log(dir.Path(), clock) {
        WriteBytes(dir / "machine-id", "0123456789abcdef0123456789abcdef\n");
    }

    std::unique_ptr<Settings> MakeStore(const std::string& machineId = "machine-id") {
        return std::make_unique<Settings>(log, dir.Path(), DataProtector(dir / machineId),
                                          [this](const char* name) {
                                              return std::string(name) == "PROGRAMDATA" ? programData : std::string();
                                          });
    }

    std::unique_ptr<Settings> InitStore(const std::string& machineId = "machine-id") {
        auto store = MakeStore(machineId);
        std::string error;
        EXPECT_TRUE(store->Init(error)) << error;
        return store;
    }

    std::string SettingsFile() const { return ReadBytes(dir / "settings.ini"); }
    std::string ErrorLog() const { return ReadBytes(dir / "error.log"); }

    TempDir dir;
    ManualClock clock;
    Logger log;
    std::string programData = (dir / "programdata").string();
};

TEST_F(SettingsTest, FirstStartCreatesLegacyFoldersAndUsesDefaults) {
    std::filesystem::create_directory(programData);
    auto store = InitStore();

    EXPECT_TRUE(std::filesystem::is_directory(programData + "/Kelvra/Norvex"));
    EXPECT_FALSE(std::filesystem::exists(programData + "/Kelvra/Norvex/Norvex.ini"));
    EXPECT_TRUE(std::filesystem::exists(dir / "settings.ini"));
    EXPECT_FALSE(store->IsSerialPortConfigured());

    const std::pair<const char*, const char*> defaults[] = {
        {"SerialComPort", "-1"},       {"SerialComSpeed", "115200"},  {"ExtensiiBon", "*.bon;*.inp;*.txt"},
        {"DefaultUnit", "buc"},        {"DateLastAutoXML", "201701"}, {"ZOperationsMinutesDelay", "4"},
        {"DrawerPort", "COM1"},        {"SMTP_PORT", "25"},           {"ScanFolder", ""},
        {"CommunicationType", "0"},    {"QrCount", "0"},              {"SMTP_PASSWORD", ""},
    };
    for (const auto& [name, value] : defaults) {
        SCOPED_TRACE(name);
        Setting* s = store->GetSetting(name);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->GetValue(), value);
        EXPECT_FALSE(s->IsLoaded());
    }
}

TEST_F(SettingsTest, EveryRegisteredKeyIsKnownWithItsKind) {
    auto store = InitStore();
    const std::pair<const char*, int> keys[] = {
        {"CommunicationType", 1}, {"SerialComPort", 1},       {"SerialComSpeed", 1},
        {"ScanFolder", 2},        {"TCPComIP", 2},            {"ScanStarted", 1},
        {"ExtensiiBon", 2},       {"PermiteCifManual", 1},    {"DivideValuesBy100", 1},
        {"NrOfEmailAddresses", 1}, {"EMailSubject", 2},       {"DefaultUnit", 2},
        {"AutomaticOldCUIWithInvoice", 1}, {"AutomaticOldCUITextToFind", 2}, {"AutoCorrectTotal", 1},
        {"OldAnswerFile", 1},     {"DateLastAutoXML", 2},     {"ZOperationsMinutesDelay", 1},
        {"DrawerType", 1},        {"DrawerPort", 2},          {"DUK_config_version", 1},
        {"DUK_jre_version", 1},   {"DUK_lib_version", 1},     {"DUK_outside_version", 1},
        {"SMTP_USE_OWN_SERVER", 1}, {"SMTP_SERVER", 2},       {"SMTP_PORT", 1},
        {"SMTP_USER_NAME", 2},    {"SMTP_PASSWORD", 2},       {"PrintQr", 1},
        {"QrCount", 1},
    };
    for (const auto& [name, kind] : keys) {
        SCOPED_TRACE(name);
        Setting* s = store->GetSetting(name);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->Kind(), kind);
    }
    EXPECT_EQ(store->GetSetting("  serialcomport "), store->GetSetting("SerialComPort"));
    EXPECT_EQ(store->GetSetting("NoSuchKey"), nullptr);
    try {
        store->GetSetting(" NoSuchKey", true);
        FAIL() << "mustExist did not throw";
    } catch (const SettingError& e) {
        EXPECT_STREQ(e.what(), "NOSUCHKEY not found");
    }
}

TEST_F(SettingsTest, LegacyFileIsMovedAndLoaded) {
    std::filesystem::create_directories(programData + "/Kelvra/Norvex");
    WriteBytes(programData + "/Kelvra/Norvex/Norvex.ini",
               "[Norvex]\r\nSerialComPort=/dev/ttyUSB0\r\nScanFolder=/srv/bon\r\n[EMail0]\r\nAddress=a@b.ro\r\n");
    auto store = InitStore();

    EXPECT_FALSE(std::filesystem::exists(programData + "/Kelvra/Norvex/Norvex.ini"));
    EXPECT_EQ(store->GetSetting("SerialComPort")->GetValue(), "/dev/ttyUSB0");
    EXPECT_TRUE(store->GetSetting("SerialComPort")->IsLoaded());
    EXPECT_TRUE(store->IsSerialPortConfigured());
    EXPECT_EQ(store->GetSetting("ScanFolder")->GetValue(), "/srv/bon");
    EXPECT_NE(SettingsFile().find("Address=a@b.ro"), std::string::npos);
}

TEST_F(SettingsTest, ExistingSettingsFileIsNotReplacedByLegacyOne) {
    std::filesystem::create_directories(programData + "/Kelvra/Norvex");
    WriteBytes(programData + "/Kelvra/Norvex/Norvex.ini", "[Norvex]\r\nScanFolder=legacy\r\n");
    WriteBytes(dir / "settings.ini", "[Norvex]\r\nScanFolder=current\r\n");
    auto store = InitStore();
    EXPECT_EQ(store->GetSetting("ScanFolder")->GetValue(), "current");
    EXPECT_TRUE(std::filesystem::exists(programData + "/Kelvra/Norvex/Norvex.ini"));
}

TEST_F(SettingsTest, LowerCaseKeysLoadAndSaveUpperCaseKeepingEverythingElse) {
    WriteBytes(dir / "settings.ini",
               "; kept comment\r\n[norvex]\r\nserialcomport=/dev/ttyACM0\r\nSomeOtherTool=keep me\r\n"
               "scanfolder=/srv/in\r\n[EMail0]\r\nAddress=x@y.ro\r\nZActive=1\r\n");
    auto store = InitStore();
    Setting* port = store->GetSetting("SerialComPort");
    EXPECT_EQ(port->GetValue(), "/dev/ttyACM0");

    port->SetValue("/dev/ttyUSB1");
    std::string error;
    ASSERT_TRUE(port->SaveToLocalStorage(error)) << error;

    const std::string file = SettingsFile();
    EXPECT_NE(file.find("SERIALCOMPORT=/dev/ttyUSB1\r\n"), std::string::npos) << file;
    EXPECT_EQ(file.find("serialcomport"), std::string::npos) << file;
    EXPECT_NE(file.find("SomeOtherTool=keep me\r\n"), std::string::npos) << file;
    EXPECT_NE(file.find("scanfolder=/srv/in\r\n"), std::string::npos) << "unsaved keys stay as they were";
    EXPECT_NE(file.find("[EMail0]\r\nAddress=x@y.ro\r\nZActive=1\r\n"), std::string::npos) << file;
    EXPECT_NE(file.find("; kept comment"), std::string::npos) << file;
    for (size_t i = 0; i < file.size(); ++i) {
        if (file[i] == '\n') {
            ASSERT_TRUE(i > 0 && file[i - 1] == '\r') << "bare LF at " << i;
        }
    }

    auto reread = InitStore();
    EXPECT_EQ(reread->GetSetting("SerialComPort")->GetValue(), "/dev/ttyUSB1");
    EXPECT_EQ(reread->GetSetting("ScanFolder")->GetValue(), "/srv/in");
}

TEST_F(SettingsTest, TypedGettersAndTheirErrors) {
    auto store = InitStore();
    Setting* flag = store->GetSetting("PrintQr");
    Setting* number = store->GetSetting("SMTP_PORT");

    struct BoolCase {
        const char* value;
        bool ok;
        bool expected;
    } boolCases[] = {{"1", true, true}, {"-1", true, true}, {"0", true, false},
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
                std::string("Error Setting: GetBoolValue for setting 'PRINTQR' found:") + c.value + " and bool value expected";
            EXPECT_EQ(e.what(), expected);
            EXPECT_NE(ErrorLog().find("Error:" + expected + " \r\n"), std::string::npos);
        }
    }

    struct IntCase {
        const char* value;
        bool ok;
        int expected;
    } intCases[] = {{"25", true, 25}, {"-7", true, -7}, {"", false, 0}, {"2.5", false, 0}, {"x", false, 0},
                    {"99999999999", false, 0}};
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
            EXPECT_EQ(e.what(), std::string("Error Setting: GetIntValue for setting 'SMTP_PORT' found:") + c.value +
                                    " and int value expected");
        }
    }

    number->SetIntValue(587);
    EXPECT_EQ(number->GetValue(), "587");
    flag->SetBoolValue(true);
    EXPECT_EQ(flag->GetValue(), "1");
    flag->SetBoolValue(false);
    EXPECT_EQ(flag->GetValue(), "0");
}

TEST_F(SettingsTest, UnparsableValueInFileLoadsAsText) {
    WriteBytes(dir / "settings.ini", "[Norvex]\r\nSMTP_PORT=twenty-five\r\n");
    auto store = InitStore();
    EXPECT_EQ(store->GetSetting("SMTP_PORT")->GetValue(), "twenty-five");
    EXPECT_THROW(store->GetSetting("SMTP_PORT")->GetIntValue(), SettingError);
}

TEST_F(SettingsTest, ChangedOnlyAfterLoad) {
    WriteBytes(dir / "settings.ini", "[Norvex]\r\nScanFolder=/a\r\n");
    auto store = InitStore();
    Setting* loaded = store->GetSetting("ScanFolder");
    Setting* notLoaded = store->GetSetting("DefaultUnit");

    loaded->SetValue("/a");
    EXPECT_FALSE(loaded->IsChanged()) << "same value";
    loaded->SetValue("/b");
    EXPECT_TRUE(loaded->IsChanged());
    notLoaded->SetValue("kg");
    EXPECT_FALSE(notLoaded->IsChanged());
}

TEST_F(SettingsTest, PasswordIsStoredProtectedAndReadBack) {
    auto store = InitStore();
    Setting* password = store->GetSetting("SMTP_PASSWORD");
    password->SetValue("p@ss;word=1");
    std::string error;
    ASSERT_TRUE(password->SaveToLocalStorage(error)) << error;

    const std::string file = SettingsFile();
    EXPECT_EQ(file.find("p@ss;word=1"), std::string::npos) << file;
    EXPECT_NE(file.find("SMTP_PASSWORD=ENC1:"), std::string::npos) << file;

    auto reread = InitStore();
    EXPECT_EQ(reread->GetSetting("SMTP_PASSWORD")->GetValue(), "p@ss;word=1");
}

TEST_F(SettingsTest, PlainPasswordIsAcceptedAndProtectedAtNextSave) {
    WriteBytes(dir / "settings.ini", "[Norvex]\r\nSMTP_PASSWORD=legacy-secret\r\n");
    auto store = InitStore();
    Setting* password = store->GetSetting("SMTP_PASSWORD");
    EXPECT_EQ(password->GetValue(), "legacy-secret");

    std::string error;
    ASSERT_TRUE(password->SaveToLocalStorage(error)) << error;
    EXPECT_EQ(SettingsFile().find("legacy-secret"), std::string::npos);
    EXPECT_EQ(InitStore()->GetSetting("SMTP_PASSWORD")->GetValue(), "legacy-secret");
}

TEST_F(SettingsTest, PasswordFromAnotherMachineIsDroppedWithoutLoggingIt) {
    auto store = InitStore();
    store->GetSetting("SMTP_PASSWORD")->SetValue("top-secret");
    std::string error;
    ASSERT_TRUE(store->GetSetting("SMTP_PASSWORD")->SaveToLocalStorage(error)) << error;

    WriteBytes(dir / "other-id", "ffffffffffffffffffffffffffffffff\n");
    auto elsewhere = InitStore("other-id");
    EXPECT_EQ(elsewhere->GetSetting("SMTP_PASSWORD")->GetValue(), "");
    EXPECT_NE(ErrorLog().find("SMTP_PASSWORD"), std::string::npos);

    elsewhere->GetSetting("SMTP_PASSWORD")->SetValue("top-secret");
    EXPECT_THROW(elsewhere->GetSetting("SMTP_PASSWORD")->GetIntValue(), SettingError);
    EXPECT_EQ(ErrorLog().find("top-secret"), std::string::npos) << ErrorLog();
}

TEST_F(SettingsTest, UnreadableSettingsFileFailsInitAndIsNeverOverwritten) {
    std::filesystem::create_directory(dir / "settings.ini");  // exists, cannot be read as a file
    auto store = MakeStore();
    std::string error;
    EXPECT_FALSE(store->Init(error));
    EXPECT_EQ(error.rfind("Settings::Init:LoadFromLocalStorage ", 0), 0u) << error;
    EXPECT_NE(ErrorLog().find("Error:" + error), std::string::npos);
    EXPECT_TRUE(std::filesystem::is_directory(dir / "settings.ini"));
}

TEST_F(SettingsTest, SaveFailureKeepsValueAndNamesTheOperation) {
    TempDir appDir;
    Settings store(log, appDir / "gone", DataProtector(dir / "machine-id"), [](const char*) { return std::string(); });
    std::string error;
    ASSERT_TRUE(store.Init(error)) << error;  // no file and no folder yet: defaults

    Setting* folder = store.GetSetting("ScanFolder");
    folder->SetValue("/srv/x");
    EXPECT_FALSE(folder->SaveToLocalStorage(error));
    EXPECT_EQ(error.rfind("Setting::SaveToLocalStorage |", 0), 0u) << error;
    EXPECT_NE(error.rfind("Setting::SaveToLocalStorage | ", 0), 0u) << "no blank after the bar";
    EXPECT_EQ(folder->GetValue(), "/srv/x");
}

TEST_F(SettingsTest, LegacyFolderThatCannotBeCreatedIsLoggedAndStartGoesOn) {
    WriteBytes(programData, "a file where the folder should be");
    auto store = InitStore();
    EXPECT_NE(ErrorLog().find("Settings::CaleSetariStorageLocal | Cod Eroare:"), std::string::npos) << ErrorLog();
    EXPECT_NE(ErrorLog().find(" | CreateDirectory:" + programData + "/Kelvra"), std::string::npos) << ErrorLog();
    EXPECT_EQ(store->GetSetting("SerialComPort")->GetValue(), "-1");
}

TEST_F(SettingsTest, ConcurrentReadersSeeWholeValuesWhileSaving) {
    auto store = InitStore();
    Setting* folder = store->GetSetting("ScanFolder");
    const std::string a(200, 'a');
    const std::string b(300, 'b');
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
        folder->SetValue(i % 2 ? a : b);
        ASSERT_TRUE(folder->SaveToLocalStorage(error)) << error;
    }
    stop = true;
    for (auto& t : readers) {
        t.join();
    }
    EXPECT_EQ(torn, 0);
    EXPECT_EQ(InitStore()->GetSetting("ScanFolder")->GetValue(), a);
}

}  // namespace
}  // namespace tambo::base
