// The server over TCP: one debugger after another, what happens to the core
// between them, and the listener reachable from this machine only.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "fake_target.h"
#include "gdb_server.h"
#include "gdb_test_support.h"

namespace {

// In milliseconds, and for each wait on the socket rather than for a whole reply.
constexpr int kReplyWaitMs = 10000;

// A bare debugger connection: it sends framed packets and returns the raw bytes that come back,
// acknowledgements included. Destroying it closes the socket, which the server sees as a hang-up.
class Client {
 public:
  Client(in_addr_t address, std::uint16_t port) : m_fd(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(port);
    peer.sin_addr.s_addr = address;
    // The result is kept and not asserted, because one test expects the connection to fail.
    m_connected = ::connect(m_fd, reinterpret_cast<const sockaddr *>(&peer), sizeof peer) == 0;
  }
  ~Client() { ::close(m_fd); }
  bool connected() const { return m_connected; }
  // MSG_NOSIGNAL makes a send to a closed connection fail with an error; without it SIGPIPE could
  // end the whole test program.
  void send(const std::string &bytes) { ASSERT_EQ(::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size())); }
  // Reads until the text received ends with a whole packet.
  std::string reply() {
    std::string text;
    for (;;) {
      const std::size_t hash = text.rfind('#');
      // A packet ends with '#' and two digits. In "+$OK#9a" the '#' is at index 4 and the size is
      // 7, so the text is whole. An acknowledgement alone has no '#' and the loop reads on.
      if (hash != std::string::npos && hash + 3 == text.size()) return text;
      pollfd entry{m_fd, POLLIN, 0};
      // The marker goes behind what did arrive, so a failed comparison shows both.
      if (::poll(&entry, 1, kReplyWaitMs) <= 0) return text + "<no reply in time>";
      char buffer[512];
      const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
      if (n <= 0) return text + "<closed>";
      text.append(buffer, static_cast<std::size_t>(n));
    }
  }
  std::string ask(const std::string &payload) {
    send(Frame(payload));
    return reply();
  }

 private:
  int m_fd;
  bool m_connected = false;
};

// Runs the server on a second thread over a target that the test owns. The target and the log have
// no lock: a test sets the target up before startServer() and joins the thread before it reads
// either of them again.
class ServerFixture : public ::testing::Test {
 protected:
  // The test sets the target up first: from here on only the server's
  // thread touches it, until the thread has ended.
  void startServer(bool runAfterDetach = true) {
    std::string error;
    m_listener = gdb::TcpListener::open(0, &error);
    ASSERT_TRUE(m_listener) << error;
    m_server = std::make_unique<gdb::GdbServer>(m_target, m_target, *m_listener,
                                                [this](const std::string &line) { m_log.push_back(line); });
    // Set before the thread starts, so the serve loop sees it from its first debugger on.
    m_server->setRunAfterDetach(runAfterDetach);
    m_thread = std::thread([this] { m_server->serve([this] { return m_quit.load(); }); });
  }
  void TearDown() override {
    m_quit = true;
    // Some tests have joined the thread already, and a failed startServer() never started it, so
    // the join depends on joinable().
    if (m_thread.joinable()) m_thread.join();
  }
  std::unique_ptr<Client> connect() { return std::make_unique<Client>(htonl(INADDR_LOOPBACK), m_listener->port()); }

  FakeTarget m_target;
  std::vector<std::string> m_log;
  std::unique_ptr<gdb::TcpListener> m_listener;
  std::unique_ptr<gdb::GdbServer> m_server;
  std::atomic<bool> m_quit{false};
  std::thread m_thread;
};

TEST_F(ServerFixture, TheCoreRunsFreeAfterADetachUntilTheNextDebuggerStopsIt) {
  ASSERT_NO_FATAL_FAILURE(startServer());
  {
    // The scope closes the first connection before the second is made, as only one debugger is
    // served at a time.
    auto first = connect();
    ASSERT_TRUE(first->connected());
    EXPECT_EQ(first->ask("Z0,100800,4"), Answer("OK"));
    EXPECT_EQ(first->ask("D"), Answer("OK"));
  }
  auto second = connect();
  ASSERT_TRUE(second->connected());
  // The free run ended when this debugger came; the breakpoint of the
  // first one was taken out before it.
  EXPECT_EQ(second->ask("?"), Answer("T05thread:1;"));
  // The pc starts at 0x00100000, which reads as 00001000 in memory order. Any other value shows
  // that the core has moved.
  const std::string pc = second->ask("pf");
  EXPECT_NE(pc, Answer("00001000")) << "the core did not run between the debuggers";
  second->send(Frame("k"));
  // A kill is acknowledged but gets no reply packet, so the read ends when the server closes the
  // connection.
  EXPECT_EQ(second->reply(), "+<closed>");
  second.reset();
  m_quit = true;
  m_thread.join();
  // The order matters: the breakpoint has to go before the run, or the free-running core could
  // stop at it with no debugger there.
  const std::vector<std::string> expected = {"break+ 100800", "break- 100800", "run", "reset power"};
  EXPECT_EQ(m_target.calls, expected);
}

