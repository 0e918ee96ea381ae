// Test helpers: DBF bytes written directly, temporary directories, stdout
// capture and forked children.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "dbaselib.h"

namespace fixture {

using Bytes = std::vector<unsigned char>;

// What `command` writes to standard output, read to its end; its status
// (as pclose gives it) in `status` when asked for.
inline std::string command_output(const std::string& command,
                                  int* status = nullptr) {
  std::string out;
  std::FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) {
    if (status) *status = -1;
    return out;
  }
  char chunk[4096];
  for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;)
    out.append(chunk, n);
  const int result = pclose(pipe);
  if (status) *status = result;
  return out;
}

#ifdef PEERS_DIR
// dbfread's count and live records, each value in hex (read_values.py).
inline std::string dbfread_listing(const std::string& path) {
  return command_output("/usr/bin/python3 " PEERS_DIR "/read_values.py '" +
                        path + "' 2>&1");
}
#endif


struct Field {
  std::string name;
  char type;
  unsigned length;
  unsigned decimals = 0;
  unsigned char flags = 0;  // descriptor byte 18 (Visual FoxPro)
  std::uint32_t next = 0;   // autonumber's next value, bytes 19-22
  unsigned char step = 0;   // and its step, byte 23
};

struct Table {
  std::vector<Field> fields;
  std::vector<std::string> records;  // flag byte + values, padded to length
  bool filler = false;
  bool end_marker = true;
  int count = -1;  // header count; -1: the number of records
  unsigned char version = 3;
  unsigned char driver = 0;  // language driver, header offset 29
};

inline unsigned record_length(const Table& t) {
  unsigned length = 1;
  for (const Field& f : t.fields) length += f.length;
  return length;
}

// A record from its flag and values, each value padded with spaces.
inline std::string record(const Table& t, char flag,
                          const std::vector<std::string>& values) {
  std::string r(1, flag);
  for (std::size_t i = 0; i < t.fields.size(); ++i) {
    std::string v = i < values.size() ? values[i] : "";
    v.resize(t.fields[i].length, ' ');
    r += v;
  }
  return r;
}

inline Bytes bytes_of(const Table& t) {
  Bytes b(32, 0);
  b[0] = t.version;
  unsigned count = t.count < 0 ? t.records.size() : t.count;
  for (int i = 0; i < 4; ++i) b[4 + i] = (count >> (8 * i)) & 0xFF;
  unsigned header = 32 + 32 * t.fields.size() + 1;
  b[8] = header & 0xFF;
  b[9] = header >> 8;
  unsigned length = record_length(t);
  b[10] = length & 0xFF;
  b[11] = length >> 8;
  b[29] = t.driver;
  unsigned displacement = 1;  // Visual FoxPro's: where in the record
  for (const Field& f : t.fields) {
    unsigned char d[32] = {};
    if (t.version >= 0x30 && t.version <= 0x32)
      for (int i = 0; i < 4; ++i) d[12 + i] = (displacement >> (8 * i)) & 0xFF;
    displacement += f.length;
    for (std::size_t k = 0; k < f.name.size() && k < 11; ++k) d[k] = f.name[k];
    d[11] = f.type;
    d[16] = f.length;
    d[17] = f.decimals;
    d[18] = f.flags;
    for (int i = 0; i < 4; ++i) d[19 + i] = (f.next >> (8 * i)) & 0xFF;
    d[23] = f.step;
    b.insert(b.end(), d, d + 32);
  }
  b.push_back(0x0D);
  if (t.filler) b.push_back(0x00);
  for (const std::string& r : t.records) b.insert(b.end(), r.begin(), r.end());
  if (t.end_marker) b.push_back(0x1A);
  return b;
}

inline void write_file(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

inline Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// A fresh directory, removed with its contents at the end of the test.
class TempDir {
 public:
  TempDir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "dbase-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(path_)) {
      names.push_back(e.path().filename().string());
    }
    return names;
  }

 private:
  std::string path_;
};

// What `action` prints to stdout.
inline std::string capture_stdout(const std::function<void()>& action) {
  std::fflush(stdout);
  std::FILE* sink = std::tmpfile();
  int saved = dup(1);
  dup2(fileno(sink), 1);
  action();
  std::fflush(stdout);
  dup2(saved, 1);
  close(saved);
  std::string text;
  std::rewind(sink);
  for (int c; (c = std::fgetc(sink)) != EOF;) text += static_cast<char>(c);
  std::fclose(sink);
  return text;
}

struct ChildResult {
  int status = -1;  // exit status, or -1 when killed by a signal
  std::string out;  // what the child printed to stdout
};

// Runs `action` in a forked child (fresh date stamp, or a call that stops the
// process) and returns its exit status: 0 when the action returns.
inline ChildResult in_child(const std::function<void()>& action) {
  std::fflush(stdout);
  std::FILE* sink = std::tmpfile();
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fileno(sink), 1);
    action();
    std::fflush(stdout);
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ChildResult result;
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::rewind(sink);
  for (int c; (c = std::fgetc(sink)) != EOF;)
    result.out += static_cast<char>(c);
  std::fclose(sink);
  return result;
}

// A table of a text, a number, a date and a logical field.
inline Table sample_table() {
  Table t;
  t.fields = {{"NOMBRE", 'C', 10},
              {"EDAD", 'N', 3},
              {"ALTA", 'D', 8},
              {"SOCIO", 'L', 1}};
  t.records = {record(t, ' ', {"ANA", " 31", "20230115", "T"}),
               record(t, ' ', {"LUIS", "  7", "19991231", "F"}),
               record(t, '*', {"MARTA", "102", "20000229", "T"})};
  return t;
}

}  // namespace fixture
