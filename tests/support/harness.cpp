#include "support/harness.h"

#include <algorithm>

namespace romsift::testing {

std::vector<std::string> RecordingConsole::lines() const {
  std::vector<std::string> out;
  for (const ConsoleEvent& e : events) {
    if (e.kind == ConsoleEvent::Kind::Line) out.push_back(e.text);
  }
  return out;
}

int ProgramRun::run(std::string_view tail) {
  OutOfMemoryHost host(fs, out_of_memory_at_call, out_of_memory_at_worker_call);
  {
    Files files(host, streams);
    Services io{console, files, fs.standard_error_writer()};
    PassOptions pass;
    if (workers > 0) {
      pass.workers = workers;
      pass.parallel_from = 0;
    }
    status = romsift::run_program(tail, io, {}, pass);
  }
  host_calls = host.calls;
  worker_host_calls = host.worker_calls;
  return status;
}

std::vector<std::string> ProgramRun::lines_after_banner() const {
  std::vector<std::string> all = lines();
  // Without this check, begin() + 6 would pass the end of a shorter list. Eight lines give the
  // last two.
  if (all.size() <= 6) return {};
  return {all.begin() + 6, all.end()};
}

FileContents snapshot(const MemoryFileSystem& fs, const std::set<std::string>& except) {
  FileContents files;
  for (const std::string& name : fs.file_names()) {
    if (except.count(name) == 0) files[name] = *fs.view(name);
  }
  return files;
}

RunResult result_of(const ProgramRun& run) {
  return {run.console.events, run.fs.standard_error_text(), run.status, snapshot(run.fs)};
}

std::string differences(const RunResult& expected, const RunResult& got) {
  std::string text;
  if (got.status != expected.status) {
    text += "status " + std::to_string(got.status) + " instead of " +
            std::to_string(expected.status) + "\n";
  }
  if (got.events != expected.events) {
    // With both ends given, mismatch stops at the shorter list. If three events were expected and
    // the first two came, index is 2 and the text reads: event 3, (none) instead of the third. Two
    // equal texts here mean that the kind or colour differs.
    const auto [at, _] = std::mismatch(expected.events.begin(), expected.events.end(),
                                       got.events.begin(), got.events.end());
    const auto index = static_cast<std::size_t>(at - expected.events.begin());
    text += "the console differs from event " + std::to_string(index + 1) + ": ";
    text += index < got.events.size() ? "\"" + got.events[index].text + "\"" : "(none)";
    text += " instead of ";
    text += at != expected.events.end() ? "\"" + at->text + "\"" : "(none)";
    text += "\n";
  }
  if (got.standard_error != expected.standard_error) {
    text += "standard error \"" + got.standard_error + "\" instead of \"" +
            expected.standard_error + "\"\n";
  }
  for (const auto& [name, bytes] : expected.files) {
    const auto it = got.files.find(name);
    if (it == got.files.end()) {
      text += name + " is missing\n";
    } else if (it->second != bytes) {
      text += name + " holds " + std::to_string(it->second.size()) + " other bytes than the " +
              std::to_string(bytes.size()) + " expected\n";
    }
  }
  for (const auto& [name, bytes] : got.files) {
    if (expected.files.count(name) == 0) text += name + " should not exist\n";
  }
  return text;
}

std::string plain_output(MemoryFileSystem& fs, std::string_view tail, int* status) {
  std::string out;
  TextConsole console(ConsoleMode::Plain, [&out](std::string_view text) { out.append(text); });
  Files files(fs);
  Services io{console, files, fs.standard_error_writer()};
  const int s = romsift::run_program(tail, io);
  if (status != nullptr) *status = s;
  return out;
}

}  // namespace romsift::testing
