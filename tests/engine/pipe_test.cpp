// Local pipes over Unix-domain sockets: who may reach them, one client at a
// time, leftovers of crashed runs, and shutting down a pipe in use.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/fsuid.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <future>
#include <vector>

#include "offer_backoff.h"
#include "engine_test_support.h"
#include "pipe.h"

namespace {

// Runs real Unix-domain sockets in a private temporary directory and checks who may connect, in
// what order clients are served, and how a pipe ends. A test creates a pipe by name, connects a
// RawClient to the matching socket path, then accepts it with waitForClient before reading or
// writing. Once a client has left, nextClient has to be called before another one can be accepted.
// The directory is a process-wide setting, so the fixture sets it again before the test body runs.
// The last test needs no socket and checks only the retry delays.
class PipeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(SetPipeDirectory(m_dir.path() + "/pipes", &error)) << error;
  }
  // Must name the same file that CreateLocalPipe binds, because the raw clients and the hand-made
  // stale socket bypass the pipe object and go by path.
  std::string path(const std::string &name) const { return m_dir.path() + "/pipes/" + name; }

  // GoogleTest builds a new fixture object for each test, so the names "p" and "q" can be reused
  // without meeting sockets of an earlier test.
  TempDir m_dir;
};

TEST_F(PipeTest, DirectoryIsCreatedForThisUserOnly) {
  struct stat info {};
  ASSERT_EQ(lstat((m_dir.path() + "/pipes").c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0700U);
  EXPECT_EQ(PipeDirectory(), m_dir.path() + "/pipes");
}

TEST_F(PipeTest, UnsafeDirectoriesAreRefused) {
  struct Case {
    const char *what;
    std::function<std::string()> make;
    const char *reason;
  };
  const std::string base = m_dir.path();
  const Case cases[] = {
      {"world writable", [&] { mkdir((base + "/open").c_str(), 0700); chmod((base + "/open").c_str(), 0777); return base + "/open"; }, "other users can write"},
      {"group writable", [&] { mkdir((base + "/group").c_str(), 0700); chmod((base + "/group").c_str(), 0770); return base + "/group"; }, "other users can write"},
      {"another user's", [&] { mkdir((base + "/theirs").c_str(), 0700); EXPECT_EQ(chown((base + "/theirs").c_str(), 4242, 4242), 0); return base + "/theirs"; }, "belongs to user 4242"},
      {"a symbolic link", [&] { mkdir((base + "/real").c_str(), 0700); symlink((base + "/real").c_str(), (base + "/link").c_str()); return base + "/link"; }, "symbolic link"},
      {"a plain file", [&] { close(open((base + "/file").c_str(), O_CREAT | O_WRONLY, 0600)); return base + "/file"; }, "not a directory"},
      {"below a missing directory", [&] { return base + "/missing/pipes"; }, "cannot create"},
      {"too long for a socket", [&] { return base + "/" + std::string(120, 'x'); }, "too long"},
  };
  for (const Case &c : cases) {
    // The skip comes before make() runs, so the chown is not even tried without root.
    if (std::string(c.what) == "another user's" && geteuid() != 0) continue;  // chown needs root
    std::string error;
    // make() builds the directory only now and returns its path. The refusal must also carry the
    // expected reason, so a case refused on other grounds still fails the test.
    EXPECT_FALSE(SetPipeDirectory(c.make(), &error)) << c.what;
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.what << ": " << error;
  }
  // A refused directory leaves the one set before in place.
  EXPECT_EQ(PipeDirectory(), base + "/pipes");
}

TEST_F(PipeTest, ExistingPrivateDirectoryIsAccepted) {
  const std::string dir = m_dir.path() + "/readable";
  // Others may read and enter a 0755 directory but not write to it. Together with the refused 0770
  // and 0777 cases this puts the limit at write permission, not at full privacy.
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  std::string error;
  EXPECT_TRUE(SetPipeDirectory(dir, &error)) << error;
}

TEST_F(PipeTest, ReadsFailBeforeAClientAndAfterItHasGone) {
  std::string error;
  auto pipe = CreateLocalPipe("p", &error);
  ASSERT_TRUE(pipe) << error;
  std::uint8_t buffer[8];
  // With no client yet, read returns -1 at once instead of blocking. clientGone stays false, which
  // tells "nobody came" apart from "somebody left".
  EXPECT_EQ(pipe->read(buffer, sizeof buffer), -1);
  EXPECT_FALSE(pipe->clientGone());

  RawClient client = RawClient::connectTo(path("p"));
  // The bytes are sent before the pipe has accepted the connection; the kernel holds them until
  // the read below.
  ASSERT_TRUE(client.send("ab"));
  ASSERT_TRUE(pipe->waitForClient(std::chrono::seconds(10)));
  // Two bytes come back although the buffer has room for eight: read returns what has arrived and
  // does not wait to fill the buffer.
  EXPECT_EQ(pipe->read(buffer, sizeof buffer), 2);
  EXPECT_EQ(std::memcmp(buffer, "ab", 2), 0);
  EXPECT_TRUE(pipe->write("xyz", 3));
  EXPECT_EQ(client.receive(3), "xyz");

  // Assigning an empty client hangs up the old connection. The read below then reports the end as
  // -1 and clientGone turns true.
  client = RawClient();
  EXPECT_EQ(pipe->read(buffer, sizeof buffer), -1);
  EXPECT_TRUE(pipe->clientGone());
  EXPECT_FALSE(pipe->write("x", 1));
  EXPECT_FALSE(pipe->waitForClient(std::chrono::milliseconds(0)));
}

TEST_F(PipeTest, ClientsWaitTheirTurnAndNoneIsDropped) {
  std::string error;
  auto pipe = CreateLocalPipe("p", &error);
  ASSERT_TRUE(pipe) << error;
  RawClient first = RawClient::connectTo(path("p"));
  ASSERT_TRUE(pipe->waitForClient(std::chrono::seconds(10)));
  // Those that come while the first is served are queued, not refused.
  std::vector<RawClient> waiting;
  for (const char *bytes : {"b", "c", "d"}) {
    // Connecting succeeds within a second although the pipe is still busy with the first client,
    // because a connection waiting in the listen queue already counts as connected for its owner.
    waiting.push_back(RawClient::connectTo(path("p"), std::chrono::seconds(1)));
    ASSERT_TRUE(waiting.back().connected()) << bytes;
    ASSERT_TRUE(waiting.back().send(bytes));
  }
  ASSERT_TRUE(first.send("a"));
  std::uint8_t byte = 0;
  ASSERT_EQ(pipe->read(&byte, 1), 1);
  EXPECT_EQ(byte, 'a') << "only the client being served is read";

  first = RawClient();
  EXPECT_EQ(pipe->read(&byte, 1), -1);
  EXPECT_TRUE(pipe->clientGone());
  // The timeout of 0 only polls. Three clients are queued here, so the false result comes from the
  // missing nextClient call and not from a lack of clients.
  EXPECT_FALSE(pipe->waitForClient(std::chrono::milliseconds(0))) << "not before nextClient";
  for (std::size_t i = 0; i < waiting.size(); ++i) {
    pipe->nextClient();
    ASSERT_TRUE(pipe->waitForClient(std::chrono::seconds(10))) << i;
    ASSERT_EQ(pipe->read(&byte, 1), 1);
    // Indexes the literal by turn: i = 1 expects 'c', which is then echoed to waiting[1] to show
    // that answers reach the same client.
    EXPECT_EQ(byte, "bcd"[i]) << "in the order they came";
    ASSERT_TRUE(pipe->write(&byte, 1));
    EXPECT_EQ(waiting[i].receive(1), std::string(1, "bcd"[i]));
    // This client has to leave, and the read has to notice it, before the loop calls nextClient
    // for the following one.
    waiting[i] = RawClient();
    EXPECT_EQ(pipe->read(&byte, 1), -1);
  }
}

TEST_F(PipeTest, ClientOfAnotherUserIsTurnedAway) {
  if (geteuid() != 0) GTEST_SKIP() << "acting as another user needs root";
  std::string error;
  auto pipe = CreateLocalPipe("p", &error);
  ASSERT_TRUE(pipe) << error;
  const std::string target = path("p");
  // The child reaches the socket with root's file access but connects as
  // user 4242: the peer credentials carry the effective user.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, target.c_str(), sizeof address.sun_path - 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    const timeval limit{5, 0};  // a served client would wait for an answer that never comes
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    // The order matters: seteuid also moves the file-system user to 4242, so setfsuid(0) has to
    // follow it to get root's file access back. The other way round, connect could be stopped by
    // the directory's permissions and the pipe's own check would go untested.
    if (seteuid(4242) != 0) _exit(10);
    setfsuid(0);
    if (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) _exit(11);
    char byte = 0;
    const ssize_t got = recv(fd, &byte, 1, 0);
    // Exit 0 means the connection was closed or reset without a byte. 10 and 11 mark a failed
    // setup, 13 a byte received or a timeout. _exit keeps the forked copy from running the
    // parent's cleanup.
    _exit(got == 0 || (got < 0 && errno == ECONNRESET) ? 0 : 13);  // the simulator hung up on us
  }
  // The foreign client is taken off the queue and closed, never served.
  EXPECT_FALSE(pipe->waitForClient(std::chrono::seconds(2)));
  int status = 0;
  // Reaped only after the pipe has had its two seconds, since the child sits in recv until it is
  // hung up on or its own five-second limit ends.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child exit " << WEXITSTATUS(status);
  std::uint8_t buffer[4];
  // A client turned away leaves no trace: the pipe answers as it did before anyone came.
  EXPECT_EQ(pipe->read(buffer, sizeof buffer), -1);
  EXPECT_FALSE(pipe->clientGone());

  // The pipe still serves this user.
  RawClient client = RawClient::connectTo(target);
  ASSERT_TRUE(client.send("ab"));
  ASSERT_TRUE(pipe->waitForClient(std::chrono::seconds(10)));
  EXPECT_EQ(pipe->read(buffer, sizeof buffer), 2);
}

