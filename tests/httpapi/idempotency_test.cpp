// Print requests with an idempotency key are queued once, whatever happens around them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/text.h"
#include "httpapi/idempotency_store.h"
#include "server_fixture.h"
#include "wait.h"

namespace tambo::httpapi {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using tambo::testing::ReadBytes;
using tambo::testing::TempDir;
using tambo::testing::WriteBytes;

// Tests the store that links an idempotency key to a job id, first directly and then through the
// print endpoint. The store tests record, find and forget keys in a text file, then open another
// instance on the same path to see what was really saved. The server tests post receipts that
// carry a key and compare the replies with the files in the scan folder. A repeated key must
// return the first job id and add no file, while a request that queued nothing must not use up its
// key.
constexpr std::int64_t kDay = 24 * 3600;
// A fixed time, not the clock, so the expected file text and the ages in the expiry test are
// exact.
constexpr std::int64_t kNow = 1800000000;

// Find returns true for an unknown key as well and leaves jobId empty, so callers compare with ""
// to mean absent. A failed read is reported here, but the test goes on.
std::string Found(IdempotencyStore& store, const std::string& key) {
    std::string jobId;
    std::string error;
    EXPECT_TRUE(store.Find(key, jobId, error)) << error;
    return jobId;
}

TEST(IdempotencyStoreTest, KeepsKeysInItsFileAcrossInstances) {
    TempDir dir;
    std::string error;
    {
        IdempotencyStore store(dir / "keys.txt");
        EXPECT_EQ(Found(store, "order 17"), "");
        ASSERT_TRUE(store.Record("order 17", "http_1", kNow, error)) << error;
        ASSERT_TRUE(store.Record("b", "http_2", kNow + 5, error)) << error;
        EXPECT_EQ(Found(store, "order 17"), "http_1");
    }
    // The file is compared byte for byte: a header, then one CRLF line per key in the order
    // recorded. The key stands last, after two tabs, and may hold spaces.
    EXPECT_EQ(ReadBytes(dir / "keys.txt"),
              "# Tambo HTTP idempotency keys: created (Unix seconds) TAB job id TAB key\r\n" +
                  std::to_string(kNow) + "\thttp_1\torder 17\r\n" + std::to_string(kNow + 5) +
                  "\thttp_2\tb\r\n");
    // The first store is already destroyed, so these answers can only come from the file.
    IdempotencyStore again(dir / "keys.txt");
    EXPECT_EQ(Found(again, "order 17"), "http_1");
    EXPECT_EQ(Found(again, "b"), "http_2");
    ASSERT_TRUE(again.Forget("b", error)) << error;
    EXPECT_EQ(Found(again, "b"), "");
    // A third instance shows that Forget also changed the file, not just the memory of the
    // instance it was called on.
    IdempotencyStore third(dir / "keys.txt");
    EXPECT_EQ(Found(third, "b"), "");
    EXPECT_EQ(Found(third, "order 17"), "http_1");
    for (const auto& entry : fs::directory_iterator(dir.Path())) {
        EXPECT_EQ(entry.path().filename(), "keys.txt") << "no temporary file left";
    }
}

// Record does the expiry, measured against the time passed to it; Find takes no time at all. With
// the record at kNow + 7 days, "old" is 604800 seconds old and stays. One second later it is
// 604801 and goes, while "young" is only 86401 seconds old.
TEST(IdempotencyStoreTest, ForgetsKeysAfterSevenDays) {
    TempDir dir;
    IdempotencyStore store(dir / "keys.txt");
    std::string error;
    ASSERT_TRUE(store.Record("old", "http_1", kNow, error));
    ASSERT_TRUE(store.Record("young", "http_2", kNow + 6 * kDay, error));
    ASSERT_TRUE(store.Record("new", "http_3", kNow + 7 * kDay, error));
    EXPECT_EQ(Found(store, "old"), "http_1") << "exactly seven days old is still kept";
    ASSERT_TRUE(store.Record("newer", "http_4", kNow + 7 * kDay + 1, error));
    EXPECT_EQ(Found(store, "old"), "");
    EXPECT_EQ(Found(store, "young"), "http_2");
    // The expired key must be gone from the file too, or a restart would bring it back.
    IdempotencyStore reloaded(dir / "keys.txt");
    EXPECT_EQ(Found(reloaded, "old"), "");
    EXPECT_EQ(Found(reloaded, "newer"), "http_4");
}

TEST(IdempotencyStoreTest, KeepsAtMostTenThousandKeysDroppingTheOldest) {
    TempDir dir;
    std::string text = "# header\r\n";
    // Creation times rise by one second per key, so "key 0" is the single oldest entry and the one
    // that must go.
    for (std::size_t i = 0; i < IdempotencyStore::kMaxKeys; ++i) {
        text += std::to_string(kNow + static_cast<std::int64_t>(i)) + "\thttp_" + std::to_string(i) +
                "\tkey " + std::to_string(i) + "\r\n";
    }
    WriteBytes(dir / "keys.txt", text);
    IdempotencyStore store(dir / "keys.txt");
    EXPECT_EQ(Found(store, "key 0"), "http_0");
    std::string error;
    // At this time "key 0" is 20000 seconds old, far below seven days, so only the limit on the
    // number of keys can remove it.
    ASSERT_TRUE(store.Record("one more", "http_x", kNow + 20000, error)) << error;
    EXPECT_EQ(Found(store, "key 0"), "");
    EXPECT_EQ(Found(store, "key 1"), "http_1");
    EXPECT_EQ(Found(store, "one more"), "http_x");
    // The extra line is the header.
    EXPECT_EQ(base::SplitLines(ReadBytes(dir / "keys.txt")).size(), IdempotencyStore::kMaxKeys + 1);
}

TEST(IdempotencyStoreTest, SkipsDamagedLinesAndRefusesAnUnreadableFile) {
    TempDir dir;
    // The bad lines have no tabs, no key, a time that is not a number, and an empty job id. Only
    // the fourth line has all three fields. Its time of 5 is long past, yet the key is found,
    // because loading does not expire keys.
    WriteBytes(dir / "keys.txt",
               "garbage\r\n12\thttp_1\r\nx\thttp_2\tk\r\n5\thttp_3\tgood key\r\n7\t\tk2\r\n");
    IdempotencyStore store(dir / "keys.txt");
    EXPECT_EQ(Found(store, "good key"), "http_3");
    EXPECT_EQ(Found(store, "k"), "");
    EXPECT_EQ(Found(store, "k2"), "");

    // A folder at the path makes the read fail. Find must then return false, so that a caller
    // can't mistake an unreadable file for a new key.
    fs::create_directories(dir / "folder.txt");
    IdempotencyStore broken(dir / "folder.txt");
    std::string jobId;
    std::string error;
    EXPECT_FALSE(broken.Find("k", jobId, error));
    EXPECT_EQ(error.rfind("Could not read idempotency keys: ", 0), 0u) << error;
}

// The accepted range runs from space (0x20) to tilde (0x7E), and spaces at either end are allowed.
// 0x7F and the UTF-8 bytes of a non-ASCII letter fall outside it.
TEST(IdempotencyKeyTest, OnlyPrintableAsciiUpTo128) {
    EXPECT_TRUE(IsValidIdempotencyKey("a"));
    EXPECT_TRUE(IsValidIdempotencyKey(" ~!order/17 "));
    EXPECT_TRUE(IsValidIdempotencyKey(std::string(128, 'k')));
    EXPECT_FALSE(IsValidIdempotencyKey(""));
    EXPECT_FALSE(IsValidIdempotencyKey(std::string(129, 'k')));
    EXPECT_FALSE(IsValidIdempotencyKey("tab\there"));
    EXPECT_FALSE(IsValidIdempotencyKey("del\x7f"));
    EXPECT_FALSE(IsValidIdempotencyKey("p\xC3\xA2ine"));
}

// The key is inserted as raw JSON, so callers supply the quotes themselves and can also send a
// number, null or an object.
std::string KeyedReceipt(const std::string& keyJson) {
    return R"({"syntax":"fprint","idempotency_key":)" + keyJson +
           R"(,"commands":["S,1,______,_,__;Paine;1.00;1;1;1;1;0;0;buc","T,1,______,_,__;0;1.00;;;;"]})";
}

class IdempotentPrintTest : public HttpServerTest {
  protected:
    fs::path KeysFile() const { return dir / "http-idempotency-keys.txt"; }
};

TEST_F(IdempotentPrintTest, ARepeatedKeyAnswersWithTheFirstJobAsItStandsNow) {
    const Reply first = Post(KeyedReceipt(R"("order-17")"));
    ASSERT_EQ(first.status, 200) << first.body;
    const std::string id = JsonStringField(first.body, "job_id");
    EXPECT_TRUE(IsNewJobId(id)) << id;
    EXPECT_EQ(first.body.find("replayed"), std::string::npos);

    const Reply again = Post(KeyedReceipt(R"("order-17")"));
    EXPECT_EQ(again.status, 200);
    EXPECT_EQ(again.body,
              R"({"ok":true,"job_id":")" + id + R"(","replayed":true,"status":"queued","result":{}})");
    EXPECT_EQ(ScanFolderEntries(), std::vector<std::string>{id + ".bon"});

    // The folder driver prints it: the next repeat reports that.
    fs::rename(scan / (id + ".bon"), scan / "BonOK" / (id + ".bon"));
    PutJob("BonANSWER", id + ".bon", "[Answer]\r\nCommandName=PrintReceipt\r\nSlipNumber=9\r\n");
    // The status is worked out from the job folders on each repeat, not stored with the key, so
    // the same request now reports "printed" and the answer's fields.
    const Reply printed = Post(KeyedReceipt(R"("order-17")"));
    EXPECT_EQ(
        printed.body,
        R"({"ok":true,"job_id":")" + id +
            R"(","replayed":true,"status":"printed","result":{"type":"receipt","CommandName":"PrintReceipt","SlipNumber":"9"}})");
    // The first job has left the scan folder, and the repeat must not put it back.
    EXPECT_EQ(ScanFolderEntries(), std::vector<std::string>());

    const Reply other = Post(KeyedReceipt(R"("order-18")"));
    EXPECT_EQ(other.status, 200);
    EXPECT_NE(JsonStringField(other.body, "job_id"), id);
    const Reply unkeyed = Post(kReceiptRequest);
    EXPECT_EQ(unkeyed.status, 200);
    // The two files belong to "order-18" and to the request without a key; the first job now lies
    // in BonOK.
    EXPECT_EQ(ScanFolderEntries().size(), 2u);
}

