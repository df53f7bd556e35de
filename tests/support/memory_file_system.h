#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "services/error.h"
#include "services/file_system.h"
#include "services/services.h"

namespace romsift {

/// An in-memory file system for tests: files, directories, links, read-only files, devices,
/// folders that refuse temporary files, a capacity limit for short writes, and switches that make
/// a call named by what it does (CallKey), or the n-th call of any kind (by its place, as the fuzz
/// corpus stores its faults), fail with a chosen error number or come up short. It records every
/// operation so that tests can see what was touched and replay what was written. Temporary files
/// are named
/// ".romsift-N.tmp" in their target's folder.
class MemoryFileSystem final : public FileSystem {
 public:
  /// The calls, an open by the kind of the open.
  enum class Op {
    /// try_open: the test open, the source's open, a comparison's open and an output's probe.
    TestOpen,
    OpenExisting,
    OpenQuietly,
    ProbeWritable,
    Create,
    /// try_read: every read, whether its caller raises its failure or takes it as an answer.
    Read,
    Write,
    /// The status of an open file.
    Stamps,
    /// The status of a name, or of the entry at a place.
    Status,
    /// open_place: an output's links followed and the folder of its final target opened.
    OpenFolder,
    CreateTemporary,
    Flush,
    /// A close that reports its failure; the others are not recorded.
    Close,
    Rename,
    Remove,
  };

  /// One call of the host, as the program made it.
  struct Operation {
    Op op;
    /// The full name the call named, or the name of the open file it used.
    std::string name;
    /// Read and Write: the 0-based offset and the bytes asked for.
    Offset offset = 0;
    std::size_t length = 0;
    /// Read and Write: the bytes moved. Write also keeps the bytes it wrote.
    std::size_t done = 0;
    std::vector<std::uint8_t> written;
    /// CreateTemporary and Rename: the final target.
    std::string target;
    /// The number the call raised or returned, if it failed.
    std::optional<ErrorNumber> failure;
  };

  explicit MemoryFileSystem(std::string current_directory = "/work");

  /// Adds (or replaces) a file; its directory must exist.
  void add_file(const std::string& name, std::vector<std::uint8_t> bytes);
  void add_directory(const std::string& name);
  /// A second name for the same file (a link: same identity).
  void add_link(const std::string& name, const std::string& target);
  /// A symbolic link: every call that names it reaches whatever target names at that moment;
  /// a call on a place does not follow one there.
  void add_symbolic_link(const std::string& name, const std::string& target);
  /// Takes the named entry away, a file or a symbolic link itself, as another program's unlink
  /// does; an open handle keeps its file.
  void remove_entry(const std::string& name);
  void set_read_only(const std::string& name);
  /// A character device (such as /dev/null): written in place, never emptied.
  void add_device(const std::string& name);
  /// The folder refuses to create files in it that do not exist yet, as a folder without write
  /// permission does.
  void refuse_new_files_in(const std::string& folder);
  /// Makes a file something other than a regular file (a pipe, a device); it keeps its bytes.
  void set_kind(const std::string& name, FileKind kind);
  /// Makes a file measure 0 bytes (size, stamps, status) while reads still yield its bytes, as a
  /// procfs or sysfs file does.
  void set_sizeless(const std::string& name) { files_.at(key(name))->sizeless = true; }
  /// Makes the named file sparse: next_data answers with these ranges (in order, apart); the
  /// bytes outside them become 00, as a hole reads.
  void set_data_ranges(const std::string& name, std::vector<ByteRange> ranges);
  /// The identity of the named file, as a status would tell it; none when there is no such file.
  /// Not a call: nothing is recorded.
  FileIdentity identity_of(const std::string& name) const;
  /// Standard error of a run over this file system: its lines are recorded here.
  void write_standard_error_parts(std::span<const std::string_view> parts) noexcept;
  StandardErrorWriter standard_error_writer() {
    return [this](std::span<const std::string_view> parts) { write_standard_error_parts(parts); };
  }
  /// What was written to standard error.
  const std::string& standard_error_text() const { return standard_error_text_; }
  /// Total bytes that writes may add beyond what the files hold now; later writes come up short.
  void set_capacity(std::size_t bytes) { capacity_ = bytes; }
  /// The nth call of any kind (1-based, counted from now) raises number instead of doing its work.
  void fail_call(int nth, ErrorNumber number);
  /// A bad spot in the named file, as a bad sector is: every read that reaches the byte at 0-based
  /// offset moves the bytes before it, then fails with number.
  void set_bad_byte(const std::string& name, Offset offset, ErrorNumber number);
  /// The nth call of any kind (counted from now), if it is a write, writes only the first fits
  /// bytes of its buffer and returns that count, as a full medium does.
  void cut_write(int nth, std::size_t fits);
  /// The nth call of any kind (counted from now), if it is a read, reads only the first fits
  /// bytes of what it would read, as when the file has just shrunk.
  void cut_read(int nth, std::size_t fits);
  /// One call named by what it does rather than by its place among all the calls, since the
  /// source pass's workers make their reads in no fixed order: a read by the full name of its
  /// file, its 0-based offset and the bytes it asks for (any read, when the name is empty); any
  /// other call by its kind alone. The nth such call (1-based, counted from when the switch is
  /// set) is the one.
  struct CallKey {
    Op op = Op::Read;
    std::string name;
    Offset offset = 0;
    std::size_t length = 0;
    int nth = 1;
  };
  static bool is_read(Op op) noexcept { return op == Op::Read; }
  /// The key of ops[index] within ops: its kind (a read's file, offset and length too) and how
  /// many calls of that key came before it, plus one.
  static CallKey key_of(const std::vector<Operation>& ops, std::size_t index);
  /// The keyed call raises number instead of doing its work (a read made ahead returns it, a
  /// quiet call answers with it), as fail_call does for a call by its place.
  void fail_at(CallKey call, ErrorNumber number);
  /// The keyed call, a read or a write, moves only the first fits bytes of what it would move,
  /// as cut_read and cut_write do for a call by its place; any other call is not affected.
  void cut_at(CallKey call, std::size_t fits);
  /// Before the keyed call does its work, action runs: a change another process makes to the
  /// files at that moment. Action makes no recorded call.
  void before_at(CallKey call, std::function<void()> action);
  /// Moves the named file's modification and change times on, as a write to it or a touch does.
  void touch(const std::string& name);
  /// Gives the named file new bytes in place (same identity, times moved on), as a flasher
  /// copied over it or truncated and grown again does.
  void rewrite(const std::string& name, std::vector<std::uint8_t> bytes);
  /// Changes the named file's bytes in place, its size and times as they were, as a writer
  /// through a shared mapping does: change gets the bytes to alter.
  void change_in_place(const std::string& name,
                       const std::function<void(std::span<std::uint8_t>)>& change) {
    change(files_.at(key(name))->bytes);
  }
  /// Before the nth call of any kind (1-based, counted from now) does its work, action runs: a
  /// change another process makes to the files at that moment. Action makes no recorded call.
  /// With only, the action runs only if that call is one of op only.
  void before_call(int nth, std::function<void()> action, std::optional<Op> only = std::nullopt);
  /// Whether writes keep their bytes in the record (on by default).
  void keep_written_bytes(bool keep) { keep_written_ = keep; }

