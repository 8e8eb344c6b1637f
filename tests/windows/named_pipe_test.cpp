// The engine's named pipes and the protocol's client, over real pipes under
// the names test systems use. The pipe's settings and security are read back
// through the Win32 calls from a client handle of the test's own.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <thread>
#include <vector>

#include "pipe.h"
#include "pipe_client.h"
#include "test_bench.h"
#include "test_bench_protocol.h"
#include "windows_test_support.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr milliseconds kLimit = seconds(10);

std::vector<std::string> realNames() {
  std::vector<std::string> names;
  for (int n = 1; n <= kTestBenchInputCount; ++n) names.push_back(TestBenchInputName(n));
  names.push_back(kTestBenchOutputName);
  return names;
}

std::wstring wide(const std::string &text) { return std::wstring(text.begin(), text.end()); }

// A client handle of the test's own, opened the way any Windows program
// opens a pipe by name.
class RawHandle {
 public:
  explicit RawHandle(const std::string &address)
      : m_handle(CreateFileW(wide(address).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                             nullptr)),
        m_error(GetLastError()) {}
  ~RawHandle() {
    if (valid()) CloseHandle(m_handle);
  }
  RawHandle(const RawHandle &) = delete;
  RawHandle &operator=(const RawHandle &) = delete;
  bool valid() const { return m_handle != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return m_handle; }
  DWORD error() const { return m_error; }

 private:
  HANDLE m_handle;
  DWORD m_error;
};

std::string currentUserSid() {
  HANDLE token = nullptr;
  EXPECT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  unsigned char buffer[256] = {};
  DWORD size = 0;
  EXPECT_TRUE(GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size));
  CloseHandle(token);
  PSID sid = reinterpret_cast<TOKEN_USER *>(buffer)->User.Sid;
  return std::string(static_cast<const char *>(sid), GetLengthSid(sid));
}

std::unique_ptr<LocalPipe> create(const std::string &name) {
  std::string error;
  auto pipe = CreateLocalPipe(name, &error);
  EXPECT_NE(pipe, nullptr) << name << ": " << error;
  return pipe;
}

std::unique_ptr<PipeConnection> connect(const std::string &name, milliseconds limit = kLimit) {
  std::string error;
  auto client = ConnectPipe(LocalPipeAddress(name), limit, &error);
  EXPECT_NE(client, nullptr) << name << ": " << error;
  return client;
}

bool Eventually(const std::function<bool()> &condition) {
  for (int i = 0; i < 1000; ++i) {
    if (condition()) return true;
    Sleep(5);
  }
  return condition();
}

// Reads until size bytes have come, or the pipe fails.
// A read waiting for a connected client's next byte, ended by wake: it
// returns -1 at once, and the pipe does not take it for the client leaving.
void expectReadWokenBy(LocalPipe &pipe, const std::function<void()> &wake) {
  auto read = std::async(std::launch::async, [&] {
    std::uint8_t byte = 0;
    return pipe.read(&byte, 1);
  });
  ASSERT_EQ(read.wait_for(milliseconds(50)), std::future_status::timeout);
  wake();
  ASSERT_EQ(read.wait_for(kLimit), std::future_status::ready) << "the read was not woken";
  EXPECT_EQ(read.get(), -1);
  EXPECT_FALSE(pipe.clientGone()) << "woken, not left by its client";
}

std::string readExactly(LocalPipe &pipe, std::size_t size) {
  std::string got;
  std::uint8_t buffer[512];
  while (got.size() < size) {
    const long n = pipe.read(buffer, std::min(sizeof buffer, size - got.size()));
    if (n < 0) break;
    got.append(reinterpret_cast<const char *>(buffer), static_cast<std::size_t>(n));
  }
  return got;
}