TEST_F(IdempotentPrintTest, AKeyThatIsNotUsableIsRefused) {
    const std::string message = "idempotency_key must be a string of 1 to 128 printable ASCII characters";
    // The escapes in the raw strings are JSON escapes, so the server sees the tab and NUL only
    // after parsing. A null key is refused, not treated as a missing one.
    for (const std::string& key :
         {std::string(R"("")"), "\"" + std::string(129, 'k') + "\"", std::string("17"), std::string("null"),
          std::string(R"({"k":1})"), std::string(R"("a\tb")"), std::string(R"("a\u0000b")"),
          std::string("\"p\xC3\xA2ine\"")}) {
        SCOPED_TRACE(key);
        const Reply reply = Post(KeyedReceipt(key));
        EXPECT_EQ(reply.status, 400);
        EXPECT_EQ(reply.body, Error("INVALID_IDEMPOTENCY_KEY", message));
    }
    EXPECT_EQ(ScanFolderEntries(), std::vector<std::string>());
    const Reply longest = Post(KeyedReceipt("\"" + std::string(128, '~') + "\""));
    EXPECT_EQ(longest.status, 200) << longest.body;
}

TEST_F(IdempotentPrintTest, HoldsAcrossARestartOfTheProgram) {
    const Reply first = Post(KeyedReceipt(R"("restart me")"));
    ASSERT_EQ(first.status, 200) << first.body;
    const std::string id = JsonStringField(first.body, "job_id");
    // The entry must be on disk by the time the reply has arrived, since the restarted server has
    // only this file to go by.
    const std::string saved = ReadBytes(KeysFile());
    EXPECT_NE(saved.find("\t" + id + "\trestart me\r\n"), std::string::npos) << saved;

    StartServer();
    const Reply again = Post(KeyedReceipt(R"("restart me")"));
    EXPECT_EQ(again.status, 200);
    EXPECT_EQ(JsonStringField(again.body, "job_id"), id);
    EXPECT_NE(again.body.find(R"("replayed":true)"), std::string::npos) << again.body;
    EXPECT_EQ(ScanFolderEntries(), std::vector<std::string>{id + ".bon"});
}

