/*
 * Builds the register description sent to gdb and turns the register numbers gdb sends back into
 * the target's own indexes.
 */
#include "target_description.h"

#include "debug_target.h"

namespace gdb {

const std::string &TargetDescriptionXml() {
  static const std::string xml = [] {
    std::string text =
        "<?xml version=\"1.0\"?>\n"
        "<!DOCTYPE target SYSTEM \"gdb-target.dtd\">\n"
        "<target version=\"1.0\">\n"
        "  <architecture>arm</architecture>\n"
        "  <feature name=\"org.gnu.gdb.arm.core\">\n";
    for (int r = 0; r <= 12; ++r) {
      text += "    <reg name=\"r" + std::to_string(r) + "\" bitsize=\"32\" type=\"uint32\"/>\n";
    }
    // These three carry no regnum, so gdb counts on from r12 and gives them 13, 14 and 15.
    text +=
        "    <reg name=\"sp\" bitsize=\"32\" type=\"data_ptr\"/>\n"
        "    <reg name=\"lr\" bitsize=\"32\"/>\n"
        "    <reg name=\"pc\" bitsize=\"32\" type=\"code_ptr\"/>\n"
        "    <reg name=\"cpsr\" bitsize=\"32\" regnum=\"25\"/>\n"
        "  </feature>\n"
        "</target>\n";
    return text;
  }();
  return xml;
}

std::optional<unsigned> RegisterIndexOf(unsigned descriptionNumber) {
  // Low numbers pass through unchanged and 25 becomes kCpsrIndex; 16 to 24 name nothing in the
  // XML.
  if (descriptionNumber < kCpsrIndex) return descriptionNumber;
  if (descriptionNumber == kCpsrDescriptionNumber) return kCpsrIndex;
  return std::nullopt;
}

}  // namespace gdb