TEST(NamedPipes, EveryTestBenchNameCarriesBytesBothWays) {
  for (const std::string &name : realNames()) {
    SCOPED_TRACE(name);
    EXPECT_EQ(LocalPipeAddress(name), "\\\\.\\pipe\\" + name);
    auto pipe = create(name);
    ASSERT_NE(pipe, nullptr);
    auto client = connect(name);
    ASSERT_NE(client, nullptr);
    ASSERT_TRUE(pipe->waitForClient(kLimit));
    std::string error;
    const std::string query = {'5', static_cast<char>(kLcdQuery), static_cast<char>(kTextQuery)};
    ASSERT_TRUE(client->send(query.data(), query.size(), kLimit, &error)) << error;
    EXPECT_EQ(readExactly(*pipe, query.size()), query);
    std::string answer(kLcdAnswerSize, 'A');
    answer[0] = static_cast<char>(kLcdAnswerLength);
    answer.back() = '\0';
    ASSERT_TRUE(pipe->write(answer.data(), answer.size()));
    std::string got;
    ASSERT_TRUE(client->receive(answer.size(), kLimit, &got, &error)) << error;
    EXPECT_EQ(got, answer);
    client.reset();
    std::uint8_t byte = 0;
    EXPECT_EQ(pipe->read(&byte, 1), -1);
    EXPECT_TRUE(pipe->clientGone());
  }
}

// --pipe-dir C:\foo names files, not pipes: the client says so as the
// simulator does, and opens nothing.
TEST(NamedPipes, ADirectoryOutsideThePipeNamespaceIsRefusedAsTheSimulatorRefusesIt) {
  std::string clientError, serverError;
  EXPECT_EQ(ConnectPipe(PipeAddress("C:\\foo", TestBenchInputName(1)), std::chrono::milliseconds(100), &clientError),
            nullptr);
  EXPECT_FALSE(SetPipeDirectory("C:\\foo", &serverError));
  EXPECT_EQ(clientError, "pipe directory C:\\foo: not in the pipe namespace (\\\\.\\pipe or below)");
  EXPECT_EQ(clientError, serverError);
}

TEST(NamedPipes, SettingsAreByteStreamWithAnInstanceForEachClient) {
  auto pipe = create(TestBenchInputName(1));
  ASSERT_NE(pipe, nullptr);
  RawHandle client(LocalPipeAddress(TestBenchInputName(1)));
  ASSERT_TRUE(client.valid()) << "error " << client.error();
  DWORD flags = 0;
  DWORD outSize = 0;
  DWORD inSize = 0;
  DWORD instances = 0;
  ASSERT_TRUE(GetNamedPipeInfo(client.get(), &flags, &outSize, &inSize, &instances)) << LastError();
  EXPECT_EQ(flags & PIPE_TYPE_MESSAGE, 0U) << "byte stream";
  EXPECT_EQ(flags & PIPE_SERVER_END, 0U) << "the client's end";
  EXPECT_GT(instances, 2U) << "room for one served and others waiting";
  DWORD state = 0;
  ASSERT_TRUE(GetNamedPipeHandleStateW(client.get(), &state, nullptr, nullptr, nullptr, nullptr, 0));
  EXPECT_EQ(state & (PIPE_NOWAIT | PIPE_READMODE_MESSAGE), 0U) << "blocking, byte read mode";

  // The next client is connected at once (to an instance of its own), not
  // told the pipe is busy; retried, since the listener opens that instance
  // just after the first client came.
  bool second = false;
  for (int attempt = 0; attempt < 200 && !second; ++attempt) {
    RawHandle next(LocalPipeAddress(TestBenchInputName(1)));
    second = next.valid();
    if (!second) {
      ASSERT_EQ(next.error(), static_cast<DWORD>(ERROR_PIPE_BUSY));
      WaitNamedPipeW(wide(LocalPipeAddress(TestBenchInputName(1))).c_str(), 1000);
    }
  }
  EXPECT_TRUE(second) << "a second client waits connected, as behind a socket's listener";
}