TEST_F(IdempotentPrintTest, RequestsThatQueuedNothingLeaveTheKeyFree) {
    SetNotReady("Lipsa hartie");
    EXPECT_EQ(Post(KeyedReceipt(R"("k1")")).status, 409);
    // A single space counts as an empty setting. The printer is made ready again below, because
    // otherwise the request would stop at the 409 and never reach the queue.
    settings->Get(base::keys::kScanFolder).SetValue(" ");
    {
        std::lock_guard guard(readyLock);
        ready = true;
    }
    const Reply noFolder = Post(KeyedReceipt(R"("k1")"));
    EXPECT_EQ(noFolder.status, 500);
    EXPECT_EQ(noFolder.body, Error("QUEUE_ERROR", "ScanFolder setting is empty"));
    // The scan folder is still blank here, so a 400 instead of a 500 shows that the commands are
    // judged before queueing.
    EXPECT_EQ(Post(R"({"syntax":"fprint","idempotency_key":"k1","commands":["69,3"]})").status, 400);

    settings->Get(base::keys::kScanFolder).SetValue(scan.string());
    // The same key has now failed with 409, 500 and 400, and must still count as new: a job is
    // queued and nothing is marked as replayed.
    const Reply queued = Post(KeyedReceipt(R"("k1")"));
    EXPECT_EQ(queued.status, 200) << queued.body;
    EXPECT_EQ(queued.body.find("replayed"), std::string::npos) << queued.body;
    EXPECT_EQ(ScanFolderEntries().size(), 1u);
}

