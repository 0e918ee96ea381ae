// What the code-page layer and the export need from the library: values
// rewritten field by field, records streamed in order, and the header byte
// that names the code page.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <list>
#include <map>
#include <mutex>

#include "fixture.h"

using namespace fixture;

namespace {

class CodePageLibrary : public ::testing::Test {
 protected:
  void TearDown() override { closedb(0); }
  void open(const Bytes& bytes) {
    path = dir.file("t.dbf");
    write_file(path, bytes);
    capture_stdout([&] { ASSERT_EQ(opendb(path.c_str(), 0), 0); });
  }
  // A text, a memo, a number and a binary integer field, so that what is
  // not the editor's to write stands between what is.
  static Table mixed() {
    Table t;
    t.version = 0x30;  // Visual FoxPro: I fields are binary
    t.fields = {{"NOMBRE", 'C', 6},
                {"NOTAS", 'M', 4},
                {"CANT", 'N', 3},
                {"CLAVE", 'I', 4}};
    t.records = {record(t, ' ', {"ab", std::string("\0\0\0\0", 4), " 12",
                                 std::string("abcd", 4)}),
                 record(t, '*', {"cd", std::string("ab\0\0", 4), "  7",
                                 std::string("zzzz", 4)})};
    return t;
  }
  TempDir dir;
  std::string path;
};

TEST_F(CodePageLibrary, PerFieldRewriteTouchesOnlyWritableValues) {
  const Table t = mixed();
  const Bytes before = bytes_of(t);
  open(before);
  std::map<int, int> calls;
  EXPECT_EQ(capture_stdout([&] {
              EXPECT_EQ(mapeacamposdb(0,
                                      [&](std::uint32_t, int field,
                                          unsigned char* value,
                                          std::size_t length) {
                                        ++calls[field];
                                        for (std::size_t i = 0; i < length; ++i)
                                          value[i] = 'X';
                                        return true;
                                      }),
                        0);
            }),
            "Cambiando Minusculas a Mayusculas\n");
  EXPECT_EQ(calls, (std::map<int, int>{{0, 2}, {2, 2}}));
  Table expected = t;
  expected.records = {record(t, ' ', {"XXXXXX", std::string("\0\0\0\0", 4),
                                      "XXX", std::string("abcd", 4)}),
                      record(t, '*', {"XXXXXX", std::string("ab\0\0", 4),
                                      "XXX", std::string("zzzz", 4)})};
  Bytes after = bytes_of(expected);
  EXPECT_EQ(read_file(path), after);
  // The slot goes on with the new file.
  EXPECT_EQ(leecampo(0, 1, 0), "XXXXXX");
  closedb(0);  // which takes the old one, kept for undo, with it
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"t.dbf"});
}

TEST_F(CodePageLibrary, RecordsAreStreamedInOrderAndTheVisitCanStop) {
  Table t;
  for (int f = 0; f < 10; ++f)  // a few hundred records a block
    t.fields.push_back({"F" + std::to_string(f), 'C', 250});
  for (int k = 0; k < 1000; ++k)
    t.records.push_back(record(t, k % 3 ? ' ' : '*', {std::to_string(k)}));
  open(bytes_of(t));
  std::uint32_t next = 0;
  int blocks = 0;
  ASSERT_EQ(recorredb(0,
                      [&](std::uint32_t first, const unsigned char* records,
                          std::uint32_t count) {
                        EXPECT_EQ(first, next);
                        for (std::uint32_t r = 0; r < count; ++r) {
                          const unsigned char* rec =
                              records + std::size_t{r} * tamaregs[0];
                          EXPECT_EQ(rec[0], (first + r) % 3 ? ' ' : '*');
                          EXPECT_EQ(std::string(
                                        reinterpret_cast<const char*>(rec + 1),
                                        std::to_string(first + r).size()),
                                    std::to_string(first + r));
                        }
                        next += count;
                        ++blocks;
                        return true;
                      }),
            0);
  EXPECT_EQ(next, 1000u);
  EXPECT_GT(blocks, 1);
  int visits = 0;
  EXPECT_EQ(recorredb(0,
                      [&](std::uint32_t, const unsigned char*, std::uint32_t) {
                        return ++visits < 2;
                      }),
            -1);
  EXPECT_EQ(visits, 2);
}

