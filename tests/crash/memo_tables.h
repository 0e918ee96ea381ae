// Memo tables for the crash and shared-folder tests: a dBase III table with
// a memo field and its .dbt, written byte by byte.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "../unit/fixture.h"

namespace crash {

using fixture::Bytes;

// dBase III memo file: a header block, then each text in 512-byte blocks
// ended by two end-of-memo bytes.
inline Bytes dbase3_memo(const std::vector<std::string>& texts) {
  Bytes memo(512, 0);
  std::uint32_t next = 1;
  Bytes blocks;
  for (const std::string& text : texts) {
    Bytes block(text.begin(), text.end());
    block.push_back(0x1A);
    block.push_back(0x1A);
    block.resize((block.size() + 511) / 512 * 512, 0);
    blocks.insert(blocks.end(), block.begin(), block.end());
    next += block.size() / 512;
  }
  for (int i = 0; i < 4; ++i) memo[i] = (next >> (8 * i)) & 0xFF;
  memo.insert(memo.end(), blocks.begin(), blocks.end());
  return memo;
}

// A memo table of `n` records, each with its own memo text.
inline std::pair<Bytes, Bytes> memo_table(int n, const std::string& tag) {
  fixture::Table t;
  t.version = 0x83;
  t.fields = {{"NOMBRE", 'C', 8}, {"NOTA", 'M', 10}};
  std::vector<std::string> texts;
  for (int i = 0; i < n; ++i) {
    texts.push_back(tag + " nota " + std::to_string(i) +
                    std::string(i * 40, 'x'));
    t.records.push_back(fixture::record(
        t, ' ', {tag + std::to_string(i), "          "}));
  }
  Bytes memo = dbase3_memo(texts);
  // Block numbers as the builder laid the texts out.
  std::uint32_t block = 1;
  for (int i = 0; i < n; ++i) {
    std::string number = std::to_string(block);
    number.insert(0, 10 - number.size(), ' ');
    t.records[i].replace(9, 10, number);
    block += (texts[i].size() + 2 + 511) / 512;
  }
  return {fixture::bytes_of(t), memo};
}

}  // namespace crash
