// The client end of a pipe against bare Unix-domain sockets that the test
// makes itself: connecting while the pipe is missing or busy, and time
// limits that hold, never turning into "no limit".
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <future>
#include <thread>

#include "pipe_client.h"

namespace {

using std::chrono::milliseconds;

// Each test gets a fresh directory, deleted with its contents when the object goes. Several tests
// name their socket "p", and the separate directories keep these apart.
class Dir {
 public:
  Dir() {
    char pattern[] = "/tmp/tallix-client-test-XXXXXX";
    // mkdtemp writes the chosen name over the six X's, so pattern has to be a writable array and
    // not a pointer to a literal.
    m_path = mkdtemp(pattern);
  }
  ~Dir() {
    // The overload with an error_code does not throw on a failed removal; an exception leaving a
    // destructor would end the program.
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
  }
  std::string socket(const char *name) const { return m_path + "/" + name; }

 private:
  std::string m_path;
};

// A listening socket that accepts only when told to.
class Listener {
 public:
  // A client's connect succeeds as soon as the connection is in the listen queue, so a test can
  // hold a connected client, and even let it send, before accept() is called.
  Listener(const std::string &path, int backlog) {
    m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    // bind makes the path appear, but until listen a connect to it is refused, so a client that
    // polls meanwhile can meet either state.
    EXPECT_EQ(::bind(m_fd, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0) << std::strerror(errno);
    EXPECT_EQ(::listen(m_fd, backlog), 0);
  }
  ~Listener() {
    for (const int fd : m_accepted) ::close(fd);
    ::close(m_fd);
  }
  // The descriptor stays owned by the Listener, which closes it at its end; a test reads and
  // writes it but leaves the closing alone.
  int accept() {
    const int fd = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
    m_accepted.push_back(fd);
    return fd;
  }

 private:
  int m_fd = -1;
  std::vector<int> m_accepted;
};

// Waits for f in a thread, at most limit; false when it did not finish.
template <typename F>
bool finishesWithin(F f, std::chrono::seconds limit = std::chrono::seconds(10)) {
  // std::launch::async forces a thread of its own. A deferred call would not start by itself, and
  // wait_for would return at once without being ready.
  auto done = std::async(std::launch::async, f);
  return done.wait_for(limit) == std::future_status::ready;
}

TEST(PipeClientConnect, MissingPipeFailsAfterTheLimitEvenWhenItIsZero) {
  Dir dir;
  // Zero is the edge case: to socket options such as SO_RCVTIMEO it means waiting without limit,
  // so a limit of 0 ms handed on unchanged could hang.
  for (const long ms : {0L, 1L, 30L}) {
    std::string error;
    std::unique_ptr<PipeConnection> connection;
    ASSERT_TRUE(finishesWithin([&] { connection = ConnectPipe(dir.socket("none"), milliseconds(ms), &error); }))
        << "a limit of " << ms << " ms must not wait for ever";
    EXPECT_FALSE(connection);
    EXPECT_NE(error.find(dir.socket("none")), std::string::npos) << error;
    EXPECT_NE(error.find("no simulator took it within"), std::string::npos) << error;
  }
}

TEST(PipeClientConnect, WaitsForAPipeOfferedLater) {
  Dir dir;
  std::unique_ptr<Listener> listener;
  std::thread offer([&] {
    // The delay lets ConnectPipe begin while nothing is at the path; the 10 s limit leaves ample
    // room for the later tries.
    std::this_thread::sleep_for(milliseconds(50));
    listener = std::make_unique<Listener>(dir.socket("late"), 4);
  });
  std::string error;
  auto connection = ConnectPipe(dir.socket("late"), std::chrono::seconds(10), &error);
  // Joined before the check because the thread writes listener and uses dir by reference, and
  // destroying a std::thread that is still joinable ends the program.
  offer.join();
  EXPECT_TRUE(connection) << error;
}

TEST(PipeClientConnect, BusyPipeIsWaitedForWithinTheLimit) {
  Dir dir;
  Listener listener(dir.socket("busy"), 0);
  // Fill the listener's queue: it takes no more once these are waiting.
  std::vector<std::unique_ptr<PipeConnection>> queued;
  std::string error;
  // Successful connections are kept open in queued, and the first one that fails ends the loop,
  // leaving its reason in error for the check below.
  for (;;) {
    auto connection = ConnectPipe(dir.socket("busy"), milliseconds(20), &error);
    if (!connection) break;
    queued.push_back(std::move(connection));
    // Keeps the loop finite: if connecting never failed, the 64th success would stop the test.
    ASSERT_LT(queued.size(), 64U) << "the queue never filled";
  }
  // The message gives the limit in seconds, so 20 ms reads as 0.02 s.
  EXPECT_NE(error.find("no simulator took it within 0.02 s"), std::string::npos) << error;

  // A patient client gets in once the server takes one from the queue.
  std::promise<bool> connected;
  std::thread patient([&] {
    std::string reason;
    connected.set_value(ConnectPipe(dir.socket("busy"), std::chrono::seconds(10), &reason) != nullptr);
  });
  // Gives the patient client time to meet the full queue before accept() frees a place in it.
  std::this_thread::sleep_for(milliseconds(30));
  listener.accept();
  auto result = connected.get_future();
  ASSERT_EQ(result.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_TRUE(result.get());
  patient.join();
}

// A time-out says whether the other end read what this client sent: still
// queued behind another client, or read and left unanswered.
TEST(PipeClientTransfer, ATimeOutTellsAQueuedClientFromAnUnansweredOne) {
  Dir dir;
  Listener listener(dir.socket("p"), 4);
  std::string error;
  auto queued = ConnectPipe(dir.socket("p"), std::chrono::seconds(10), &error);
  ASSERT_TRUE(queued) << error;
  std::string out;
  // The send succeeds although nobody has accepted: the kernel holds the byte for the waiting
  // connection.
  ASSERT_TRUE(queued->send("T", 1, milliseconds(1000), &error)) << error;
  EXPECT_FALSE(queued->receive(2, milliseconds(50), &out, &error));
  EXPECT_TRUE(queued->timedOut());
  EXPECT_NE(error.find("connected to " + dir.socket("p") + ", but the pipe is still serving another client"),
            std::string::npos)
      << error;
  const int server = listener.accept();
  char byte = 0;
  // Taking the "T" is what changes the verdict: the same receive with the same 50 ms limit now
  // blames a silent simulator instead of another client.
  ASSERT_EQ(::read(server, &byte, 1), 1);
  EXPECT_FALSE(queued->receive(2, milliseconds(50), &out, &error));
  EXPECT_NE(error.find("no answer from " + dir.socket("p") + " within 0.05 s: the simulator does not answer"),
            std::string::npos)
      << error;
}

TEST(PipeClientTransfer, ReceiveKeepsItsLimitAndTellsATimeOutFromAClose) {
  Dir dir;
  Listener listener(dir.socket("p"), 4);
  std::string error;
  auto connection = ConnectPipe(dir.socket("p"), std::chrono::seconds(10), &error);
  ASSERT_TRUE(connection) << error;
  const int server = listener.accept();
  // Two of the five bytes asked for: the first receive takes "ab" and times out, the second finds
  // nothing and times out too.
  ASSERT_EQ(::write(server, "ab", 2), 2);

  std::string out;
  for (const long ms : {0L, 40L}) {
    ASSERT_TRUE(finishesWithin([&] { EXPECT_FALSE(connection->receive(5, milliseconds(ms), &out, &error)); }));
    EXPECT_TRUE(connection->timedOut());
    EXPECT_NE(error.find("no answer from " + dir.socket("p")), std::string::npos) << error;
  }
  ASSERT_EQ(::write(server, "cde", 3), 3);
  // out must hold "cde" alone, so a receive starts its result afresh and does not append to what a
  // failed call got.
  EXPECT_TRUE(connection->receive(3, milliseconds(1000), &out, &error)) << error;
  EXPECT_EQ(out, "cde") << "the bytes of the first, failed call were taken by it";

  ASSERT_EQ(::write(server, "f", 1), 1);
  ::shutdown(server, SHUT_RDWR);
  // The "f" sent before the shutdown is still delivered, then the end of the stream ends the call,
  // well before its 10 s limit.
  EXPECT_FALSE(connection->receive(4, std::chrono::seconds(10), &out, &error));
  EXPECT_EQ(out, "f");
  // The flag was true after the earlier time-outs, so it has to describe the latest call only.
  EXPECT_FALSE(connection->timedOut());
  EXPECT_NE(error.find("closed the connection (got 1 of 4 bytes)"), std::string::npos) << error;
}

TEST(PipeClientTransfer, SendToAServerThatDoesNotReadKeepsItsLimit) {
  Dir dir;
  Listener listener(dir.socket("p"), 4);
  std::string error;
  auto connection = ConnectPipe(dir.socket("p"), std::chrono::seconds(10), &error);
  ASSERT_TRUE(connection) << error;
  listener.accept();
  // 64 << 20 is 67,108,864 bytes, meant to be far more than the socket buffers hold, so the send
  // cannot complete while the server reads nothing.
  const std::string lots(64 << 20, 'x');
  ASSERT_TRUE(finishesWithin([&] { EXPECT_FALSE(connection->send(lots.data(), lots.size(), milliseconds(0), &error)); }));
  EXPECT_TRUE(connection->timedOut());
  // A limit of 0 is reported as 0.001 s: it is raised to 1 ms and not taken as "no limit".
  EXPECT_NE(error.find("not taken within 0.001 s"), std::string::npos) << error;
}

// The checks go down the order of precedence: a directory given by the caller, TALLIX_PIPE_DIR,
// XDG_RUNTIME_DIR with "/tallix" added, then a directory in /tmp. Each variable is unset before
// the next default is checked, as the environment belongs to the whole process.
TEST(PipeClientAddress, DirectoryAndName) {
  EXPECT_EQ(PipeAddress("/run/x", "scgen"), "/run/x/scgen");
  ::setenv("TALLIX_PIPE_DIR", "/tmp/somewhere", 1);
  EXPECT_EQ(DefaultPipeDirectory(), "/tmp/somewhere");
  EXPECT_EQ(PipeAddress("", "Test-Bench"), "/tmp/somewhere/Test-Bench");
  ::unsetenv("TALLIX_PIPE_DIR");
  ::setenv("XDG_RUNTIME_DIR", "/run/user/7", 1);
  EXPECT_EQ(DefaultPipeDirectory(), "/run/user/7/tallix");
  ::unsetenv("XDG_RUNTIME_DIR");
  EXPECT_EQ(DefaultPipeDirectory(), "/tmp/tallix-" + std::to_string(geteuid()));
}

}  // namespace
