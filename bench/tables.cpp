#include "tables.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <stdexcept>

#include "internal.h"

namespace bench {

namespace {

constexpr std::size_t kBlock = 1 << 20;

[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error(what);
}

std::string directory_of(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

}  // namespace

unsigned record_length(const std::vector<Field>& fields) {
  unsigned length = 1;
  for (const Field& f : fields) length += f.length;
  return length;
}

std::vector<Field> narrow_fields() {
  return {{"NOMBRE", 'C', 20},
          {"IMPORTE", 'N', 8},
          {"ALTA", 'D', 8},
          {"NOTAS", 'C', 30}};
}

std::vector<Field> wide_fields() {
  std::vector<Field> fields = narrow_fields();
  fields.push_back({"TEXTO1", 'C', 250});
  fields.push_back({"TEXTO2", 'C', 250});
  fields.push_back({"TEXTO3", 'C', 250});
  fields.push_back({"TEXTO4", 'C', 183});
  return fields;
}

Bytes make_table(const std::vector<Field>& fields, std::uint32_t records,
                 bool half_marked, std::uint32_t seed) {
  std::mt19937 random(seed);
  const unsigned length = record_length(fields);
  Bytes b(32, 0);
  b[0] = 3;
  b[1] = 124;
  b[2] = 1;
  b[3] = 1;
  for (int i = 0; i < 4; ++i) b[4 + i] = (records >> (8 * i)) & 0xFF;
  const unsigned header = 32 + 32 * fields.size() + 1;
  b[8] = header & 0xFF;
  b[9] = header >> 8;
  b[10] = length & 0xFF;
  b[11] = length >> 8;
  for (const Field& f : fields) {
    unsigned char d[32] = {};
    std::memcpy(d, f.name, std::min<std::size_t>(std::strlen(f.name), 11));
    d[11] = f.type;
    d[16] = f.length;
    b.insert(b.end(), d, d + 32);
  }
  b.push_back(0x0D);

  static const char letters[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789 ";
  std::vector<int> repeated(3000);
  for (int& v : repeated) v = static_cast<int>(random() % 2000000) - 1000000;
  std::string record;
  for (std::uint32_t k = 0; k < records; ++k) {
    record.assign(1, half_marked && random() % 2 ? '*' : ' ');
    for (const Field& f : fields) {
      std::string value;
      if (f.type == 'N') {
        char text[32];
        std::snprintf(text, sizeof text, "%*d", static_cast<int>(f.length),
                      repeated[random() % repeated.size()]);
        value = text;
      } else if (f.type == 'D') {
        char text[16];
        std::snprintf(text, sizeof text, "%04d%02d%02d",
                      1950 + static_cast<int>(random() % 75),
                      1 + static_cast<int>(random() % 12),
                      1 + static_cast<int>(random() % 28));
        value = text;
      } else {
        const unsigned used = f.length <= 30 ? f.length : f.length / 2;
        for (unsigned i = 0; i < used; ++i) {
          value += letters[random() % (sizeof letters - 1)];
        }
      }
      value.resize(f.length, ' ');
      record += value;
    }
    b.insert(b.end(), record.begin(), record.end());
  }
  b.push_back(0x1A);
  return b;
}

void write_file(const std::string& path, const Bytes& bytes) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) fail("cannot write " + path);
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) fail("cannot write " + path);
    done += static_cast<std::size_t>(n);
  }
  if (fsync(fd) != 0) fail("cannot sync " + path);
  close(fd);
}

Bytes read_file(const std::string& path) {
  Bytes bytes;
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) fail("cannot read " + path);
  unsigned char block[1 << 16];
  for (ssize_t n; (n = read(fd, block, sizeof block)) > 0;) {
    bytes.insert(bytes.end(), block, block + n);
  }
  close(fd);
  return bytes;
}

void durable_copy(const std::string& from, const std::string& to) {
  durable_copy(from, to, UINT64_MAX);
}

void durable_copy(const std::string& from, const std::string& to,
                  std::uint64_t kept) {
  const std::string temp = to + ".floor";
  int in = open(from.c_str(), O_RDONLY);
  int out = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (in < 0 || out < 0) fail("cannot copy " + from);
  std::vector<unsigned char> block(kBlock);
  std::uint64_t written = 0;
  for (ssize_t n; (n = read(in, block.data(), block.size())) > 0;) {
    const ssize_t part =
        static_cast<ssize_t>(std::min<std::uint64_t>(n, kept - written));
    if (write(out, block.data(), part) != part) fail("cannot copy " + from);
    written += part;
  }
  if (fsync(out) != 0) fail("cannot sync " + temp);
  close(out);
  close(in);
  if (rename(temp.c_str(), to.c_str()) != 0) fail("cannot rename " + temp);
  int dir = open(directory_of(to).c_str(), O_RDONLY | O_DIRECTORY);
  if (dir >= 0) {
    fsync(dir);
    close(dir);
  }
}

