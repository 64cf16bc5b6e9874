// The upload timer with its real thread: the chunks of an upload go out from that thread
// while the test, as the window's thread, reads the server's answers. A batch that ends
// while the timer runs (the server refuses the last offer, or aborts it) must leave the
// window's thread free, and the next upload must go out as the first did.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "FileTransferTestSupport.h"
#include "filetransfer/UploadTimer.h"

using namespace fttest;

namespace {

// The protocol with its own timer thread; the work it hands to the window's thread waits
// in a queue that the test (that thread) runs, as the window's message loop would.
class ThreadedTransfer : public TestTransfer {
public:
  using TestTransfer::TestTransfer;

  // Runs what was handed over; false when nothing came within the limit.
  bool RunHandedOver(std::chrono::seconds limit) {
    std::vector<std::function<void()>> work;
    {
      std::unique_lock<std::mutex> g(m_queueLock);
      if (!m_queued.wait_for(g, limit, [this] { return !m_queue.empty(); })) return false;
      work.swap(m_queue);
    }
    for (auto& fn : work) fn();
    return true;
  }

  // The thread each folder was packed on (its "Compressing" status line).
  std::vector<std::thread::id> packedOn;
  // The next block's progress throws, as a buffer that cannot be had would.
  std::atomic<bool> failInTick{false};

protected:
  void SetStatus(const std::string& text) override {
    std::lock_guard<std::mutex> g(m_statusLock);
    if (text.find("Compressing Local Folder") != std::string::npos) packedOn.push_back(std::this_thread::get_id());
    TestTransfer::SetStatus(text);
  }
  void ShowProgress(std::uint64_t done, std::uint64_t total) override {
    if (done > 0 && failInTick.exchange(false)) throw std::bad_alloc();
    TestTransfer::ShowProgress(done, total);
  }
  void StartUploadTimer() override { FileTransferProtocol::StartUploadTimer(); }
  void StopUploadTimer() override { FileTransferProtocol::StopUploadTimer(); }
  void RunOnWindowThread(std::function<void()> fn) override {
    std::lock_guard<std::mutex> g(m_queueLock);
    m_queue.push_back(std::move(fn));
    m_queued.notify_all();
  }
  // Real time, and real pauses: two threads look at them.
  std::uint64_t TickMs() override { return FileTransferProtocol::TickMs(); }
  void SleepMs(int ms) override { FileTransferProtocol::SleepMs(ms); }

private:
  std::mutex m_statusLock, m_queueLock;
  std::condition_variable m_queued;
  std::vector<std::function<void()>> m_queue;
};

// Complete file-transfer messages at the front of what the viewer sent; a message still
// on its way is left for the next look.
std::vector<Sent> CompleteMessages(const Bytes& b) {
  std::size_t at = 0;
  while (b.size() - at >= 12) {
    const std::uint8_t type = b[at + 1];
    const std::uint32_t size = (std::uint32_t(b[at + 4]) << 24) | (std::uint32_t(b[at + 5]) << 16) |
                               (std::uint32_t(b[at + 6]) << 8) | b[at + 7];
    const std::uint32_t length = (std::uint32_t(b[at + 8]) << 24) | (std::uint32_t(b[at + 9]) << 16) |
                                 (std::uint32_t(b[at + 10]) << 8) | b[at + 11];
    const std::size_t whole = 12 + ((type == 5 && size == 2) ? 0 : length) + (type == 8 ? 4 : 0);
    if (b.size() - at < whole) break;
    at += whole;
  }
  return ParseSent(Bytes(b.begin(), b.begin() + static_cast<long>(at)), 2);
}

class UploadTimerFixture : public FileTransferFixture {
protected:
  void SetUp() override {
    FileTransferFixture::SetUp();
    transfer.reset();
    threaded = new ThreadedTransfer(*session, ZipSystemFileSystem());
    transfer.reset(threaded);
    transfer->SetLocalFolder(Local(""));
    transfer->SetRemoteFolder("C:\\remote\\");
  }