TEST(NamedPipes, SecurityDescriptorAdmitsTheCurrentUserOnly) {
  auto pipe = create(kTestBenchOutputName);
  ASSERT_NE(pipe, nullptr);
  RawHandle client(LocalPipeAddress(kTestBenchOutputName));
  ASSERT_TRUE(client.valid()) << "error " << client.error();
  unsigned char buffer[1024] = {};
  DWORD needed = 0;
  ASSERT_TRUE(GetKernelObjectSecurity(client.get(), DACL_SECURITY_INFORMATION, buffer, sizeof buffer, &needed))
      << LastError();
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  ACL *acl = nullptr;
  ASSERT_TRUE(GetSecurityDescriptorDacl(buffer, &present, &acl, &defaulted));
  ASSERT_TRUE(present);
  ASSERT_NE(acl, nullptr) << "a null DACL would admit everybody";
  ASSERT_EQ(acl->AceCount, 1U);
  void *ace = nullptr;
  ASSERT_TRUE(GetAce(acl, 0, &ace));
  auto *allowed = static_cast<ACCESS_ALLOWED_ACE *>(ace);
  EXPECT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
  PSID sid = &allowed->SidStart;
  EXPECT_EQ(std::string(static_cast<const char *>(sid), GetLengthSid(sid)), currentUserSid());
}

TEST(NamedPipes, NameHeldByALivePipeIsRefusedAndFreeAgainOnceItIsShutDown) {
  auto first = create(TestBenchInputName(2));
  ASSERT_NE(first, nullptr);
  std::string error;
  EXPECT_EQ(CreateLocalPipe(TestBenchInputName(2), &error), nullptr);
  EXPECT_NE(error.find("in use by another simulator"), std::string::npos) << error;
  first->shutDown();
  EXPECT_NE(create(TestBenchInputName(2)), nullptr) << "the name must be free at once after shutDown";
}

TEST(NamedPipes, ShutDownWakesAReadAndAWaitInProgress) {
  auto pipe = create(TestBenchInputName(3));
  ASSERT_NE(pipe, nullptr);
  auto waiting = std::async(std::launch::async, [&] { return pipe->waitForClient(seconds(60)); });
  ASSERT_EQ(waiting.wait_for(milliseconds(50)), std::future_status::timeout);
  pipe->shutDown();
  ASSERT_EQ(waiting.wait_for(kLimit), std::future_status::ready) << "the wait was not woken";
  EXPECT_FALSE(waiting.get());

  auto reading = create(TestBenchInputName(3));
  ASSERT_NE(reading, nullptr);
  auto client = connect(TestBenchInputName(3));
  ASSERT_TRUE(reading->waitForClient(kLimit));
  ASSERT_NO_FATAL_FAILURE(expectReadWokenBy(*reading, [&] { reading->shutDown(); }));
}

// Clients that come while one is served connect at once and are served in
// the order they came, each with its own bytes; othersWaiting tells while
// one waits.
TEST(NamedPipes, ClientsThatComeWhileOneIsServedWaitConnectedAndAreServedInTurn) {
  const std::string name = TestBenchInputName(4);
  auto pipe = create(name);
  ASSERT_NE(pipe, nullptr);
  std::vector<std::unique_ptr<PipeConnection>> clients;
  const std::string letters = "ABCD";
  std::string error;
  for (const char letter : letters) {
    // Each one connects within its limit without the pipe being offered
    // again, and sends at once: its bytes wait in its own instance.
    clients.push_back(connect(name, seconds(5)));
    ASSERT_NE(clients.back(), nullptr);
    const std::string bytes = {letter, letter};
    ASSERT_TRUE(clients.back()->send(bytes.data(), bytes.size(), kLimit, &error)) << error;
  }
  for (std::size_t i = 0; i < letters.size(); ++i) {
    SCOPED_TRACE("client " + std::to_string(i));
    ASSERT_TRUE(pipe->waitForClient(kLimit));
    EXPECT_EQ(pipe->othersWaiting(), i + 1 < letters.size());
    EXPECT_EQ(readExactly(*pipe, 2), std::string(2, letters[i])) << "served out of turn";
    const std::string answer = {static_cast<char>('a' + i)};
    ASSERT_TRUE(pipe->write(answer.data(), 1));
    std::string got;
    ASSERT_TRUE(clients[i]->receive(1, kLimit, &got, &error)) << error;
    EXPECT_EQ(got, answer) << "the answer went to another client";
    clients[i].reset();
    std::uint8_t byte = 0;
    EXPECT_EQ(pipe->read(&byte, 1), -1);
    ASSERT_TRUE(pipe->clientGone());
    pipe->nextClient();
  }
  EXPECT_FALSE(pipe->waitForClient(milliseconds(20))) << "nobody is left";
}

