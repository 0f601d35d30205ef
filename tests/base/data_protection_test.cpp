/*
 * Checks that secrets are protected with a key file belonging to the installation, and that values
 * made with the older machine-bound key can still be read. Protect finds or creates the key file
 * and returns text starting with ENC2:, while Unprotect reverses it or fails with a message. The
 * fixture lays out two machine id files and two installation folders, which the tests combine as
 * needed. Separate protectors for one folder have to agree through the key file on disk.
 */
#include "base/data_protection.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "file_info.h"
#include "temp_dir.h"

namespace tambo::base {
namespace {

using tambo::testing::InfoOf;
using tambo::testing::ReadBytes;
using tambo::testing::TempDir;
using tambo::testing::WriteBytes;

// Protected by the machine-id key of earlier versions with machine id "id-a" below.
constexpr const char* kLegacyStored = "ENC1:+cqwwfoiAGyAImX5WYVUlkShWp/RQH6LZ19ISsBg2WC0Fl/ZXYDzPA==";
// What kLegacyStored must give back under id-a. The two constants form a pair, so neither can be
// changed alone.
constexpr const char* kLegacyPlain = "old-secret;1";

// The installation folders start without a key, so the first Protect in a test is the one that
// makes it.
class DataProtectionTest : public ::testing::Test {
  protected:
    DataProtectionTest() {
        WriteBytes(dir / "id-a", "0123456789abcdef0123456789abcdef\n");
        WriteBytes(dir / "id-b", "22222222222222222222222222222222\n");
        std::filesystem::create_directory(dir / "install-a");
        std::filesystem::create_directory(dir / "install-b");
    }

    // Builds a new protector at each call, so a second one for the same folder depends on the key
    // file the first one left. The second key place stays empty, which means no fallback. The
    // folder is not created here, so an unknown name stands for an installation without a key.
    DataProtector Installation(const char* folder, const char* machineId = "id-a") const {
        DataProtector protector(dir / machineId);
        protector.SetKeyFiles({dir / folder / DataProtector::kKeyFileName, {}});
        return protector;
    }

