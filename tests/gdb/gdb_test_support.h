// Helpers of the server's packet tests: frames written out by a second
// computation of the checksum, and one session over a scripted debugger.
#pragma once

#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include "fake_target.h"
#include "gdb_session.h"
#include "scripted_channel.h"

inline std::string Frame(const std::string &payload) {
  unsigned sum = 0;
  for (const char c : payload) sum += static_cast<unsigned char>(c);
  char digits[3];
  std::snprintf(digits, sizeof digits, "%02x", sum % 256);
  return "$" + payload + "#" + digits;
}

// What the server sends for a packet it accepts and answers with reply.
inline std::string Answer(const std::string &reply) { return "+" + Frame(reply); }

struct SessionRun {
  std::string sent;
  gdb::SessionEnd end;
};

inline SessionRun Serve(FakeTarget &target, std::deque<std::string> chunks) {
  ScriptedChannel channel(std::move(chunks));
  gdb::GdbSession session(target, target, channel);
  const gdb::SessionEnd end = session.run();
  return {channel.sent, end};
}

// The payloads of every packet in what the server sent, in order.
inline std::vector<std::string> Payloads(const std::string &sent) {
  std::vector<std::string> out;
  for (std::size_t at = sent.find('$'); at != std::string::npos; at = sent.find('$', at + 1)) {
    const std::size_t hash = sent.find('#', at);
    if (hash == std::string::npos) break;
    out.push_back(sent.substr(at + 1, hash - at - 1));
    at = hash;
  }
  return out;
}

inline std::string HexOf(const std::string &text) {
  std::string out;
  char digits[3];
  for (const char c : text) {
    std::snprintf(digits, sizeof digits, "%02x", static_cast<unsigned char>(c));
    out += digits;
  }
  return out;
}

inline std::string TextOfHex(const std::string &hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}