TEST_F(PipeTest, SocketLeftByACrashedRunIsReplaced) {
  // A bound socket whose owner is gone: the file stays, nobody holds its lock.
  const int stale = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, path("p").c_str());
  ASSERT_EQ(bind(stale, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
  // Closing the descriptor does not remove the socket file, and a plain bind to that name would
  // fail with "address already in use". CreateLocalPipe has to clear the leftover first.
  close(stale);

  std::string error;
  auto pipe = CreateLocalPipe("p", &error);
  ASSERT_TRUE(pipe) << error;
  RawClient client = RawClient::connectTo(path("p"));
  EXPECT_TRUE(pipe->waitForClient(std::chrono::seconds(10)));
}

TEST_F(PipeTest, PipeHeldByALiveOwnerIsNotTaken) {
  std::string error;
  auto held = CreateLocalPipe("p", &error);
  ASSERT_TRUE(held) << error;
  // The failed attempt must not disturb the holder's socket file, or the client below could no
  // longer connect.
  EXPECT_FALSE(CreateLocalPipe("p", &error));
  EXPECT_NE(error.find("in use"), std::string::npos) << error;
  // The owner still has its pipe.
  RawClient client = RawClient::connectTo(path("p"));
  EXPECT_TRUE(held->waitForClient(std::chrono::seconds(10)));
  // Once shut down, the name is free again even while the object lives on.
  held->shutDown();
  EXPECT_TRUE(CreateLocalPipe("p", &error)) << error;
}

TEST_F(PipeTest, ShutDownWakesABlockedReadAndWait) {
  std::string error;
  auto pipe = CreateLocalPipe("p", &error);
  ASSERT_TRUE(pipe) << error;
  // The shutdown may come before or after the other thread starts to wait. Both orders must end in
  // false, long before the hour is over.
  auto waiting = std::async(std::launch::async, [&] { return pipe->waitForClient(std::chrono::hours(1)); });
  pipe->shutDown();
  EXPECT_FALSE(waiting.get());

  auto second = CreateLocalPipe("q", &error);
  ASSERT_TRUE(second) << error;
  RawClient client = RawClient::connectTo(path("q"));
  ASSERT_TRUE(second->waitForClient(std::chrono::seconds(10)));
  // The client is connected but sends nothing, so only the shutdown can end this read.
  auto reading = std::async(std::launch::async, [&] {
    std::uint8_t byte = 0;
    return second->read(&byte, 1);
  });
  second->shutDown();
  EXPECT_EQ(reading.get(), -1);
  EXPECT_FALSE(second->clientGone()) << "shut down by us, not left by the client";
  EXPECT_TRUE(client.closedByPeer());
}

// Every pipe is offered again after 50 ms, then 100, 200 ... up to 5 s
// between tries, and at once again after a try that worked.
TEST(OfferBackoff, DoublesUpToFiveSecondsAndStartsAgainAfterASuccess) {
  OfferBackoff backoff;
  // Doubling 3200 would give 6400, so the eighth delay is cut to 5000, and the ninth shows that it
  // stays there.
  const long expected[] = {50, 100, 200, 400, 800, 1600, 3200, 5000, 5000};
  for (const long ms : expected) EXPECT_EQ(backoff.next().count(), ms);
  backoff.reset();
  EXPECT_EQ(backoff.next().count(), 50);
}

}  // namespace