// Each block lands where the caller says, so it can be kept while the next
// is read, on one thread or several; blocks are placed in order; no place
// for a block, or a visit that says so, stops.
TEST_F(CodePageLibrary, BlocksAreReadIntoTheCallersMemoryOnOneThreadOrMore) {
  Table t;
  for (int f = 0; f < 10; ++f)
    t.fields.push_back({"F" + std::to_string(f), 'C', 250});
  for (int k = 0; k < 3000; ++k)
    t.records.push_back(record(t, ' ', {std::to_string(k)}));
  open(bytes_of(t));
  for (unsigned threads : {1u, 4u}) {
    SCOPED_TRACE(threads);
    std::mutex lock;
    std::list<std::vector<unsigned char>> kept;  // in the order placed
    std::map<const unsigned char*, std::uint32_t> first_of;
    ASSERT_EQ(recorredb(
                  0, threads,
                  [&](std::uint32_t count) {
                    std::lock_guard<std::mutex> hold(lock);
                    kept.emplace_back(std::size_t{count} * tamaregs[0]);
                    return kept.back().data();
                  },
                  [&](std::uint32_t first, const unsigned char* records,
                      std::uint32_t count) {
                    std::lock_guard<std::mutex> hold(lock);
                    EXPECT_EQ(std::size_t{count} * tamaregs[0],
                              std::find_if(kept.begin(), kept.end(),
                                           [&](const auto& block) {
                                             return block.data() == records;
                                           })
                                  ->size());
                    first_of[records] = first;
                    return true;
                  }),
              0);
    ASSERT_GT(kept.size(), 4u);
    // Every block, in the order placed, holds the records that follow the
    // last one's, all still there once all are read.
    std::uint32_t k = 0;
    for (const auto& block : kept) {
      EXPECT_EQ(first_of[block.data()], k);
      for (std::size_t at = 0; at < block.size(); at += tamaregs[0], ++k)
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(&block[at + 1]),
                              std::to_string(k).size()),
                  std::to_string(k));
    }
    EXPECT_EQ(k, 3000u);

    std::vector<unsigned char> memory(kept.front().size());
    int places = 0;
    EXPECT_EQ(recorredb(
                  0, threads,
                  [&](std::uint32_t) -> unsigned char* {
                    return ++places > 2 ? nullptr : memory.data();
                  },
                  [](std::uint32_t, const unsigned char*, std::uint32_t) {
                    return true;
                  }),
              -1);
    EXPECT_EQ(places, 3);
    std::atomic<int> visits{0};
    EXPECT_EQ(recorredb(
                  0, threads,
                  [&](std::uint32_t count) {
                    std::lock_guard<std::mutex> hold(lock);
                    kept.emplace_back(std::size_t{count} * tamaregs[0]);
                    return kept.back().data();
                  },
                  [&](std::uint32_t, const unsigned char*, std::uint32_t) {
                    return ++visits < 2;
                  }),
              -1);
    // Only the blocks already handed out when it stopped are visited.
    EXPECT_LE(visits, static_cast<int>(threads) + 1);
  }
}

// A count beyond the file: only the records that are there.
TEST_F(CodePageLibrary, StreamingReadsOnlyTheRecordsTheFileHolds) {
  Table t = sample_table();
  t.count = 9;
  open(bytes_of(t));
  std::uint32_t seen = 0;
  EXPECT_EQ(recorredb(0,
                      [&](std::uint32_t, const unsigned char*,
                          std::uint32_t count) {
                        seen += count;
                        return true;
                      }),
            0);
  EXPECT_EQ(seen, 3u);
}

// The sample for guessing a table's code page: the text values only, all of
// them in a small table, runs spread from the first record to the last in a
// big one, never much more than the limit.
TEST_F(CodePageLibrary, TheSampleVisitsTextValuesSpreadOverTheTable) {
  Table t;
  t.fields = {{"NOMBRE", 'C', 8}, {"CANT", 'N', 4}, {"OTRO", 'C', 3}};
  for (int k = 0; k < 10000; ++k)
    t.records.push_back(record(t, ' ', {std::to_string(k), "1", "x"}));
  open(bytes_of(t));
  struct Case {
    std::size_t limit;
    std::size_t most;  // records visited at most
  };
  for (const Case c : {Case{1 << 20, 10000}, Case{16 * 16, 16}, Case{1, 1}}) {
    SCOPED_TRACE(c.limit);
    std::vector<int> names;
    std::map<int, int> fields;
    ASSERT_EQ(muestradb(0, c.limit,
                        [&](int field, const unsigned char* value,
                            std::size_t length) {
                          ++fields[field];
                          if (field == 0)
                            names.push_back(std::stoi(std::string(
                                reinterpret_cast<const char*>(value), length)));
                          else
                            EXPECT_EQ(std::string(reinterpret_cast<const char*>(
                                                      value),
                                                  length),
                                      "x  ");
                        }),
              0);
    EXPECT_EQ(fields.size(), 2u);  // the number field is not text
    EXPECT_LE(names.size(), c.most);
    EXPECT_GE(names.size(), std::min<std::size_t>(c.most, 1));
    EXPECT_EQ(names.front(), 0);
    if (c.most > 1) {
      EXPECT_EQ(names.back(), 9999);
    }
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  }
}

TEST_F(CodePageLibrary, DriverByteIsTheOnlyByteWritten) {
  const Table t = sample_table();
  Bytes expected = bytes_of(t);
  open(expected);
  ASSERT_EQ(fijaidiomadb(0, 0x26), 0);
  expected[29] = 0x26;
  EXPECT_EQ(read_file(path), expected);  // no date stamp either
  EXPECT_EQ(cabememo[0][29], 0x26);
}

// A layout that cannot be written safely opens for reading only; neither
// rewrite touches it.
TEST_F(CodePageLibrary, ReadOnlyTablesRefuseBoth) {
  Bytes b = bytes_of(sample_table());
  b[10] = 99;  // a record length no field list gives
  open(b);
  ASSERT_FALSE(sololecturadb[0].empty());
  EXPECT_EQ(fijaidiomadb(0, 0x26), -1);
  EXPECT_EQ(fallodb, kSoloLectura);
  EXPECT_EQ(mapeacamposdb(
                0, [](std::uint32_t, int, unsigned char*, std::size_t) {
                  return true;
                }),
            -1);
  EXPECT_EQ(fallodb, kSoloLectura);
  EXPECT_EQ(read_file(path), b);
}

}  // namespace