TEST_F(IdempotentPrintTest, DuplicatesSentAtOnceQueueOneJob) {
    constexpr int kClients = 8;
    const std::string request = Request("POST", "/api/v1/print", KeyedReceipt(R"("same moment")"));
    // Counts requests fully sent, not answered. Waiting for answers would block, as the first
    // request is held until the count reaches 8.
    std::atomic<int> sent{0};
    // The first request waits inside its check until every duplicate has been sent.
    onCheck = [&] { tambo::testing::WaitUntil([&] { return sent == kClients; }, 20s); };
    // Sized in advance so that each thread writes only its own element and needs no lock; the
    // elements are read after the joins.
    std::vector<std::string> ids(kClients);
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; ++i) {
        clients.emplace_back([&, i] {
            const int fd = tambo::testing::Connect(port);
            tambo::testing::SendAll(fd, request);
            ++sent;
            const Reply reply = Reply::Parse(tambo::testing::ReceiveUntilClosed(fd));
            ::close(fd);
            // Any status but 200 leaves an empty id, which makes the comparison below fail.
            ids[static_cast<std::size_t>(i)] =
                reply.status == 200 ? JsonStringField(reply.body, "job_id") : "";
        });
    }
    for (auto& client : clients) {
        client.join();
    }
    // Eight empty ids would also be equal, so the first must be checked before the comparison
    // means anything.
    ASSERT_FALSE(ids[0].empty());
    EXPECT_EQ(ids, std::vector<std::string>(kClients, ids[0]));
    EXPECT_EQ(ScanFolderEntries(), std::vector<std::string>{ids[0] + ".bon"});
}

}  // namespace
}  // namespace tambo::httpapi