  // What the viewer sent until a message of this type (inclusive), from its timer's
  // thread or the test's; fails the test after a generous limit.
  std::vector<Sent> SentUntil(std::uint8_t type) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < until) {
      const Bytes more = ReadAvailable(50);
      pending.insert(pending.end(), more.begin(), more.end());
      const std::vector<Sent> whole = CompleteMessages(pending);
      for (std::size_t i = 0; i < whole.size(); i++) {
        if (whole[i].type != type) continue;
        std::size_t used = 0;
        for (std::size_t j = 0; j <= i; j++)
          used += 12 + whole[j].body.size() + whole[j].extra.size();
        pending.erase(pending.begin(), pending.begin() + static_cast<long>(used));
        return std::vector<Sent>(whole.begin(), whole.begin() + static_cast<long>(i + 1));
      }
    }
    ADD_FAILURE() << "no message of type " << int(type) << " from the viewer";
    return {};
  }

  // The server's message, handled on this (the window's) thread. A handler that never
  // returns is a hung viewer: reported, and the run ends, since the stuck thread cannot
  // be taken back.
  void DeliverOrHang(const Bytes& message, const char* what) {
    auto done = std::async(std::launch::async, [&] { Deliver(message); });
    if (done.wait_for(std::chrono::seconds(60)) == std::future_status::timeout) {
      std::fprintf(stderr, "HUNG: the window's thread never returned from %s\n", what);
      std::fflush(stderr);
      std::_Exit(1);
    }
    done.get();
  }

  // A whole upload of one file, accepted, through the timer's thread.
  void UploadWorks(const std::string& name, const Bytes& data) {
    WriteLocal(name, data);
    ASSERT_TRUE(transfer->StartUploads({name}));
    ASSERT_EQ(SentUntil(8).back().Body().substr(0, 10 + name.size()), "C:\\remote\\" + name);
    DeliverOrHang(Msg(9, 0, 0, Text("C:\\remote\\" + name)), "the accepted offer");
    const std::vector<Sent> sent = SentUntil(6);
    Bytes got;
    ASSERT_EQ(sent.back().type, 6);
    for (std::size_t i = 0; i + 1 < sent.size(); i++) {
      const Sent& m = sent[i];
      ASSERT_TRUE(m.type == 5 && m.size == 0) << "raw blocks (noise does not compress)";
      got.insert(got.end(), m.body.begin(), m.body.end());
    }
    EXPECT_EQ(got, data);
    ASSERT_TRUE(threaded->RunHandedOver(std::chrono::seconds(60))) << "the end of the batch never came back";
    EXPECT_EQ(SentUntil(1).back().Body(), "C:\\remote\\") << "the remote folder listed again";
    EXPECT_FALSE(transfer->Transferring());
  }

  // Folder archives left under the test's temporary folder.
  std::vector<std::string> TempArchivesLeft() const {
    std::vector<std::string> out;
    for (const auto& e : stdfs::recursive_directory_iterator(dir / "tmp"))
      if (e.path().filename().string().rfind("!ZELKDIR-", 0) == 0) out.push_back(e.path().string());
    return out;
  }

  ThreadedTransfer* threaded = nullptr;
  Bytes pending;
};

struct EndCase {
  const char* what;
  bool firstAccepted;  // a first file goes out (the timer runs) before the last offer
  Bytes answer;        // the server's answer to the last offer
  const char* status;  // a status line of that answer
};

