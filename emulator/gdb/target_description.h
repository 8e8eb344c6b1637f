// The target description the server hands to gdb (qXfer:features:read):
// the ARM core feature that gdb's ARM support requires, r0-r15 and the
// CPSR. gdb then lays out the g packet as r0-r15 followed by the CPSR, and
// addresses the CPSR in p and P by its description number, 25.
#pragma once

#include <optional>
#include <string>

namespace gdb {

inline constexpr unsigned kCpsrDescriptionNumber = 25;

const std::string &TargetDescriptionXml();

// Maps a register number of p and P to the target's index; nothing for a
// register the description does not have.
std::optional<unsigned> RegisterIndexOf(unsigned descriptionNumber);

}  // namespace gdb