std::uint64_t packed_size(const Bytes& table) {
  const std::size_t first = table[8] | table[9] << 8;
  const std::size_t length = table[10] | table[11] << 8;
  std::uint64_t size = table.size();
  for (std::size_t at = first; at + length <= table.size(); at += length)
    if (table[at] == '*') size -= length;
  return size;
}

std::uint64_t plain_read(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) fail("cannot read " + path);
  std::vector<unsigned char> block(kBlock);
  std::uint64_t total = 0;
  for (ssize_t n; (n = read(fd, block.data(), block.size())) > 0;) total += n;
  close(fd);
  return total;
}

void exchange_sort_image(Bytes& image, const std::vector<Field>& fields,
                         int field, int direction) {
  const std::size_t first = 32 + 32 * fields.size() + 1;
  const std::size_t length = record_length(fields);
  const std::uint32_t n = image[4] + 256u * image[5];
  std::size_t key = 1;
  for (int j = 0; j < field; ++j) key += fields[j].length;
  const std::size_t key_length = fields[field].length;
  const bool numeric = fields[field].type == 'N';
  char text[200];
  auto number = [&](std::uint32_t k) {
    std::memcpy(text, image.data() + first + k * length + key, key_length);
    text[key_length] = '\0';
    long value = std::strtol(text, nullptr, 10);
    return static_cast<int>(std::clamp<long>(value, INT_MIN, INT_MAX));
  };
  Bytes scratch(length);
  auto exchange = [&](std::uint32_t i, std::uint32_t j) {
    unsigned char* ri = image.data() + first + i * length;
    unsigned char* rj = image.data() + first + j * length;
    std::memcpy(scratch.data(), rj, length);
    std::memcpy(rj, ri, length);
    std::memcpy(ri, scratch.data(), length);
  };
  for (std::uint32_t i = 0; i < n; ++i) {
    for (std::uint32_t j = 0; j < n; ++j) {
      int c;
      if (numeric) {
        const int a = number(i), b = number(j);
        c = a < b ? -1 : a > b;
      } else {
        c = std::memcmp(image.data() + first + i * length + key,
                        image.data() + first + j * length + key, key_length);
      }
      if (direction == 0 ? c < 0 : c > 0) exchange(i, j);
    }
  }
}

void exchange_sort_file(const std::string& path,
                        const std::vector<Field>& fields, int field,
                        int direction) {
  std::FILE* f = std::fopen(path.c_str(), "r+b");
  if (!f) fail("cannot open " + path);
  std::fseek(f, 0, SEEK_END);
  const long size = std::ftell(f);
  Bytes image(size);
  std::fseek(f, 0, SEEK_SET);
  if (std::fread(image.data(), 1, size, f) != static_cast<std::size_t>(size)) {
    fail("cannot read " + path);
  }
  exchange_sort_image(image, fields, field, direction);
  std::fseek(f, 0, SEEK_SET);
  std::fwrite(image.data(), 1, image.size(), f);
  std::fclose(f);
}

void sort_image(const Bytes& image, const std::vector<Field>& fields, int field,
                int direction, Bytes& sorted) {
  const std::size_t first = 32 + 32 * fields.size() + 1;
  const std::size_t length = record_length(fields);
  const std::uint32_t n = image[4] + 256u * image[5];
  std::size_t key = 1;
  for (int j = 0; j < field; ++j) key += fields[j].length;
  const std::uint32_t key_length = fields[field].length;
  Bytes keys(std::size_t{n} * key_length);
  for (std::uint32_t k = 0; k < n; ++k) {
    std::memcpy(keys.data() + std::size_t{k} * key_length,
                image.data() + first + k * length + key, key_length);
  }
  const std::vector<std::uint32_t> order = dbase_internal::exchange_sort_order(
      keys.data(), n, key_length, fields[field].type == 'N', direction != 0);
  sorted.resize(image.size());
  std::memcpy(sorted.data(), image.data(), first);
  for (std::uint32_t t = 0; t < n; ++t) {
    std::memcpy(sorted.data() + first + std::size_t{t} * length,
                image.data() + first + std::size_t{order[t]} * length, length);
  }
  const std::size_t tail = first + std::size_t{n} * length;
  std::memcpy(sorted.data() + tail, image.data() + tail, image.size() - tail);
}

}  // namespace bench
