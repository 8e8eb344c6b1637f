/*
 * Turns Qt key events into calculator key codes in two steps. VirtualKeyOf reduces an event to a
 * Windows virtual-key code, and MapPcKey looks that code up in a fixed table. The Shift state is
 * not read from the event: the caller tracks it and passes it in.
 */
#include "pc_keyboard.h"

#include <QKeyEvent>

#include "test_bench_protocol.h"

namespace {

// In plain and shifted, 0 leaves the key without effect in that state, and kShiftKey marks a Shift
// key instead of a calculator key.
struct PcKey {
  int vk;
  int plain;
  int shifted;
};

// Shifted digits follow the characters of a US keyboard: the calculator has
// ")", "%", "*" and "(" but none of the others.
constexpr PcKey kPcKeys[] = {
    {8, kBackspaceKey, kBackspaceKey},  {13, kCompareKey, kCompareKey},  {16, kShiftKey, kShiftKey},
    {160, kShiftKey, kShiftKey},        {161, kShiftKey, kShiftKey},    {17, 61, 61},
    {27, kClearKey, kClearKey},         {38, 41, 41},   {40, 51, 51},
    {48, 72, 33},   {49, 62, 0},    {50, 63, 0},    {51, 64, 0},    {52, 52, 0},    {53, 53, 25},
    {54, 54, 0},    {55, 42, 0},    {56, 43, 55},   {57, 44, 32},   {78, 11, 11},   {89, 12, 12},
    {80, 13, 13},   {77, 14, 14},   {70, 15, 15},   {65, 16, 16},   {67, 21, 21},   {73, 22, 22},
    {86, 23, 23},   {66, 24, 24},   {82, 26, 26},   {87, 34, 34},   {96, 72, 72},   {97, 62, 62},
    {98, 63, 63},   {99, 64, 64},   {100, 52, 52},  {101, 53, 53},  {102, 54, 54},  {103, 42, 42},
    {104, 43, 55},  {105, 44, 44},  {106, 55, 55},  {107, 75, 75},  {109, 65, 65},  {110, 73, 73},
    {111, 45, 45},  {112, 11, 11},  {113, 12, 12},  {114, 13, 13},  {115, 14, 14},  {116, 15, 15},
    {117, 16, 16},  {118, 21, 21},  {119, 22, 22},  {120, 23, 23},  {121, 24, 24},  {122, 25, 25},
    {123, 26, 26},  {187, 74, 75},  {189, 65, 65},  {190, 73, 0},   {191, 45, 0},
};

// Gives 0 for keys it does not list, such as the keypad arrows with Num Lock off, which
// VirtualKeyOf then looks up in mainVk.
int keypadVk(int key) {
  if (key >= Qt::Key_0 && key <= Qt::Key_9) return 96 + (key - Qt::Key_0);
  switch (key) {
    case Qt::Key_Asterisk: return 106;
    case Qt::Key_Plus: return 107;
    case Qt::Key_Minus: return 109;
    case Qt::Key_Period:
    case Qt::Key_Comma: return 110;
    case Qt::Key_Slash: return 111;
    case Qt::Key_Enter: return 13;
    default: return 0;
  }
}

// A key keeps one code whether or not Shift is down, so a release still matches its press when
// Shift went up in between: Key_Asterisk and Key_8 both give 56.
int mainVk(int key) {
  if (key >= Qt::Key_0 && key <= Qt::Key_9) return 48 + (key - Qt::Key_0);
  if (key >= Qt::Key_A && key <= Qt::Key_Z) return 65 + (key - Qt::Key_A);
  if (key >= Qt::Key_F1 && key <= Qt::Key_F12) return 112 + (key - Qt::Key_F1);
  switch (key) {
    case Qt::Key_Backspace: return 8;
    case Qt::Key_Return:
    case Qt::Key_Enter: return 13;
    case Qt::Key_Shift: return kVkShift;
    case Qt::Key_Control: return 17;
    case Qt::Key_Escape: return 27;
    case Qt::Key_Up: return 38;
    case Qt::Key_Down: return 40;
    // Shift held: Qt reports the shifted character, Windows the key.
    case Qt::Key_ParenRight: return 48;
    case Qt::Key_Exclam: return 49;
    case Qt::Key_At: return 50;
    case Qt::Key_NumberSign: return 51;
    case Qt::Key_Dollar: return 52;
    case Qt::Key_Percent: return 53;
    case Qt::Key_AsciiCircum: return 54;
    case Qt::Key_Ampersand: return 55;
    case Qt::Key_Asterisk: return 56;
    case Qt::Key_ParenLeft: return 57;
    case Qt::Key_Equal:
    case Qt::Key_Plus: return 187;
    case Qt::Key_Minus:
    case Qt::Key_Underscore: return 189;
    case Qt::Key_Period:
    case Qt::Key_Greater: return 190;
    case Qt::Key_Slash:
    case Qt::Key_Question: return 191;
    default: return 0;
  }
}

}  // namespace

// Code 57 gives 44 plain and 32 shifted; code 49 gives 62 plain but 0 shifted, the same answer as
// for a key without a row.
int MapPcKey(int vk, bool shift) {
  for (const PcKey &k : kPcKeys)
    if (k.vk == vk) return shift ? k.shifted : k.plain;
  return 0;
}

bool IsShiftVk(int vk) { return vk == kVkShift || vk == kVkLeftShift || vk == kVkRightShift; }

int VirtualKeyOf(const QKeyEvent &event) {
  if (event.modifiers() & Qt::KeypadModifier) {
    // The keypad has to be asked first: its Key_Asterisk is 106, which enters 55, while mainVk
    // would give 56, which without Shift enters 43.
    if (int vk = keypadVk(event.key())) return vk;
  }
  return mainVk(event.key());
}
