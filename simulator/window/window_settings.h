// The window's place and title-bar state, kept between runs as three text
// values "left", "top" and "Titlebar": in the registry key
// HKEY_LOCAL_MACHINE\SOFTWARE\Orvane\tallix on Windows, in the settings file
// of organisation "Orvane", application "tallix" elsewhere.
#pragma once

#include <QString>
#include <memory>
#include <optional>

class QSettings;

struct TWindowSettings {
  int left = 0;
  int top = 0;
  bool titleBarHidden = false;
};

// A stored value holds at most this many bytes with its terminating zero.
constexpr int kSettingValueBytes = 8;

// The leading decimal integer of a stored text, as the C library's atoi reads
// it; nullopt when the text (with its zero) does not fit in 8 bytes.
std::optional<int> ParseSettingValue(const QString &text);

// Reads the three values. A missing or oversized value counts as 0 (and a
// missing "Titlebar" as shown).
TWindowSettings ReadWindowSettings(QSettings &store);
void WriteWindowSettings(QSettings &store, const TWindowSettings &settings);

// Brings back a window that would lie wholly beyond the left or top edge.
TWindowSettings ClampWindowSettings(TWindowSettings settings, int clientWidth, int clientHeight);

// The settings store of this platform.
std::unique_ptr<QSettings> OpenSettingsStore();