// More clients at once than the queue holds: those past it are told the
// pipe is busy, wait for it within their limits, and every one is served
// exactly once.
TEST(NamedPipes, ClientsBeyondTheQueueWaitForARoomAndAreAllServed) {
  const std::string name = TestBenchInputName(1);
  auto pipe = create(name);
  ASSERT_NE(pipe, nullptr);
  constexpr int kClients = 80;
  std::vector<std::string> failures(kClients);
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&failures, &name, c] {
      std::string error;
      auto client = ConnectPipe(LocalPipeAddress(name), seconds(60), &error);
      const char mine = static_cast<char>(c);
      std::string got;
      if (!client || !client->send(&mine, 1, seconds(60), &error) || !client->receive(1, seconds(60), &got, &error)) {
        failures[static_cast<std::size_t>(c)] = error;
      } else if (got != std::string(1, mine)) {
        failures[static_cast<std::size_t>(c)] = "another client's answer";
      }
    });
  }
  // Served only once they have all tried to come, so that some of them meet
  // a full queue.
  Sleep(500);
  std::vector<int> served(kClients, 0);
  for (int turn = 0; turn < kClients; ++turn) {
    ASSERT_TRUE(pipe->waitForClient(seconds(60))) << "turn " << turn;
    std::uint8_t byte = 0;
    ASSERT_EQ(pipe->read(&byte, 1), 1) << "turn " << turn;
    ASSERT_LT(byte, kClients);
    ++served[byte];
    ASSERT_TRUE(pipe->write(&byte, 1));
    while (pipe->read(&byte, 1) >= 0) {
    }
    ASSERT_TRUE(pipe->clientGone());
    pipe->nextClient();
  }
  for (std::thread &client : clients) client.join();
  for (int c = 0; c < kClients; ++c) {
    EXPECT_EQ(failures[static_cast<std::size_t>(c)], "") << "client " << c;
    EXPECT_EQ(served[static_cast<std::size_t>(c)], 1) << "client " << c;
  }
}

// A client let go reads what it was sent, then finds its connection ended;
// the pipe sees it gone and serves the one waiting.
TEST(NamedPipes, ClientLetGoReadsItsAnswersThenTheWaitingOneIsServed) {
  const std::string name = TestBenchInputName(5);
  auto pipe = create(name);
  ASSERT_NE(pipe, nullptr);
  auto silent = connect(name);
  ASSERT_NE(silent, nullptr);
  ASSERT_TRUE(pipe->waitForClient(kLimit));
  EXPECT_FALSE(pipe->waitForBytes(milliseconds(30))) << "nothing was sent";
  auto waiting = connect(name);
  ASSERT_NE(waiting, nullptr);
  std::string error;
  ASSERT_TRUE(waiting->send("W", 1, kLimit, &error)) << error;
  ASSERT_TRUE(Eventually([&] { return pipe->othersWaiting(); }));
  ASSERT_TRUE(pipe->write("ok", 2));
  // Let go from another thread while the serving one waits for bytes.
  auto wait = std::async(std::launch::async, [&] { return pipe->waitForBytes(seconds(60)); });
  ASSERT_EQ(wait.wait_for(milliseconds(30)), std::future_status::timeout);
  pipe->letClientGo();
  ASSERT_EQ(wait.wait_for(kLimit), std::future_status::ready) << "the wait was not woken";
  EXPECT_TRUE(wait.get());
  std::uint8_t byte = 0;
  EXPECT_EQ(pipe->read(&byte, 1), -1);
  EXPECT_TRUE(pipe->clientGone());
  std::string got;
  EXPECT_TRUE(silent->receive(2, kLimit, &got, &error)) << error;
  EXPECT_EQ(got, "ok");
  EXPECT_FALSE(silent->receive(1, kLimit, &got, &error));
  EXPECT_FALSE(silent->timedOut()) << error;
  pipe->nextClient();
  ASSERT_TRUE(pipe->waitForClient(milliseconds(0))) << "the waiting client is taken at once";
  EXPECT_TRUE(pipe->waitForBytes(kLimit));
  EXPECT_EQ(readExactly(*pipe, 1), "W");
}