  bool exists(const std::string& name) const;
  /// The bytes of a file, or none.
  std::optional<std::vector<std::uint8_t>> contents(const std::string& name) const;
  /// The bytes of a file without copying them, or null; valid until the file next changes.
  const std::vector<std::uint8_t>* view(const std::string& name) const;
  /// Every file's name, as full names.
  std::vector<std::string> file_names() const;
  int calls(Op op) const;
  /// Every call so far, in order.
  const std::vector<Operation>& operations() const { return operations_; }
  /// How many handles are open now, folders included.
  int open_handles() const { return static_cast<int>(handles_.size() + folders_.size()); }

  using FileSystem::status;

  std::string current_directory() override { return cwd_; }
  StatusResult try_status(const std::string& name) override;
  OpenResult try_open(const std::string& name, OpenKind kind) override;
  Place open_place(const std::string& name) override;
  void close_folder(Handle folder) noexcept override { folders_.erase(folder); }
  StatusResult try_status(const Place& place) override;
  OpenResult try_open(const Place& place, OpenKind kind) override;
  Handle create(const Place& place) override;
  TemporaryFile create_temporary(const Place& place) override;
  ReadResult try_read(Handle handle, Offset offset, std::span<std::uint8_t> buffer) override;
  std::size_t write(Handle handle, Offset offset, std::span<const std::uint8_t> buffer) override;
  FileStatus status(Handle handle) override;
  std::optional<ByteRange> next_data(Handle handle, Offset offset) noexcept override;
  void flush(Handle handle) override;
  void close(Handle handle, bool report) override;
  void replace(const Place& temporary, const std::string& target) override;
  void remove(const Place& temporary) noexcept override;

  /// The host message of a planned failure, behind what was being done in its cause.
  static constexpr const char* kPlannedFault = "a planned fault";

