#include "board_gdb.h"

#include <iostream>

#include "board_program.h"
#include "board_target.h"
#include "gdb_server.h"

int ServeBoardGdb(board::Board &board, const BoardOptions &options, const std::function<bool()> &stopped,
                  std::function<void()> afterSlice, std::function<void()> beforeRun) {
  std::string error;
  const auto listener = gdb::TcpListener::open(static_cast<std::uint16_t>(options.gdbPort), &error);
  if (!listener) {
    std::cerr << "tallix-board: no GDB server: " << error << "\n";
    return kBoardExitError;
  }
  gdb::BoardTarget target(board, options.timing, std::move(afterSlice));
  target.setBeforeRun(std::move(beforeRun));
  gdb::GdbServer server(target, target, *listener, [](const std::string &line) {
    std::cerr << "tallix-board: " << line << "\n";
  });
  // After a detach the board goes on as it was started: paced to the wall
  // clock with --realtime; otherwise nothing drives its time, so it waits.
  server.setRunAfterDetach(options.realtime);
  std::cerr << "tallix-board: GDB server on 127.0.0.1:" << listener->port() << "; connect with: gdb-multiarch "
            << options.image << " -ex 'target remote :" << listener->port() << "'\n"
            << std::flush;
  server.serve(stopped);
  return kBoardExitOk;
}