// A stop wakes a read in progress and takes no more input, but the client
// stays connected: it can still be answered, and its connection ends only
// when the pipe is shut down. No waiting client is taken.
TEST(NamedPipes, StopReadingWakesTheReadAndKeepsTheClientConnectedUntilShutDown) {
  const std::string name = TestBenchInputName(2);
  auto pipe = create(name);
  ASSERT_NE(pipe, nullptr);
  auto client = connect(name);
  ASSERT_NE(client, nullptr);
  ASSERT_TRUE(pipe->waitForClient(kLimit));
  auto queued = connect(name);
  ASSERT_NE(queued, nullptr);
  ASSERT_NO_FATAL_FAILURE(expectReadWokenBy(*pipe, [&] { pipe->stopReading(); }));
  std::string error;
  ASSERT_TRUE(client->send("5", 1, kLimit, &error)) << error;
  std::uint8_t byte = 0;
  EXPECT_EQ(pipe->read(&byte, 1), -1) << "input after the stop";
  EXPECT_TRUE(pipe->waitForBytes(seconds(60))) << "a wait after the stop returns at once";
  ASSERT_TRUE(pipe->write("saved", 5)) << "answers are still written";
  std::string got;
  ASSERT_TRUE(client->receive(5, kLimit, &got, &error)) << error;
  EXPECT_EQ(got, "saved");
  EXPECT_FALSE(client->receive(1, milliseconds(100), &got, &error));
  EXPECT_TRUE(client->timedOut()) << "the connection must stay until the shutdown: " << error;
  EXPECT_FALSE(pipe->waitForClient(milliseconds(0))) << "no further client is taken";
  pipe->shutDown();
  EXPECT_FALSE(client->receive(1, kLimit, &got, &error));
  EXPECT_FALSE(client->timedOut()) << error;
  EXPECT_FALSE(queued->receive(1, kLimit, &got, &error));
  EXPECT_FALSE(queued->timedOut()) << "a waiting client's connection ends with the pipe: " << error;
}

TEST(NamedPipes, ClientWaitsEndAtTheirLimitWithAReason) {
  std::string error;
  EXPECT_EQ(ConnectPipe(LocalPipeAddress("Test-Bench-nobody"), milliseconds(30), &error), nullptr);
  EXPECT_NE(error.find("no simulator took it within 0.03 s"), std::string::npos) << error;

  auto pipe = create(TestBenchInputName(5));
  ASSERT_NE(pipe, nullptr);
  auto client = connect(TestBenchInputName(5));
  ASSERT_NE(client, nullptr);
  std::string got;
  EXPECT_FALSE(client->receive(2, milliseconds(30), &got, &error));
  EXPECT_TRUE(client->timedOut());
  EXPECT_NE(error.find("no answer from " + LocalPipeAddress(TestBenchInputName(5)) +
                       " within 0.03 s: the simulator does not answer (got 0 of 2 bytes)"),
            std::string::npos)
      << error;
  // The cancelled read took nothing away: the answer still arrives whole.
  ASSERT_TRUE(pipe->waitForClient(kLimit));
  ASSERT_TRUE(pipe->write("\0\0", 2));
  EXPECT_TRUE(client->receive(2, kLimit, &got, &error)) << error;
  EXPECT_EQ(got, std::string(2, '\0'));
  pipe->shutDown();
  EXPECT_FALSE(client->receive(1, kLimit, &got, &error));
  EXPECT_FALSE(client->timedOut());
  EXPECT_NE(error.find("closed the connection"), std::string::npos) << error;
}