 private:
  struct Node {
    std::vector<std::uint8_t> bytes;
    bool read_only = false;
    std::optional<std::pair<Offset, ErrorNumber>> bad_byte;
    FileKind kind = FileKind::Regular;
    bool sizeless = false;
    /// The ranges that hold data, for a sparse file.
    std::optional<std::vector<ByteRange>> data;
    /// The modification and change times, counted up by each change the tests make.
    std::int64_t modified = 0;
    std::int64_t changed = 0;
    /// The file's number, never given to another file, as a status tells it.
    std::uint64_t id = 0;
  };
  /// A new empty regular file with a number of its own.
  std::shared_ptr<Node> new_node();
  /// An open folder of open_place: its full name and the output's name as the program gave it.
  struct Folder {
    std::string path;
    std::string shown;
  };
  /// The full name of the entry at place.
  std::string full_at(const Place& place) const;
  /// The status of the folder or file at full, which is neither planned to fail nor a symbolic
  /// link: none when nothing is there.
  StatusResult status_of(const std::string& full);
  /// The name the program gave the output whose folder is open as folder.
  std::string shown_at(Handle folder) const;
  /// try_open of the file at full name, links already followed; at_place: a link there is
  /// refused.
  OpenResult open_full(const std::string& full, OpenKind kind, const std::string& name,
                       bool at_place);
  /// The cause for a link found at place.
  static std::string link_put_at(const std::string& shown);
  static Offset measured(const Node& node) noexcept {
    return node.sizeless ? 0 : static_cast<Offset>(node.bytes.size());
  }
  struct OpenFile {
    std::shared_ptr<Node> node;
    bool writable = false;
    std::string name;
    /// The name the program gave, as causes show it.
    std::string shown;
  };

  std::string key(const std::string& name) const;
  /// A switch set by key: what the keyed call does instead, and how many calls of its key came
  /// since it was set.
  struct Keyed {
    CallKey key;
    int seen = 0;
    std::optional<ErrorNumber> number;
    std::optional<std::size_t> fits;
    std::function<void()> action;
  };
  /// Counts and records the call and raises the planned failure, if this is the call; shown is
  /// the name its cause gives; a read gives its offset and length.
  void enter(Op op, const std::string& name, const std::string& shown, Offset offset = 0,
             std::size_t length = 0);
  /// What a call of op on shown was doing, as its cause begins: "cannot read \"fw.exe\"".
  static std::string doing(Op op, const std::string& shown);
  /// Counts and records the call and returns the planned failure, if this is the call; a read
  /// gives its offset and length, by which a keyed switch knows it.
  std::optional<ErrorNumber> planned(Op op, const std::string& name, Offset offset = 0,
                                     std::size_t length = 0) noexcept;
  /// The bytes a read at offset moves into buffer, a planned cut applied, up to a bad byte (then
  /// with its failure); records them.
  ReadResult copy_out(const OpenFile& file, Offset offset, std::span<std::uint8_t> buffer);
  /// Raises 76 when the directory of key does not exist, its cause behind doing.
  void require_directory_of(const std::string& full, std::string_view doing);
  /// Marks the call under way as failed with number and raises it.
  [[noreturn]] void refuse(ErrorNumber number, std::string cause);
  std::shared_ptr<Node> find(const std::string& full) const;
  OpenFile& handle_of(Handle handle);
  /// The full name of the file behind handle, empty when it is not open.
  std::string name_of(Handle handle) const;
  /// The name the program opened handle under, empty when it is not open.
  std::string shown_of(Handle handle) const;

  std::string cwd_;
  std::set<std::string> directories_;
  /// Symbolic links: full name to the full name of their target.
  std::map<std::string, std::string> symbolic_links_;
  std::map<std::string, std::shared_ptr<Node>> files_;
  std::map<Handle, OpenFile> handles_;
  std::map<Handle, Folder> folders_;
  std::uint64_t nodes_made_ = 0;
  Handle next_handle_ = 3;
  std::optional<std::size_t> capacity_;
  std::map<Op, int> calls_;
  std::vector<Operation> operations_;
  std::optional<std::pair<std::size_t, ErrorNumber>> planned_call_;
  std::optional<std::pair<std::size_t, std::size_t>> planned_cut_;
  std::optional<std::pair<std::size_t, std::size_t>> planned_read_cut_;
  std::optional<std::pair<std::size_t, std::function<void()>>> planned_action_;
  std::optional<Op> planned_action_only_;
  std::vector<Keyed> keyed_;
  /// The call (1-based, among all calls) a keyed cut applies to, and the bytes it moves.
  std::optional<std::pair<std::size_t, std::size_t>> keyed_cut_;
  std::set<std::string> refusing_folders_;
  /// Each temporary file's output name as the program gave it.
  std::map<std::string, std::string> outputs_;
  int temporaries_made_ = 0;
  bool keep_written_ = true;
  std::string standard_error_text_;
  /// Reads may come from the pass's workers at once: they and the record they add take turns.
  std::mutex read_mutex_;
};

/// True when call index (0-based) of ops is a read of a comparison: one of the reads that follow
/// a comparison's open (OpenQuietly) with only reads in between. Its failure is an answer, but
/// for a read of the source, which ends the run with 57. Every other read's failure either ends
/// the run or, for a read the searches' pass made ahead, is read again where its bytes are needed.
bool is_comparison_read(const std::vector<MemoryFileSystem::Operation>& ops, std::size_t index);

}  // namespace romsift