// tallix-board without --realtime: nothing drives the board's time once the
// debugger has gone, so a detach leaves the core where it stopped.
TEST_F(ServerFixture, TheCoreWaitsAfterADetachWhenToldNotToRun) {
  m_target.registers[15] = 0x00100400;
  ASSERT_NO_FATAL_FAILURE(startServer(false));
  {
    auto first = connect();
    EXPECT_EQ(first->ask("Z0,100800,4"), Answer("OK"));
    EXPECT_EQ(first->ask("D"), Answer("OK"));
  }
  auto second = connect();
  // 0x00100400 with its lowest byte first is 00041000, the value set before the server started.
  EXPECT_EQ(second->ask("pf"), Answer("00041000")) << "the core ran after the detach";
  second.reset();
  m_quit = true;
  m_thread.join();
  const std::vector<std::string> expected = {"break+ 100800", "break- 100800"};
  EXPECT_EQ(m_target.calls, expected);
  EXPECT_NE(std::find(m_log.begin(), m_log.end(),
                      "debugger detached; the board waits, its time standing still, for the next one"),
            m_log.end());
}

// A second debugger gets the error reply to its first packet at once and
// is closed; the first one goes on undisturbed.
TEST_F(ServerFixture, ASecondDebuggerIsRefusedAtOnceWithAnErrorGdbShows) {
  ASSERT_NO_FATAL_FAILURE(startServer());
  auto first = connect();
  EXPECT_EQ(first->ask("?"), Answer("T05thread:1;"));
  auto second = connect();
  ASSERT_TRUE(second->connected());
  const auto asked = std::chrono::steady_clock::now();
  // The refusal is the reply to the first packet, in the form "E." and a text, so that gdb has
  // something to print.
  EXPECT_EQ(second->ask("qSupported:multiprocess+;swbreak+"),
            Answer("E.another debugger is attached to this board; one at a time: detach or quit that one first"));
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(2)) << "gdb gives up after 2 s";
  // Nothing follows the refusal but the end of the connection.
  EXPECT_EQ(second->reply(), "<closed>");
  EXPECT_EQ(first->ask("?"), Answer("T05thread:1;"));
  first.reset();
  m_quit = true;
  m_thread.join();
  EXPECT_NE(std::find(m_log.begin(), m_log.end(), "a second debugger was refused: one at a time"), m_log.end());
}

TEST_F(ServerFixture, AKillPowersTheBoardUpAndAHangUpLeavesItStopped) {
  m_target.registers[15] = 0x00100400;
  ASSERT_NO_FATAL_FAILURE(startServer());
  {
    auto first = connect();
    first->send(Frame("k"));
    EXPECT_EQ(first->reply(), "+<closed>");
  }
  {
    auto second = connect();
    // The kill has reset the core, so the pc is 0x00100000 again and no longer the 0x00100400 set
    // above.
    EXPECT_EQ(second->ask("pf"), Answer("00001000"));
    // The space makes the register number malformed, so this write is refused; the next one sets
    // the pc to 0x00100200.
    EXPECT_EQ(second->ask("P f=00021000"), Answer("E01"));
    EXPECT_EQ(second->ask("Pf=00021000"), Answer("OK"));
  }
  auto third = connect();
  // The second client only closed its socket. The pc it wrote is still there, so a hang-up neither
  // resets the core nor lets it run.
  EXPECT_EQ(third->ask("pf"), Answer("00021000")) << "the core should not have run after the hang-up";
}

TEST_F(ServerFixture, TheListenerTakesNoConnectionFromAnotherAddressOfThisMachine) {
  ASSERT_NO_FATAL_FAILURE(startServer());
  ifaddrs *list = nullptr;
  ASSERT_EQ(::getifaddrs(&list), 0);
  int tried = 0;
  for (ifaddrs *entry = list; entry != nullptr; entry = entry->ifa_next) {
    // Interfaces may have no address at all, and the listener is tried over IPv4 only.
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
    const in_addr_t address = reinterpret_cast<const sockaddr_in *>(entry->ifa_addr)->sin_addr.s_addr;
    // The top byte in host order is 127 for the whole loopback network, which is left out here.
    if ((ntohl(address) >> 24) == 127) continue;
    Client client(address, m_listener->port());
    EXPECT_FALSE(client.connected()) << entry->ifa_name;
    ++tried;
  }
  ::freeifaddrs(list);
  // A loopback connection that works shows that the refusals above came from a live server.
  auto local = connect();
  EXPECT_TRUE(local->connected());
  EXPECT_EQ(local->ask("?"), Answer("T05thread:1;"));
  if (tried == 0) std::cout << "note: this machine has no address but loopback; only loopback was tried\n";
}

TEST(TcpListener, APortInUseIsAClearError) {
  std::string error;
  auto first = gdb::TcpListener::open(0, &error);
  ASSERT_TRUE(first);
  // The first listener is still open, so its port, read back after asking for 0, is sure to be
  // taken.
  auto second = gdb::TcpListener::open(first->port(), &error);
  EXPECT_FALSE(second);
  EXPECT_EQ(error, "127.0.0.1:" + std::to_string(first->port()) + ": Address already in use");
}

}  // namespace