// A client whose bytes the simulator has not read is told that it waits
// behind another client; one whose bytes were read and not answered, that
// the simulator does not answer.
TEST(NamedPipes, ClientTellsAQueuedConnectionFromASimulatorThatDoesNotAnswer) {
  const std::string name = TestBenchInputName(3);
  auto pipe = create(name);
  ASSERT_NE(pipe, nullptr);
  auto served = connect(name);
  ASSERT_NE(served, nullptr);
  ASSERT_TRUE(pipe->waitForClient(kLimit));
  auto queued = connect(name);
  ASSERT_NE(queued, nullptr);
  std::string error;
  ASSERT_TRUE(served->send("T", 1, kLimit, &error)) << error;
  ASSERT_TRUE(queued->send("T", 1, kLimit, &error)) << error;
  EXPECT_EQ(readExactly(*pipe, 1), "T");
  std::string got;
  EXPECT_FALSE(served->receive(2, milliseconds(200), &got, &error));
  EXPECT_TRUE(served->timedOut());
  EXPECT_EQ(error, "no answer from " + LocalPipeAddress(name) +
                       " within 0.2 s: the simulator does not answer (got 0 of 2 bytes)");
  EXPECT_FALSE(queued->receive(2, milliseconds(200), &got, &error));
  EXPECT_TRUE(queued->timedOut());
  EXPECT_EQ(error, "connected to " + LocalPipeAddress(name) +
                       ", but the pipe is still serving another client: nothing this client sent was read within "
                       "0.2 s (got 0 of 2 bytes)");
  // The look did not take the queued client's byte away, nor end anything.
  served.reset();
  std::uint8_t byte = 0;
  EXPECT_EQ(pipe->read(&byte, 1), -1);
  pipe->nextClient();
  ASSERT_TRUE(pipe->waitForClient(kLimit));
  EXPECT_EQ(readExactly(*pipe, 1), "T");
  ASSERT_TRUE(pipe->write("\0\0", 2));
  EXPECT_TRUE(queued->receive(2, kLimit, &got, &error)) << error;
}

TEST(NamedPipes, DirectoryIsAPrefixInThePipeNamespaceAndNothingElse) {
  std::string error;
  const std::string dir = "\\\\.\\pipe\\tallix-test-" + std::to_string(GetCurrentProcessId());
  ASSERT_TRUE(SetPipeDirectory(dir + "\\", &error)) << error;
  EXPECT_EQ(LocalPipeAddress("scgen"), dir + "\\scgen");
  {
    auto pipe = create("scgen");
    ASSERT_NE(pipe, nullptr);
    RawHandle client(dir + "\\scgen");
    EXPECT_TRUE(client.valid()) << "error " << client.error();
  }
  for (const char *bad : {"C:\\temp", "\\\\.\\pipes", "\\\\server\\pipe\\x"}) {
    EXPECT_FALSE(SetPipeDirectory(bad, &error)) << bad;
    EXPECT_NE(error.find("pipe namespace"), std::string::npos) << error;
  }
  EXPECT_EQ(PipeAddress(dir + "\\", "Test-Bench"), dir + "\\Test-Bench") << "the client's side of the same rule";
  ASSERT_TRUE(SetPipeDirectory("\\\\.\\pipe", &error)) << error;
  EXPECT_EQ(LocalPipeAddress("scgen"), "\\\\.\\pipe\\scgen");
}

}  // namespace
