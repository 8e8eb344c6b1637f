/*
 * Keeps the window's place and title-bar state as short decimal texts in a QSettings store.
 * Reading passes each text through ParseSettingValue and turns a missing or oversized one into 0;
 * writing uses the same three names, which must stay in step. Clamping is a separate step, as it
 * needs the window's size.
 */
#include "window_settings.h"

#include <QSettings>
#include <climits>

std::optional<int> ParseSettingValue(const QString &text) {
  const QByteArray bytes = text.toLatin1();
  // Leaves at most seven characters, so "-123456" is read and "-1234567" refused; the sum below
  // therefore cannot overflow.
  if (bytes.size() + 1 > kSettingValueBytes) return std::nullopt;
  // atoi: leading white space, an optional sign, then digits up to the first
  // other character; nothing readable gives 0.
  int i = 0;
  while (i < bytes.size() && (bytes[i] == ' ' || (bytes[i] >= '\t' && bytes[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < bytes.size() && (bytes[i] == '+' || bytes[i] == '-')) negative = bytes[i++] == '-';
  long value = 0;
  while (i < bytes.size() && bytes[i] >= '0' && bytes[i] <= '9') value = value * 10 + (bytes[i++] - '0');
  return static_cast<int>(negative ? -value : value);
}

namespace {
std::optional<int> readValue(QSettings &store, const char *name) {
  const QVariant v = store.value(QLatin1String(name));
  if (!v.isValid()) return std::nullopt;
  return ParseSettingValue(v.toString());
}
}  // namespace

TWindowSettings ReadWindowSettings(QSettings &store) {
  TWindowSettings s;
  s.left = readValue(store, "left").value_or(0);
  s.top = readValue(store, "top").value_or(0);
  // Any number but 0 means hidden; text without a leading number reads as 0, so shown.
  s.titleBarHidden = readValue(store, "Titlebar").value_or(0) != 0;
  return s;
}

void WriteWindowSettings(QSettings &store, const TWindowSettings &settings) {
  store.setValue(QStringLiteral("left"), QString::number(settings.left));
  store.setValue(QStringLiteral("top"), QString::number(settings.top));
  store.setValue(QStringLiteral("Titlebar"), QString::number(settings.titleBarHidden ? 1 : 0));
  // Writes the values out now instead of at some later time.
  store.sync();
}

// Each axis is judged alone: with clientWidth 300, a left of -301 becomes 0 and -299 stays.
TWindowSettings ClampWindowSettings(TWindowSettings settings, int clientWidth, int clientHeight) {
  if (settings.left < -clientWidth) settings.left = 0;
  if (settings.top < -clientHeight) settings.top = 0;
  return settings;
}

std::unique_ptr<QSettings> OpenSettingsStore() {
#ifdef Q_OS_WIN
  return std::make_unique<QSettings>(QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\Orvane\\tallix"),
                                     QSettings::NativeFormat);
#else
  return std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Orvane"),
                                     QStringLiteral("tallix"));
#endif
}
