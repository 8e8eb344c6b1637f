// gdb itself against the server over TCP, with the fake target: the layout
// of registers, memory, breakpoints, stops and monitor output as gdb's ARM
// support reads them.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "fake_target.h"
#include "gdb_process.h"
#include "gdb_server.h"

namespace {

// Serves one target on a thread of its own, on a port that the system picks because 0 is asked
// for. The target is held by reference, so it must outlive this object, and a test should look at
// it only once this object is gone.
class ServerThread {
 public:
  explicit ServerThread(FakeTarget &target) {
    std::string error;
    m_listener = gdb::TcpListener::open(0, &error);
    EXPECT_TRUE(m_listener) << error;
    if (!m_listener) return;
    m_server = std::make_unique<gdb::GdbServer>(target, target, *m_listener, [](const std::string &) {});
    m_thread = std::thread([this] { m_server->serve([this] { return m_quit.load(); }); });
  }
  ~ServerThread() {
    // The serve loop asks for this flag through its callback. The join has to come before the
    // members go, since destroying a std::thread that is still joinable ends the program.
    m_quit = true;
    if (m_thread.joinable()) m_thread.join();
  }
  std::string address() const { return "127.0.0.1:" + std::to_string(m_listener ? m_listener->port() : 0); }

 private:
  std::unique_ptr<gdb::TcpListener> m_listener;
  std::unique_ptr<gdb::GdbServer> m_server;
  std::atomic<bool> m_quit{false};
  std::thread m_thread;
};

bool contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

TEST(GdbClient, ReadsRegistersMemoryAndStopsAsTheArmCore) {
  ASSERT_TRUE(GdbAvailable()) << "gdb-multiarch is not installed (tools/setup/install-deps.sh installs it)";
  FakeTarget target;
  // Each register gets its own value, so two registers swapped in the layout would show.
  for (unsigned r = 0; r < 13; ++r) target.registers[r] = 0x1000U + r;
  target.registers[13] = 0x00200FF0;
  target.registers[14] = 0x00100101;
  const std::uint8_t word[] = {0x78, 0x56, 0x34, 0x12};
  // Offset 0x20 of the RAM is address 0x200020. The bytes 78 56 34 12 read as the little-endian
  // word 0x12345678, which is 305419896 in the watchpoint's output.
  std::copy(std::begin(word), std::end(word), target.ram.begin() + 0x20);
  target.timeNs = 2'500'000'000ULL;
  target.stopsAt[0x00100020] = {gdb::StopCause::Watchpoint, gdb::WatchKind::Read, 0x00200020, {}, {}};
  target.stopsAt[0x00100040] = {gdb::StopCause::Fault, {}, 0, gdb::Fault::UndefinedInstruction,
                                "undefined instruction 0xe7f000f0 at 0x00100040"};
  {
    // The inner scope joins the server's thread before the checks at the end read the target.
    ServerThread server(target);
    const GdbRun run = RunGdb({}, {"target remote " + server.address(), "info registers", "p/x $cpsr",
                                   "x/xw 0x200020", "set var *(int *)0x200024 = 0x11223344", "break *0x100010",
                                   "continue", "p/x $pc", "stepi", "p/x $pc", "monitor time", "monitor key 42",
                                   "rwatch *(int *)0x200020", "continue", "p/x $pc", "delete", "continue",
                                   "p/x $pc", "detach"},
                              std::chrono::seconds(60));
    ASSERT_TRUE(run.finished) << run.output;
    const std::string &out = run.output;
    for (unsigned r = 0; r < 13; ++r) {
      char line[64];
      // The name is padded to 14 columns and a space follows, which gives the 15-column name field
      // of gdb's register listing.
      std::snprintf(line, sizeof line, "r%-13u 0x%x", r, 0x1000U + r);
      EXPECT_TRUE(contains(out, line)) << line << "\n" << out;
    }
    for (const char *line : {"sp             0x200ff0", "lr             0x100101", "pc             0x100000",
                             "cpsr           0xd3", "$1 = 0xd3", "0x200020:\t0x12345678", "Breakpoint 1, ",
                             "$2 = 0x100010", "$3 = 0x100014", "Virtual time: 2.5",
                             "Key 42 is pressed and released as the core runs on.",
                             "Hardware read watchpoint 2: *(int *)0x200020", "Value = 305419896",
                             // gdb steps over the reading instruction itself.
                             "$4 = 0x100024", "undefined instruction 0xe7f000f0 at 0x00100040",
                             "Program received signal SIGILL, Illegal instruction.", "$5 = 0x100040",
                             "detached"}) {
      EXPECT_TRUE(contains(out, line)) << line << "\n" << out;
    }
  }
  // The word 0x11223344 written by "set var" lies in memory with its lowest byte first.
  const std::uint8_t written[] = {0x44, 0x33, 0x22, 0x11};
  EXPECT_TRUE(std::equal(std::begin(written), std::end(written), target.ram.begin() + 0x24));
  EXPECT_NE(std::find(target.calls.begin(), target.calls.end(), "key 42"), target.calls.end());
  EXPECT_TRUE(target.breakpoints.empty() && target.watchpoints.empty());
}

}  // namespace