TEST_F(UploadTimerFixture, LastOfferOfABatchRefusedOrAbortedLeavesTheWindowFree) {
  const EndCase cases[] = {
      {"refused, alone", false, Msg(9, 0, 0xFFFFFFFF, Text("C:\\remote\\last.bin")),
       " ERROR: File < C:\\remote\\last.bin > cannot be created on Remote Machine"},
      {"refused after a file sent", true, Msg(9, 0, 0xFFFFFFFF, Text("C:\\remote\\last.bin")),
       " ERROR: -> This file < C:\\remote\\last.bin > may be locked or the remote disk space insufficient"},
      {"aborted after a file sent", true, Msg(7, 0, 0),
       " ERROR: Transfer of File < LAST > failed on Local Machine. Canceled"},
  };
  for (const EndCase& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes first = Noise(3 * 8192 + 5, 3), last = Noise(100, 4);
    WriteLocal("first.bin", first);
    WriteLocal("last.bin", last);
    std::vector<std::string> batch;
    if (c.firstAccepted) batch.push_back("first.bin");
    batch.push_back("last.bin");
    ASSERT_TRUE(transfer->StartUploads(batch));
    if (c.firstAccepted) {
      ASSERT_EQ(SentUntil(8).back().Body().substr(0, 19), "C:\\remote\\first.bin");
      DeliverOrHang(Msg(9, 0, 0, Text("C:\\remote\\first.bin")), "the first accept");
      SentUntil(6);
      // The next offer starts on the window's thread.
      ASSERT_TRUE(threaded->RunHandedOver(std::chrono::seconds(60))) << "the next file never came back";
    }
    ASSERT_EQ(SentUntil(8).back().Body().substr(0, 18), "C:\\remote\\last.bin");
    DeliverOrHang(c.answer, c.what);
    EXPECT_FALSE(transfer->Transferring());
    EXPECT_EQ(SentUntil(1).back().Body(), "C:\\remote\\") << "the remote folder listed again";
    std::string status = c.status;
    const std::size_t mark = status.find("LAST");
    if (mark != std::string::npos) status.replace(mark, 4, Local("last.bin"));
    EXPECT_TRUE(transfer->HasStatus(status)) << transfer->Statuses();
    EXPECT_TRUE(transfer->HasStatus("Transfer completed")) << transfer->Statuses();
    EXPECT_EQ(transfer->batches.back(), std::make_pair(true, false));

    // The window goes on: the next upload runs through the same timer.
    UploadWorks("again.bin", Noise(2 * 8192 + 9, 5));
    transfer->statuses.clear();
  }
  ExpectInStep();
}

// A failure inside a tick (here a buffer that cannot be had) ends that file as a failed
// one: the server is told, the batch goes on with its next file on the window's thread and
// ends, rather than staying marked as running for good.
TEST_F(UploadTimerFixture, AFailureInsideATickFailsItsFileAndTheBatchGoesOn) {
  WriteLocal("broken.bin", Noise(3 * 8192 + 5, 8));
  const Bytes next = Noise(8192 + 3, 9);
  WriteLocal("next.bin", next);
  threaded->failInTick = true;
  ASSERT_TRUE(transfer->StartUploads({"broken.bin", "next.bin"}));
  ASSERT_EQ(SentUntil(8).back().Body().substr(0, 20), "C:\\remote\\broken.bin");
  DeliverOrHang(Msg(9, 0, 0, Text("C:\\remote\\broken.bin")), "the accept");
  EXPECT_EQ(SentUntil(7).back().param, 3) << "the server told of the failed file";
  ASSERT_TRUE(threaded->RunHandedOver(std::chrono::seconds(60))) << "the next file never came to the window's thread";
  EXPECT_TRUE(transfer->HasStatus(" ERROR: Transfer of File < " + Local("broken.bin") +
                                  " > failed on Local Machine. Canceled"))
      << transfer->Statuses();
  ASSERT_EQ(SentUntil(8).back().Body().substr(0, 18), "C:\\remote\\next.bin");
  DeliverOrHang(Msg(9, 0, 0, Text("C:\\remote\\next.bin")), "the next accept");
  const std::vector<Sent> sent = SentUntil(6);
  Bytes got;
  for (std::size_t i = 0; i + 1 < sent.size(); i++) got.insert(got.end(), sent[i].body.begin(), sent[i].body.end());
  EXPECT_EQ(got, next);
  ASSERT_TRUE(threaded->RunHandedOver(std::chrono::seconds(60))) << "the end of the batch never came back";
  EXPECT_FALSE(transfer->Transferring());
  EXPECT_EQ(transfer->batches.back(), std::make_pair(true, false));
  EXPECT_EQ(SentUntil(1).back().Body(), "C:\\remote\\");
  ExpectInStep();
}

