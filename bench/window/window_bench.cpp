// The LCD redraw against a bare copy of the small image, start-up of the
// window to its first painted LCD, and the resident memory of a running
// window with the engine started.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QPainter>
#include <QSettings>
#include <QTemporaryDir>
#include <cstring>
#include <fstream>
#include <string>

#include "engine_port.h"
#include "ratio_reporter.h"
#include "tallix_dlg.h"
#include "test_bench.h"
#include "virtual_lcd.h"

namespace {

void allSegments(LcdImage &rows) { rows.fill(0xFFFFFFFFFFULL); }

void BM_RedrawAllSegments(benchmark::State &state) {
  CVirtualLCD lcd(allSegments);
  for (auto _ : state) {
    lcd.Redraw();
    benchmark::DoNotOptimize(lcd.smallImage().constBits());
  }
}
BENCHMARK(BM_RedrawAllSegments)->Unit(benchmark::kMicrosecond);

// What Redraw ends with: the small image copied to the window, on its own.
void BM_CopySmallImageToWindow(benchmark::State &state) {
  CVirtualLCD lcd(allSegments);
  lcd.Redraw();
  QImage window(kSmallLcdWidth, kSmallLcdHeight, QImage::Format_RGB32);
  for (auto _ : state) {
    QPainter p(&window);
    p.drawImage(0, 0, lcd.smallImage());
    p.end();
    benchmark::DoNotOptimize(window.constBits());
  }
}
BENCHMARK(BM_CopySmallImageToWindow)->Unit(benchmark::kMicrosecond);

long residentKib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

// From constructing the dialog to the first paint of its LCD window. The
// engine's state file and pipes live in a scratch directory.
void BM_StartUpToFirstPaintedLcd(benchmark::State &state) {
  QTemporaryDir scratch;
  const QString before = QDir::currentPath();
  QDir::setCurrent(scratch.path());
  // Closing the dialog saves its place: into the scratch directory, not over
  // the user's own settings.
  QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, scratch.path());
  std::string error;
  SetPipeDirectory((scratch.path() + QStringLiteral("/pipes")).toStdString(), &error);
  std::unique_ptr<SimulatorPort> port = MakeEnginePort();
  long rss = 0;
  for (auto _ : state) {
    auto dialog = std::make_unique<CTallix_cDlg>(*port);
    dialog->initialise();
    dialog->show();
    while (dialog->lcd().paintCount() == 0) QApplication::processEvents(QEventLoop::AllEvents, 5);
    state.PauseTiming();
    rss = residentKib();
    dialog->close();
    dialog.reset();
    state.ResumeTiming();
  }
  state.counters["resident_KiB"] = static_cast<double>(rss);
  QDir::setCurrent(before);
}
// One start-up per process is what a user sees; the engine's threads start
// once and are reused by later iterations.
BENCHMARK(BM_StartUpToFirstPaintedLcd)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char **argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  const int exit = ReadBenchmarkOptions(argc, argv);
  if (exit >= 0) return exit;
  QApplication app(argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
