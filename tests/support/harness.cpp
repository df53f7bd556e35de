#include "support/harness.h"

namespace romsift::testing {

std::vector<std::string> RecordingConsole::lines() const {
  std::vector<std::string> out;
  for (const ConsoleEvent& e : events) {
    if (e.kind == ConsoleEvent::Kind::Line) out.push_back(e.text);
  }
  return out;
}

int ProgramRun::run(std::string_view tail) {
  OutOfMemoryHost host(fs, out_of_memory_at_call);
  {
    Files files(host, streams);
    Services io{console, files};
    status = romsift::run_program(tail, io);
  }
  host_calls = host.calls;
  return status;
}

std::vector<std::string> ProgramRun::lines_after_banner() const {
  std::vector<std::string> all = lines();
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

std::string plain_output(MemoryFileSystem& fs, std::string_view tail, int* status) {
  std::string out;
  TextConsole console(ConsoleMode::Plain, [&out](std::string_view text) { out.append(text); });
  Files files(fs);
  Services io{console, files};
  const int s = romsift::run_program(tail, io);
  if (status != nullptr) *status = s;
  return out;
}

}  // namespace romsift::testing
