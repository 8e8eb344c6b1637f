/*
 * Builds JSON by plain string concatenation, for two kinds of answer: one display and a whole
 * suite run. The suite path nests, from the run to its scenarios to their steps; text values go
 * through one quoting function, while numbers and fixed keys are written directly. Drawing a
 * display uses a buffer shared by the whole process, so two threads must not do it at once.
 */
#include "bench_json.h"

#include <cstdio>
#include <cstring>

#include "graphics.h"
#include "lcd_decode.h"
#include "test_bench_protocol.h"

namespace {

std::string seconds(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", value);
  return text;
}

const char *statusName(ScenarioStatus status) {
  switch (status) {
    case ScenarioStatus::Passed: return "passed";
    case ScenarioStatus::Failed: return "failed";
    case ScenarioStatus::Error: return "error";
    case ScenarioStatus::Skipped: return "skipped";
  }
  // Reached just for a value outside the enumerators; with no default case above, a compiler can
  // warn when a new status is left out.
  return "error";
}

// Each step's result: those before stepsRun passed, the last one run failed
// when the scenario failed, the rest did not run.
const char *stepResult(const ScenarioResult &result, std::size_t index) {
  // index counts from 0: with stepsRun 3 and a failed scenario, indexes 0 and 1 passed, 2 failed,
  // and 3 onwards did not run.
  if (index + 1 < result.stepsRun) return "passed";
  if (index + 1 == result.stepsRun) return result.status == ScenarioStatus::Failed ? "failed" : "passed";
  return "not run";
}

std::string scenarioJson(const Scenario &scenario, const ScenarioResult &result) {
  std::string json = "{\"file\": " + JsonQuoted(result.file) + ", \"result\": " + JsonQuoted(statusName(result.status)) +
                     ", \"seconds\": " + seconds(result.seconds) + ", \"steps\": [";
  // Walks the scenario's own steps rather than the result, so steps that were not reached are
  // listed too.
  for (std::size_t i = 0; i < scenario.steps.size(); ++i) {
    const ScenarioStep &step = scenario.steps[i];
    json += (i == 0 ? "" : ", ");
    json += "{\"line\": " + std::to_string(step.line) + ", \"step\": " + JsonQuoted(step.source) +
            ", \"result\": " + JsonQuoted(stepResult(result, i)) + "}";
  }
  json += "], \"steps_run\": " + std::to_string(result.stepsRun) + ", \"failure\": ";
  // A skipped scenario ran no step: its reason is in the run's output.
  if (result.status == ScenarioStatus::Passed || result.status == ScenarioStatus::Skipped) return json + "null}";
  // The snapshot and record keys appear just when their paths are not empty, so a reader must
  // treat them as optional. The last two braces close the failure object and the scenario.
  return json + "{\"line\": " + std::to_string(result.line) + ", \"step\": " + JsonQuoted(result.step) +
         ", \"message\": " + JsonQuoted(result.message) + ", \"detail\": " + JsonQuoted(result.detail) +
         (result.keptSnapshot.empty() ? "" : ", \"snapshot\": " + JsonQuoted(result.keptSnapshot)) +
         (result.keptRecord.empty() ? "" : ", \"record\": " + JsonQuoted(result.keptRecord)) + "}}";
}

}  // namespace

std::string JsonQuoted(const std::string &text) {
  std::string out = "\"";
  for (const char c : text) {
    // Plain char may be signed: without the cast a byte such as 0xC3 would be negative, fall below
    // 0x20 and be escaped.
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          char escape[8];
          std::snprintf(escape, sizeof escape, "\\u%04x", byte);
          out += escape;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

std::string DisplayJson(const LcdImage &rows) {
  char dump[kLcdDumpSize];
  FormatLcdDump(rows.data(), dump);
  std::string json = "{\"text\": " + JsonQuoted(DecodeTextLine(rows)) +
                     ", \"number\": " + JsonQuoted(DecodeNumberLine(rows)) + ", \"indicators\": [";
  const std::vector<std::string> names = IndicatorNames(rows);
  for (std::size_t i = 0; i < names.size(); ++i) json += (i == 0 ? "" : ", ") + JsonQuoted(names[i]);
  json += "], \"lcd\": " + JsonQuoted(std::string(dump, kLcdDumpDigits)) + ", \"segments\": [";
  for (int common = 0; common < kLcdCommons; ++common) {
    std::string row;
    for (int segment = 0; segment < kLcdSegments; ++segment) {
      // The lowest bit is appended first, the reverse of a written binary number: a row value of 6
      // gives 011 and then zeros.
      row += ((rows[static_cast<std::size_t>(common)] >> segment) & 1U) != 0 ? '1' : '0';
    }
    json += (common == 0 ? "" : ", ") + JsonQuoted(row);
  }
  return json + "], \"picture\": " + JsonQuoted(RenderLcd(rows)) + "}";
}

LcdImage DrawnDisplay(const std::string &text, const std::string &number) {
  // The game's own drawing code writes the one LcdMemory of this process;
  // nothing else in tallix-bench uses it.
  std::memset(LcdMemory, 0, sizeof LcdMemory);
  DispChars(text.c_str(), 0, false);
  DispNumber(number.c_str());
  LcdImage rows{};
  for (int common = 0; common < kLcdCommons; ++common) rows[static_cast<std::size_t>(common)] = LcdMemory[common];
  return rows;
}

std::string SuiteJson(const std::vector<Scenario> &scenarios, const SuiteReport &report, const std::string &targetName) {
  std::string json = "{\"target\": " + JsonQuoted(targetName) + ", \"seconds\": " + seconds(report.seconds) +
                     ", \"interrupted\": " + (report.interrupted ? "true" : "false") + ", \"scenarios\": [";
  // Results pair with scenarios by index; the double bound keeps both lookups in range should the
  // lists differ in length.
  for (std::size_t i = 0; i < report.results.size() && i < scenarios.size(); ++i) {
    json += (i == 0 ? "\n  " : ",\n  ") + scenarioJson(scenarios[i], report.results[i]);
  }
  return json + "\n]}\n";
}