    TempDir dir;
};

TEST_F(DataProtectionTest, RoundTripWithTheInstallationKey) {
    const DataProtector protector = Installation("install-a");
    // Covers the empty text, a single character, a byte that is not valid UTF-8 next to quotes and
    // a semicolon, and a long text.
    for (const std::string& plain :
         {std::string(""), std::string("x"), std::string("p\xE2ss w;rd=\"1\""), std::string(500, 'z')}) {
        SCOPED_TRACE(plain.size());
        std::string stored, back, error;
        ASSERT_TRUE(protector.Protect(plain, stored, error)) << error;
        EXPECT_EQ(stored.rfind("ENC2:", 0), 0u) << stored;
        EXPECT_TRUE(DataProtector::IsProtected(stored));
        EXPECT_FALSE(DataProtector::IsLegacy(stored));
        if (plain.size() >= 8) {  // a short text can turn up in Base64 by chance
            EXPECT_EQ(stored.find(plain), std::string::npos);
        }
        ASSERT_TRUE(protector.Unprotect(stored, back, error)) << error;
        EXPECT_EQ(back, plain);
        // The machine id plays no part any more.
        ASSERT_TRUE(Installation("install-a", "id-b").Unprotect(stored, back, error)) << error;
        EXPECT_EQ(back, plain);
    }
    EXPECT_EQ(protector.KeyFile(), dir / "install-a" / "settings.key");
    // Mode 0600 leaves reading and writing to the owner alone.
    EXPECT_EQ(InfoOf(dir / "install-a" / "settings.key").mode, 0600u);
}

// Key and text are the same in both calls, so equal secrets must not be recognisable by comparing
// their stored forms.
TEST_F(DataProtectionTest, SameSecretProtectsDifferentlyEachTime) {
    const DataProtector protector = Installation("install-a");
    std::string first, second, error;
    ASSERT_TRUE(protector.Protect("secret", first, error));
    ASSERT_TRUE(protector.Protect("secret", second, error));
    EXPECT_NE(first, second);
}

// KeyFile stays empty until a key is in use. A second Protect must not replace the file, or the
// values stored before it could no longer be read.
TEST_F(DataProtectionTest, KeyFileIsMadeOnceAndKept) {
    const DataProtector protector = Installation("install-a");
    EXPECT_TRUE(protector.KeyFile().empty());
    std::string stored, error;
    ASSERT_TRUE(protector.Protect("secret", stored, error)) << error;
    const std::string key = ReadBytes(dir / "install-a" / "settings.key");
    ASSERT_TRUE(protector.Protect("other", stored, error)) << error;
    EXPECT_EQ(ReadBytes(dir / "install-a" / "settings.key"), key);
}

// Several programs of one installation start at once: they must all end up with the same key.
TEST_F(DataProtectionTest, ConcurrentFirstUsesAgreeOnOneKey) {
    constexpr int kThreads = 6;
    // Sized before the threads start, so each one writes to its own slot without a lock and the
    // vector never reallocates under them.
    std::vector<std::string> stored(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            std::string error;
            EXPECT_TRUE(Installation("install-a")
                            .Protect("s" + std::to_string(i), stored[static_cast<size_t>(i)], error))
                << error;
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    // One more protector reads all six values, which works only if every thread used the key that
    // ended up on disk.
    const DataProtector reader = Installation("install-a");
    for (int i = 0; i < kThreads; ++i) {
        std::string plain, error;
        ASSERT_TRUE(reader.Unprotect(stored[static_cast<size_t>(i)], plain, error)) << error;
        EXPECT_EQ(plain, "s" + std::to_string(i));
    }
}

TEST_F(DataProtectionTest, OtherInstallationTamperingAndGarbageAreRefused) {
    const DataProtector a = Installation("install-a");
    const DataProtector b = Installation("install-b");
    std::string stored, plain, error, ignored;
    ASSERT_TRUE(a.Protect("secret", stored, error));
    // Gives the second installation a key of its own, so the refusal below comes from a wrong key
    // and not from a missing one.
    ASSERT_TRUE(b.Protect("makes b's key", ignored, error));

    EXPECT_FALSE(b.Unprotect(stored, plain, error));
    EXPECT_FALSE(Installation("absent-install").Unprotect(stored, plain, error));
    EXPECT_NE(error.find("no key file"), std::string::npos) << error;

    std::string tampered = stored;
    // A character inside the Base64 text (every bit of it counts there, unlike near the padding).
    const size_t at = DataProtector::kPrefix.size() + 8;
    // Picks a different letter whatever was there, and one that is still valid Base64, so the
    // refusal cannot come from the decoding.
    tampered[at] = tampered[at] == 'A' ? 'B' : 'A';
    EXPECT_FALSE(a.Unprotect(tampered, plain, error));
    // The same bytes under the older prefix are not accepted either.
    EXPECT_FALSE(a.Unprotect("ENC1:" + stored.substr(DataProtector::kPrefix.size()), plain, error));

    // Covers text without a prefix, each prefix with nothing behind it, characters outside Base64,
    // and valid Base64 that is no protected value.
    for (const char* bad : {"secret", "ENC2:", "ENC2:!!!!", "ENC2:QUJD", "ENC1:", "ENC1:QUJD"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(a.Unprotect(bad, plain, error));
        EXPECT_FALSE(error.empty());
    }
}

TEST_F(DataProtectionTest, MachineBoundValuesAreStillRead) {
    std::string plain, error;
    // No Protect ran in this test, so install-a has no key file: the old value opens with the
    // machine id alone.
    ASSERT_TRUE(Installation("install-a", "id-a").Unprotect(kLegacyStored, plain, error)) << error;
    EXPECT_EQ(plain, kLegacyPlain);
    EXPECT_TRUE(DataProtector::IsLegacy(kLegacyStored));

    EXPECT_FALSE(Installation("install-a", "id-b").Unprotect(kLegacyStored, plain, error));
    EXPECT_FALSE(Installation("install-a", "absent-id").Unprotect(kLegacyStored, plain, error));
    EXPECT_NE(error.find("machine id"), std::string::npos) << error;
}

TEST_F(DataProtectionTest, NoUsableKeyPlaceIsAnError) {
    std::string stored, error;
    // Without SetKeyFiles the protector has no place for a key, so Protect has to fail even though
    // the machine id file exists.
    EXPECT_FALSE(DataProtector(dir / "id-a").Protect("secret", stored, error));
    EXPECT_FALSE(error.empty());

    std::filesystem::create_directory(dir / "install-a" / "settings.key");  // a folder where the key belongs
    EXPECT_FALSE(Installation("install-a").Protect("secret", stored, error));
    EXPECT_NE(error.find("settings.key"), std::string::npos) << error;
}

TEST_F(DataProtectionTest, FallbackKeyIsUsedWhileItExistsEvenOnceThePrimaryCouldBeMade) {
    DataProtector protector(dir / "id-a");
    protector.SetKeyFiles(
        {dir / "install-a" / "settings.key", dir / "user" / "tambo-daisy" / "settings.key"});
    // A folder in the key's place blocks the primary, which forces the key into the fallback,
    // whose parent folders do not exist yet.
    std::filesystem::create_directory(dir / "install-a" / "settings.key");
    std::string stored, plain, error;
    ASSERT_TRUE(protector.Protect("secret", stored, error)) << error;
    EXPECT_EQ(protector.KeyFile(), dir / "user" / "tambo-daisy" / "settings.key");

    std::filesystem::remove(dir / "install-a" / "settings.key");
    std::string again;
    // The primary place is free again, but the existing fallback key has to win. A new primary key
    // would leave the value stored above unreadable.
    ASSERT_TRUE(protector.Protect("more", again, error)) << error;
    EXPECT_FALSE(std::filesystem::exists(dir / "install-a" / "settings.key"));
    ASSERT_TRUE(protector.Unprotect(stored, plain, error)) << error;
    EXPECT_EQ(plain, "secret");
}

}  // namespace
}  // namespace tambo::base
