#include "base/data_protection.h"

#include <gtest/gtest.h>

#include "temp_dir.h"

namespace tambo::base {
namespace {

using tambo::testing::TempDir;
using tambo::testing::WriteBytes;

class DataProtectionTest : public ::testing::Test {
protected:
    DataProtectionTest() {
        WriteBytes(dir / "id-a", "11111111111111111111111111111111\n");
        WriteBytes(dir / "id-b", "22222222222222222222222222222222\n");
    }
    TempDir dir;
};

TEST_F(DataProtectionTest, RoundTripOnTheSameMachine) {
    const DataProtector protector(dir / "id-a");
    for (const std::string& plain : {std::string(""), std::string("x"), std::string("p\xE2ss w;rd=\"1\""),
                                    std::string(500, 'z')}) {
        SCOPED_TRACE(plain.size());
        std::string stored, back, error;
        ASSERT_TRUE(protector.Protect(plain, stored, error)) << error;
        EXPECT_TRUE(DataProtector::IsProtected(stored));
        if (plain.size() >= 8) {  // a short text can turn up in Base64 by chance
            EXPECT_EQ(stored.find(plain), std::string::npos);
        }
        ASSERT_TRUE(protector.Unprotect(stored, back, error)) << error;
        EXPECT_EQ(back, plain);
    }
}

TEST_F(DataProtectionTest, SameSecretProtectsDifferentlyEachTime) {
    const DataProtector protector(dir / "id-a");
    std::string first, second, error;
    ASSERT_TRUE(protector.Protect("secret", first, error));
    ASSERT_TRUE(protector.Protect("secret", second, error));
    EXPECT_NE(first, second);
}

TEST_F(DataProtectionTest, OtherMachineTamperingAndGarbageAreRefused) {
    const DataProtector a(dir / "id-a");
    const DataProtector b(dir / "id-b");
    std::string stored, plain, error;
    ASSERT_TRUE(a.Protect("secret", stored, error));

    EXPECT_FALSE(b.Unprotect(stored, plain, error));

    std::string tampered = stored;
    // A character inside the Base64 text (every bit of it counts there, unlike near the padding).
    const size_t at = DataProtector::kPrefix.size() + 8;
    tampered[at] = tampered[at] == 'A' ? 'B' : 'A';
    EXPECT_FALSE(a.Unprotect(tampered, plain, error));

    for (const char* bad : {"secret", "ENC1:", "ENC1:!!!!", "ENC1:QUJD"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(a.Unprotect(bad, plain, error));
        EXPECT_FALSE(error.empty());
    }
}

TEST_F(DataProtectionTest, MissingMachineIdIsAnError) {
    const DataProtector protector(dir / "absent");
    std::string stored, error;
    EXPECT_FALSE(protector.Protect("secret", stored, error));
    EXPECT_NE(error.find("machine id"), std::string::npos) << error;
}

}  // namespace
}  // namespace tambo::base
