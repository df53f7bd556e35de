#include "support/memory_file_system.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "services/file_name.h"

namespace romsift {

namespace {

/// Every file lies on one volume, whose number is not 0: a host gives 0 for a volume it cannot
/// tell.
constexpr std::uint64_t kVolume = 1;

std::string is_a_folder(const std::string& name) {
  return quoted(name) + " is a folder, not a file";
}

/// A planned cut (the call it is for, 1-based among all calls, and the bytes it lets through)
/// applied to call's n bytes, and spent, if this is its call.
void take_cut(std::optional<std::pair<std::size_t, std::size_t>>& cut, std::size_t call,
              std::size_t& n) noexcept {
  // A cut for another call stays in place untouched. With n = 512 and a cut of 100, n becomes 100;
  // a cut above n changes nothing but is spent all the same.
  if (!cut || cut->first != call) return;
  n = std::min(n, cut->second);
  cut.reset();
}

}  // namespace

MemoryFileSystem::MemoryFileSystem(std::string current_directory)
    : cwd_(std::move(current_directory)) {
  // The current directory and all its ancestors exist.
  std::string path = cwd_;
  directories_.insert("/");
  while (path.size() > 1) {
    directories_.insert(path);
    // For /a/b this yields /a and then /, where max keeps the root's slash and the loop ends. The
    // current directory has to be a full path: a name with no slash would never get shorter.
    path = path.substr(0, std::max<std::size_t>(1, path.rfind('/')));
  }
}

std::string MemoryFileSystem::key(const std::string& name) const {
  // A name that full_name cannot resolve becomes the root, which is a folder. Links are matched by
  // whole full names only, so a link in the folder part of a name is not followed. The number of
  // links bounds the hops, which is enough for a chain through all of them.
  std::string full = full_name(name, cwd_).value_or("/");
  // Links to links are followed too; a loop ends where it began.
  for (std::size_t hops = 0; hops < symbolic_links_.size(); ++hops) {
    auto it = symbolic_links_.find(full);
    if (it == symbolic_links_.end()) break;
    full = it->second;
  }
  return full;
}

void MemoryFileSystem::add_symbolic_link(const std::string& name, const std::string& target) {
  // Neither name goes through key(): the link itself is set even if one already stands there, and
  // its target is looked up only on use, so it may be added later.
  symbolic_links_[full_name(name, cwd_).value_or("/")] = full_name(target, cwd_).value_or("/");
}

std::shared_ptr<MemoryFileSystem::Node> MemoryFileSystem::new_node() {
  auto node = std::make_shared<Node>();
  node->id = ++nodes_made_;
  return node;
}

void MemoryFileSystem::remove_entry(const std::string& name) {
  const std::string full = full_name(name, cwd_).value_or("/");
  symbolic_links_.erase(full);
  files_.erase(full);
}

void MemoryFileSystem::add_file(const std::string& name, std::vector<std::uint8_t> bytes) {
  auto node = new_node();
  node->bytes = std::move(bytes);
  files_[key(name)] = std::move(node);
}

void MemoryFileSystem::add_directory(const std::string& name) {
  directories_.insert(key(name));
}

void MemoryFileSystem::add_link(const std::string& name, const std::string& target) {
  // Both names share one Node, so they have the same bytes, flags and identity. The target has to
  // exist, or at() throws.
  files_[key(name)] = files_.at(key(target));
}

void MemoryFileSystem::set_read_only(const std::string& name) {
  files_.at(key(name))->read_only = true;
}

void MemoryFileSystem::add_device(const std::string& name) {
  auto node = new_node();
  node->kind = FileKind::CharacterDevice;
  files_[key(name)] = std::move(node);
}

void MemoryFileSystem::refuse_new_files_in(const std::string& folder) {
  refusing_folders_.insert(key(folder));
}

void MemoryFileSystem::cut_read(int nth, std::size_t fits) {
  // nth counts all logged calls from now on, not reads alone: with 4 calls logged, nth = 2 means
  // call 6. If that call is not a read, the cut has no effect. cut_write, fail_call and
  // before_call number their calls the same way.
  planned_read_cut_ = {operations_.size() + static_cast<std::size_t>(nth), fits};
}

void MemoryFileSystem::touch(const std::string& name) {
  Node& node = *files_.at(key(name));
  ++node.modified;
  ++node.changed;
}

void MemoryFileSystem::rewrite(const std::string& name, std::vector<std::uint8_t> bytes) {
  // The Node stays, so open handles see the new bytes and the identity is unchanged; only the
  // stamps moved by touch() tell of the change.
  files_.at(key(name))->bytes = std::move(bytes);
  touch(name);
}

void MemoryFileSystem::before_call(int nth, std::function<void()> action, std::optional<Op> only) {
  planned_action_ = {operations_.size() + static_cast<std::size_t>(nth), std::move(action)};
  planned_action_only_ = only;
}

void MemoryFileSystem::set_kind(const std::string& name, FileKind kind) {
  files_.at(key(name))->kind = kind;
}

// Describes a logged call by what it does rather than by its place in the log, since reads made by
// several threads may be logged in another order in the next run. A read is known by name, offset
// and length, another call by its op alone. If two equal reads came before it, nth is 3.
MemoryFileSystem::CallKey MemoryFileSystem::key_of(const std::vector<Operation>& ops,
                                                   std::size_t index) {
  const Operation& op = ops.at(index);
  CallKey key{op.op, {}, 0, 0, 1};
  if (is_read(op.op)) {
    key.name = op.name;
    key.offset = op.offset;
    key.length = op.length;
  }
  for (std::size_t i = 0; i < index; ++i) {
    const Operation& earlier = ops[i];
    if (earlier.op == key.op &&
        (!is_read(key.op) || (earlier.name == key.name && earlier.offset == key.offset &&
                              earlier.length == key.length))) {
      ++key.nth;
    }
  }
  return key;
}

void MemoryFileSystem::fail_at(CallKey call, ErrorNumber number) {
  const std::scoped_lock lock(read_mutex_);
  // The count of matching calls seen starts at zero here, so nth is counted from the moment the
  // switch is added. cut_at and before_at do the same.
  keyed_.push_back({std::move(call), 0, number, std::nullopt, {}});
}

void MemoryFileSystem::cut_at(CallKey call, std::size_t fits) {
  const std::scoped_lock lock(read_mutex_);
  keyed_.push_back({std::move(call), 0, std::nullopt, fits, {}});
}

void MemoryFileSystem::before_at(CallKey call, std::function<void()> action) {
  const std::scoped_lock lock(read_mutex_);
  keyed_.push_back({std::move(call), 0, std::nullopt, std::nullopt, std::move(action)});
}

bool MemoryFileSystem::exists(const std::string& name) const {
  return files_.count(key(name)) != 0;
}

std::optional<std::vector<std::uint8_t>> MemoryFileSystem::contents(const std::string& name) const {
  const std::vector<std::uint8_t>* bytes = view(name);
  if (bytes == nullptr) return std::nullopt;
  return *bytes;
}

// Returns null for a name with no file. The pointer leads into the Node, so it is good only while
// that Node lives; contents() gives a copy instead.
const std::vector<std::uint8_t>* MemoryFileSystem::view(const std::string& name) const {
  auto it = files_.find(key(name));
  return it == files_.end() ? nullptr : &it->second->bytes;
}

std::vector<std::string> MemoryFileSystem::file_names() const {
  std::vector<std::string> names;
  for (const auto& [name, node] : files_) names.push_back(name);
  return names;
}

int MemoryFileSystem::calls(Op op) const {
  auto it = calls_.find(op);
  return it == calls_.end() ? 0 : it->second;
}

void MemoryFileSystem::set_bad_byte(const std::string& name, Offset offset, ErrorNumber number) {
  files_.at(key(name))->bad_byte = {offset, number};
}

void MemoryFileSystem::fail_call(int nth, ErrorNumber number) {
  planned_call_ = {operations_.size() + static_cast<std::size_t>(nth), number};
}

void MemoryFileSystem::cut_write(int nth, std::size_t fits) {
  planned_cut_ = {operations_.size() + static_cast<std::size_t>(nth), fits};
}

std::optional<ErrorNumber> MemoryFileSystem::planned(Op op, const std::string& name, Offset offset,
                                                     std::size_t length) noexcept {
  if (planned_action_ && planned_action_->first == operations_.size() + 1) {
    const std::function<void()> action = std::move(planned_action_->second);
    planned_action_.reset();
    if (!planned_action_only_ || *planned_action_only_ == op) action();
  }
  // The keyed switches this call is the one for, taken out before any action runs.
  std::vector<Keyed> due;
  for (auto it = keyed_.begin(); it != keyed_.end();) {
    const CallKey& key = it->key;
    const bool matches =
        key.op == op && (!is_read(op) || key.name.empty() ||
                         (key.name == name && key.offset == offset && key.length == length));
    if (matches && ++it->seen == key.nth) {
      due.push_back(std::move(*it));
      it = keyed_.erase(it);
    } else {
      ++it;
    }
  }
  for (const Keyed& k : due) {
    if (k.action) k.action();
  }
  Operation record;
  record.op = op;
  record.name = name;
  record.offset = offset;
  record.length = length;
  operations_.push_back(std::move(record));
  std::optional<ErrorNumber> keyed_number;
  for (const Keyed& k : due) {
    if (k.number) keyed_number = k.number;
    if (k.fits && (is_read(op) || op == Op::Write)) keyed_cut_ = {operations_.size(), *k.fits};
  }
  ++calls_[op];
  std::optional<ErrorNumber> number;
  if (planned_call_ && planned_call_->first == operations_.size()) {
    number = planned_call_->second;
    planned_call_.reset();
  }
  if (keyed_number) number = keyed_number;
  if (number) operations_.back().failure = number;
  return number;
}

std::string MemoryFileSystem::doing(Op op, const std::string& shown) {
  const std::string name = quoted(shown);
  switch (op) {
    case Op::TestOpen:
    case Op::OpenExisting:
    case Op::OpenQuietly: return "cannot open " + name;
    case Op::Create: return "cannot create " + name;
    case Op::Read: return "cannot read " + name;
    case Op::Write: return "cannot write " + name;
    case Op::Stamps:
    case Op::Status: return "cannot look up " + name;
    case Op::ProbeWritable: return "cannot open for writing " + name;
    case Op::OpenFolder:
    case Op::CreateTemporary: return "cannot create " + name;
    case Op::Flush: return "cannot flush " + name;
    case Op::Close: return "cannot close " + name;
    case Op::Rename: return "cannot replace " + name + " with the new file";
    case Op::Remove: return "cannot remove " + name;
  }
  return "cannot reach " + name;
}

// The counterpart for calls that report by raise(); the try_ methods call planned() themselves and
// return the failure in their result.
void MemoryFileSystem::enter(Op op, const std::string& name, const std::string& shown,
                             Offset offset, std::size_t length) {
  if (const std::optional<ErrorNumber> number = planned(op, name, offset, length)) {
    raise(*number, doing(op, shown) + ": " + kPlannedFault);
  }
}

std::string MemoryFileSystem::name_of(Handle handle) const {
  auto it = handles_.find(handle);
  // A handle that is not open gives an empty name rather than an error, so that the call can still
  // be logged before handle_of refuses it.
  return it == handles_.end() ? std::string() : it->second.name;
}

std::string MemoryFileSystem::shown_of(Handle handle) const {
  auto it = handles_.find(handle);
  return it == handles_.end() ? std::string() : it->second.shown;
}

void MemoryFileSystem::refuse(ErrorNumber number, std::string cause) {
  // Marks the last logged call as failed, so a method has to log its call before it refuses;
  // otherwise the failure would land on the call before.
  if (!operations_.empty()) operations_.back().failure = number;
  raise(number, std::move(cause));
}

void MemoryFileSystem::require_directory_of(const std::string& full, std::string_view doing) {
  const std::size_t slash = full.rfind('/');
  // /out/a.bin has the parent /out. For /a.bin the slash is at 0 and the substring would be empty,
  // hence the case for the root.
  const std::string parent = slash == 0 ? "/" : full.substr(0, slash);
  if (directories_.count(parent) == 0) {
    refuse(ErrorNumber::PathNotFound, std::string(doing) + ": No such file or directory");
  }
}

// Takes a name already resolved by key(); links are not followed here.
std::shared_ptr<MemoryFileSystem::Node> MemoryFileSystem::find(const std::string& full) const {
  auto it = files_.find(full);
  return it == files_.end() ? nullptr : it->second;
}

MemoryFileSystem::OpenFile& MemoryFileSystem::handle_of(Handle handle) {
  auto it = handles_.find(handle);
  if (it == handles_.end()) {
    refuse(ErrorNumber::BadFileNameOrNumber, "handle " + std::to_string(handle) + " is not open");
  }
  return it->second;
}

FileIdentity MemoryFileSystem::identity_of(const std::string& name) const {
  const std::shared_ptr<Node> node = find(key(name));
  return node ? FileIdentity{kVolume, node->id} : FileIdentity{};
}

OpenResult MemoryFileSystem::try_open(const std::string& name, OpenKind kind) {
  return open_full(key(name), kind, name, false);
}

OpenResult MemoryFileSystem::try_open(const Place& place, OpenKind kind) {
  return open_full(full_at(place), kind, shown_at(place.folder), true);
}

std::string MemoryFileSystem::link_put_at(const std::string& shown) {
  return "another program put a link at " + quoted(shown) + " while it was checked";
}

std::string MemoryFileSystem::full_at(const Place& place) const {
  const auto it = folders_.find(place.folder);
  if (it == folders_.end()) return place.name;
  const std::string& folder = it->second.path;
  if (place.name.empty()) return folder;
  return folder == "/" ? "/" + place.name : folder + "/" + place.name;
}

std::string MemoryFileSystem::shown_at(Handle folder) const {
  const auto it = folders_.find(folder);
  return it == folders_.end() ? std::string() : it->second.shown;
}

Place MemoryFileSystem::open_place(const std::string& name) {
  const std::string full = key(name);
  enter(Op::OpenFolder, full, name);
  const std::size_t slash = full.rfind('/');
  const std::string folder = slash == 0 ? "/" : full.substr(0, slash);
  if (directories_.count(folder) == 0) {
    refuse(ErrorNumber::PathNotFound, doing(Op::Create, name) + ": No such file or directory");
  }
  folders_[next_handle_] = Folder{folder, name};
  return {next_handle_++, full.substr(slash + 1)};
}

StatusResult MemoryFileSystem::status_of(const std::string& full) {
  if (directories_.count(full) != 0) return {{FileKind::Directory, 0, {}, 0, 0}, {}, {}};
  const std::shared_ptr<Node> node = find(full);
  if (!node) return {};
  FileStatus status{node->kind, 0, {kVolume, node->id}};
  if (node->kind == FileKind::Regular) status.size = measured(*node);
  return {status, {}, {}};
}

StatusResult MemoryFileSystem::try_status(const Place& place) {
  const std::string full = full_at(place);
  const std::string shown = shown_at(place.folder);
  if (const std::optional<ErrorNumber> failure = planned(Op::Status, full)) {
    return {{}, failure, doing(Op::Status, shown) + ": " + kPlannedFault};
  }
  if (symbolic_links_.count(full) != 0) return {{FileKind::Other, 0, {}, 0, 0}, {}, {}};
  return status_of(full);
}

OpenResult MemoryFileSystem::open_full(const std::string& full, OpenKind kind,
                                       const std::string& name, bool at_place) {
  const Op op = kind == OpenKind::TestOpen     ? Op::TestOpen
                : kind == OpenKind::BinaryOpen ? Op::OpenExisting
                : kind == OpenKind::Compare    ? Op::OpenQuietly
                                               : Op::ProbeWritable;
  const std::string doing = this->doing(op, name);
  if (const std::optional<ErrorNumber> number = planned(op, full)) {
    return {0, number, doing + ": " + kPlannedFault};
  }
  const auto refused = [this](ErrorNumber number, std::string cause) {
    operations_.back().failure = number;
    return OpenResult{0, number, std::move(cause)};
  };
  // A link put at a place after its links were followed is never followed.
  if (at_place && symbolic_links_.count(full) != 0) {
    return refused(ErrorNumber::PathFileAccessError, link_put_at(name));
  }
  if (directories_.count(full) != 0) {
    return refused(ErrorNumber::PathFileAccessError, is_a_folder(name));
  }
  const std::size_t slash = full.rfind('/');
  const bool in_a_folder = directories_.count(slash == 0 ? "/" : full.substr(0, slash)) != 0;
  if (!in_a_folder && kind != OpenKind::BinaryOpen) {
    return refused(ErrorNumber::PathNotFound, doing + ": No such file or directory");
  }
  std::shared_ptr<Node> node = find(full);
  if (!node) {
    return refused(kind == OpenKind::TestOpen ? ErrorNumber::FileNotFound
                   : kind == OpenKind::Create ? ErrorNumber::PathNotFound
                                              : ErrorNumber::PathFileAccessError,
                   doing + ": No such file or directory");
  }
  if (kind == OpenKind::Compare && node->kind != FileKind::Regular) {
    return refused(ErrorNumber::PathFileAccessError, quoted(name) + " is not a regular file");
  }
  if (kind == OpenKind::Create && node->read_only) {
    return refused(ErrorNumber::PathFileAccessError, doing + ": Permission denied");
  }
  handles_[next_handle_] = OpenFile{std::move(node), kind == OpenKind::Create, full, name};
  return {next_handle_++, {}, {}};
}

void MemoryFileSystem::write_standard_error_parts(
    std::span<const std::string_view> parts) noexcept {
  for (const std::string_view part : parts) standard_error_text_ += part;
  standard_error_text_ += '\n';
}

Handle MemoryFileSystem::create(const Place& place) {
  const std::string full = full_at(place);
  const std::string name = shown_at(place.folder);
  enter(Op::Create, full, name);
  if (symbolic_links_.count(full) != 0) refuse(ErrorNumber::PathFileAccessError, link_put_at(name));
  if (directories_.count(full) != 0) refuse(ErrorNumber::PathFileAccessError, is_a_folder(name));
  require_directory_of(full, doing(Op::Create, name));
  std::shared_ptr<Node> node = find(full);
  if (node && node->read_only) {
    refuse(ErrorNumber::PathFileAccessError, doing(Op::Create, name) + ": Permission denied");
  }
  if (!node) {
    node = new_node();
    files_[full] = node;
  }
  if (node->kind == FileKind::Regular) node->bytes.clear();
  handles_[next_handle_] = OpenFile{std::move(node), true, full, name};
  return next_handle_++;
}

ReadResult MemoryFileSystem::copy_out(const OpenFile& file, Offset offset,
                                      std::span<std::uint8_t> buffer) {
  const Node& node = *file.node;
  ReadResult result;
  // The record to complete is the last one, which holds only because try_read logs and copies
  // under one lock.
  const std::size_t index = operations_.size() - 1;
  operations_[index].offset = offset;
  operations_[index].length = buffer.size();
  const std::vector<std::uint8_t>& bytes = node.bytes;
  // A read at or past the end gives no bytes and no failure, which is how the end of the file
  // shows.
  if (offset < 0 || static_cast<std::uint64_t>(offset) >= bytes.size()) return result;
  const std::size_t from = static_cast<std::size_t>(offset);
  std::size_t n = std::min(buffer.size(), bytes.size() - from);
  take_cut(planned_read_cut_, index + 1, n);
  take_cut(keyed_cut_, index + 1, n);
  // Checked after the cuts, so a read cut short before the bad byte succeeds. Otherwise the bytes
  // before it are delivered along with the failure: 50 bytes from offset 100 with a bad byte at
  // 120 give 20 bytes, and the next read at 120 gives none.
  if (node.bad_byte && node.bad_byte->first >= offset &&
      node.bad_byte->first < offset + static_cast<Offset>(n)) {
    n = static_cast<std::size_t>(node.bad_byte->first - offset);
    result.failure = node.bad_byte->second;
    result.cause = doing(Op::Read, file.shown) + ": a bad spot at byte " +
                   std::to_string(node.bad_byte->first);
    operations_[index].failure = result.failure;
  }
  std::memcpy(buffer.data(), bytes.data() + from, n);
  operations_[index].done = n;
  result.got = n;
  return result;
}

ReadResult MemoryFileSystem::try_read(Handle handle, Offset offset,
                                      std::span<std::uint8_t> buffer) {
  const std::scoped_lock lock(read_mutex_);
  if (const std::optional<ErrorNumber> failure =
          planned(Op::Read, name_of(handle), offset, buffer.size())) {
    return {0, failure, doing(Op::Read, shown_of(handle)) + ": " + kPlannedFault};
  }
  return copy_out(handle_of(handle), offset, buffer);
}

StatusResult MemoryFileSystem::try_status(const std::string& name) {
  const std::string full = key(name);
  if (const std::optional<ErrorNumber> failure = planned(Op::Status, full)) {
    return {{}, failure, doing(Op::Status, name) + ": " + kPlannedFault};
  }
  return status_of(full);
}

TemporaryFile MemoryFileSystem::create_temporary(const Place& place) {
  const std::string full = full_at(place);
  const std::string name = shown_at(place.folder);
  const std::string folder = full.substr(0, full.rfind('/') + 1);
  std::string temporary;
  do {
    temporary = folder + ".romsift-" + std::to_string(++temporaries_made_) + ".tmp";
  } while (find(temporary));
  enter(Op::CreateTemporary, temporary, name);
  operations_.back().target = full;
  require_directory_of(full, doing(Op::CreateTemporary, name));
  if (refusing_folders_.count(folder.size() > 1 ? folder.substr(0, folder.size() - 1) : folder) !=
      0) {
    refuse(ErrorNumber::PathFileAccessError,
           "cannot create a file beside " + quoted(name) + ": Permission denied");
  }
  auto node = new_node();
  files_[temporary] = node;
  outputs_[temporary] = name;
  handles_[next_handle_] = OpenFile{std::move(node), true, temporary, name};
  return TemporaryFile{next_handle_++, temporary.substr(folder.size()), place.name};
}

void MemoryFileSystem::flush(Handle handle) {
  enter(Op::Flush, name_of(handle), shown_of(handle));
  // Nothing is buffered here; the call is made only for its refusal of a handle that is not open.
  handle_of(handle);
}

void MemoryFileSystem::close(Handle handle, bool report) {
  // An unreported close is neither logged nor able to meet a planned fault, and a handle that is
  // not open is ignored.
  if (!report) {
    handles_.erase(handle);
    return;
  }
  const std::string name = name_of(handle);
  const std::string shown = shown_of(handle);
  // The names are fetched before the handle goes, and the handle goes before enter() may raise, so
  // a failed close still leaves it closed.
  handles_.erase(handle);
  enter(Op::Close, name, shown);
}

void MemoryFileSystem::replace(const Place& temporary_place, const std::string& target_name) {
  const std::string temporary = full_at(temporary_place);
  const std::string target = full_at({temporary_place.folder, target_name});
  const auto output = outputs_.find(temporary);
  const std::string shown = output == outputs_.end() ? target : output->second;
  enter(Op::Rename, temporary, shown);
  operations_.back().target = target;
  auto it = files_.find(temporary);
  if (it == files_.end()) {
    refuse(ErrorNumber::PathFileAccessError,
           doing(Op::Rename, shown) + ": No such file or directory");
  }
  outputs_.erase(temporary);
  // The target's name now leads to the new file; other links keep the old one, and a symbolic
  // link at the target is replaced itself.
  symbolic_links_.erase(target);
  files_[target] = it->second;
  files_.erase(temporary);
}

void MemoryFileSystem::remove(const Place& temporary) noexcept {
  const std::string name = full_at(temporary);
  if (planned(Op::Remove, name)) return;
  files_.erase(name);
  outputs_.erase(name);
}

std::size_t MemoryFileSystem::write(Handle handle, Offset offset,
                                    std::span<const std::uint8_t> buffer) {
  enter(Op::Write, name_of(handle), shown_of(handle));
  const std::size_t index = operations_.size() - 1;
  operations_[index].offset = offset;
  operations_[index].length = buffer.size();
  OpenFile& file = handle_of(handle);
  if (!file.writable) {
    refuse(ErrorNumber::PathFileAccessError,
           doing(Op::Write, file.shown) + ": Bad file descriptor");
  }
  std::vector<std::uint8_t>& bytes = file.node->bytes;
  const std::size_t from = static_cast<std::size_t>(offset);
  std::size_t n = buffer.size();
  // Cuts come before the capacity, so bytes that a cut holds back use up no space.
  take_cut(planned_cut_, index + 1, n);
  take_cut(keyed_cut_, index + 1, n);
  if (capacity_) {
    // Only bytes past the present end need space. For a file of 100 bytes, 50 bytes at offset 80
    // grow it by 30; with 10 left, n drops by 20 to 30, the file ends at 110 and no space remains.
    // A full disk thus shows as a short count, not as an error.
    const std::size_t growth = from + n > bytes.size() ? from + n - bytes.size() : 0;
    if (growth > *capacity_) n -= std::min(n, growth - *capacity_);
    *capacity_ -= std::min(*capacity_, growth);
  }
  // If the write starts past the end, resize fills the gap with zeros.
  if (from + n > bytes.size()) bytes.resize(from + n);
  if (n > 0) std::memcpy(bytes.data() + from, buffer.data(), n);
  operations_[index].done = n;
  if (keep_written_)
    operations_[index].written.assign(buffer.begin(),
                                      buffer.begin() + static_cast<std::ptrdiff_t>(n));
  return n;
}

FileStatus MemoryFileSystem::status(Handle handle) {
  enter(Op::Stamps, name_of(handle), shown_of(handle));
  const Node& node = *handle_of(handle).node;
  return {node.kind, measured(node), {kVolume, node.id}, node.modified, node.changed};
}

// Zeroes everything outside the ranges, so that the bytes agree with the holes next_data reports.
// With 100 bytes and the ranges 20-40 and 60-80 (ends excluded), it clears 0-20, 40-60 and 80-100.
// The ranges have to be in rising order, or the gap before a later one would wipe an earlier one.
void MemoryFileSystem::set_data_ranges(const std::string& name, std::vector<ByteRange> ranges) {
  Node& node = *files_.at(key(name));
  Offset from = 0;
  for (const ByteRange& range : ranges) {
    const auto hole_end = static_cast<Offset>(
        std::min<std::size_t>(node.bytes.size(), static_cast<std::size_t>(range.start)));
    std::fill(node.bytes.begin() + from, node.bytes.begin() + std::max(from, hole_end), 0);
    from = std::max(from, std::min<Offset>(range.end, static_cast<Offset>(node.bytes.size())));
  }
  std::fill(node.bytes.begin() + from, node.bytes.end(), 0);
  node.data = std::move(ranges);
}

// Returns the first data at or after offset: with the ranges 20-40 and 60-80, offset 30 gives
// 30-40, 40 gives 60-80 and 80 gives none. A file with no ranges set counts as data throughout.
// The handle has to be open, since at() would throw out of a noexcept method.
std::optional<ByteRange> MemoryFileSystem::next_data(Handle handle, Offset offset) noexcept {
  const Node& node = *handles_.at(handle).node;
  if (!node.data) return ByteRange{offset, std::numeric_limits<Offset>::max()};
  for (const ByteRange& range : *node.data) {
    if (range.end > offset) return ByteRange{std::max(range.start, offset), range.end};
  }
  return std::nullopt;
}

bool is_comparison_read(const std::vector<MemoryFileSystem::Operation>& ops, std::size_t index) {
  if (index >= ops.size() || ops[index].op != MemoryFileSystem::Op::Read) return false;
  while (index > 0 && ops[index - 1].op == MemoryFileSystem::Op::Read) --index;
  // The loop has stepped back over the unbroken run of reads, so this is the call just before it.
  // After OpenQuietly, Read, Read both reads count; any other call in between ends the run.
  return index > 0 && ops[index - 1].op == MemoryFileSystem::Op::OpenQuietly;
}

}  // namespace romsift