// The timer alone: ticks while started, none once stopped, and a stop or start from inside
// a tick, or while the tick's lock is held, waits for nothing.
TEST(UploadTimer, StartsStopsAndNeverWaitsForItsOwnTick) {
  std::mutex lock;  // what the protocol's transfer lock is to the tick
  std::mutex countLock;
  std::condition_variable counted;
  int ticks = 0;
  UploadTimer* self = nullptr;
  bool stopFromTick = false;
  UploadTimer timer([&] {
    std::lock_guard<std::mutex> g(lock);
    std::lock_guard<std::mutex> c(countLock);
    ticks++;
    if (stopFromTick) self->Stop();
    counted.notify_all();
  });
  self = &timer;
  auto waitTicks = [&](int n) {
    std::unique_lock<std::mutex> c(countLock);
    return counted.wait_for(c, std::chrono::seconds(60), [&] { return ticks >= n; });
  };
  timer.Start();
  ASSERT_TRUE(waitTicks(3));
  {
    // Stopped and started again with the tick's lock held: neither waits for the tick.
    std::lock_guard<std::mutex> g(lock);
    timer.Stop();
    timer.Start();
    timer.Stop();
    EXPECT_FALSE(timer.Running());
  }
  {
    std::lock_guard<std::mutex> c(countLock);
    ticks = 0;
    stopFromTick = true;
  }
  timer.Start();
  ASSERT_TRUE(waitTicks(1));
  EXPECT_FALSE(timer.Running()) << "stopped from its own tick";
  timer.Join();
  timer.Start();
  EXPECT_FALSE(timer.Running()) << "a joined timer does not start again";
}

}  // namespace

namespace {

// The second entry of a batch is a folder: its packing (the ZIP engine) runs on the
// window's thread, not on the timer's thread that sent the first file.
TEST_F(UploadTimerFixture, AFolderAfterAFileIsPackedOnTheWindowsThread) {
  stdfs::create_directories(dir / "tree");
  WriteLocal("tree/inside.txt", TextData(3000));
  WriteLocal("first.bin", Noise(8192 + 1, 7));
  stdfs::create_directories(dir / "tmp");
  transfer->tempFolder = Local("tmp") + static_cast<char>(stdfs::path::preferred_separator);
  ASSERT_TRUE(transfer->StartUploads({"first.bin", "[ tree ]"}));
  ASSERT_EQ(SentUntil(8).back().Body().substr(0, 19), "C:\\remote\\first.bin");
  DeliverOrHang(Msg(9, 0, 0, Text("C:\\remote\\first.bin")), "the first accept");
  SentUntil(6);
  ASSERT_TRUE(threaded->RunHandedOver(std::chrono::seconds(60))) << "the next file never came back";
  ASSERT_EQ(SentUntil(8).back().Body().substr(0, 27), "C:\\remote\\!ZELKDIR-tree.zip");
  ASSERT_EQ(threaded->packedOn.size(), 1u);
  EXPECT_EQ(threaded->packedOn[0], std::this_thread::get_id()) << "packed on the timer's thread";
  DeliverOrHang(Msg(9, 0, 0xFFFFFFFF, Text("C:\\remote\\!ZELKDIR-tree.zip")), "the refused folder");
  EXPECT_TRUE(TempArchivesLeft().empty()) << "the refused archive is deleted";
  ExpectInStep();
}

}  // namespace
