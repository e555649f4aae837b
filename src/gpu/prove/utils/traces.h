// Jagged traces: the columns of several tables of different heights packed into one dense buffer
// of field values, with the lists that say where every column lies.
//
// The dense buffer has two parts, the preprocessed columns of all tables and then their main
// columns; each part is padded with one padding column up to a whole number of stacked columns
// of height 2^k (k the log stacking height, at least 2^k values per part), so that a commitment
// can view a part as a matrix of columns of height 2^k. Columns, numbered from 0: the tables'
// preprocessed columns in list order, the preprocessed padding column (if any), the tables' main
// columns in list order, the main padding column (if any). Every height is even, so the three
// lists work in pairs of values:
//   column_index[m]     the column of value pair m (values 2m and 2m + 1);
//   start_indices[j]    the first pair of column j (one more entry than columns; the last is the
//                       pair count);
//   column_heights[j]   half the height of column j.
//
// Inconsistent input is fatal: an odd height ("heights must be even"), a dense length other than
// the two padded parts ("dense buffer length must equal padded_preprocessed + padded_main"), a
// table name listed twice (the name-keyed maps could describe only one of them), a log stacking
// height of 0 (its padding column could have an odd height) or above 31, and sizes the 32-bit
// lists cannot index (more than 2^32 − 1 value pairs or columns) or that overflow 64 bits.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "field/koala_bear.h"
#include "gpu/prove/cuda/buffer.h"
#include "gpu/prove/cuda/task.h"

namespace vask::gpu::prove {

using field::kb31_t;

// One table of a chip layout: every column of the table has `height` rows.
struct ChipLayoutEntry {
  std::string name;
  std::uint64_t preprocessed_columns = 0;
  std::uint64_t main_columns = 0;
  std::uint64_t height = 0;
};

// The tables in the order their columns are laid out.
using AbstractChipLayoutWithHeights = std::vector<ChipLayoutEntry>;

// Where one table's columns of one part lie in the dense values: column c occupies values
// start + c·height to start + (c + 1)·height − 1; end = start + columns·height.
struct TableRange {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::uint64_t height = 0;
  std::uint64_t columns = 0;
  friend bool operator==(const TableRange&, const TableRange&) = default;
};

// Keyed by the table name's bytes (std::string orders as unsigned bytes).
using TableMap = std::map<std::string, TableRange, std::less<>>;

// Everything a jagged trace says about its dense values except the values themselves and the
// pair-to-column list, which is as long as the values (half their count). The persistent prover
// keeps this per bank while it refills the dense values per job.
struct JaggedTraceLayout {
  std::uint64_t padded_preprocessed = 0;  // the main part starts at this value offset
  std::uint64_t padded_main = 0;
  std::uint64_t preprocessed_columns = 0;  // sum over the tables, padding not counted
  std::uint64_t preprocessed_padding = 0;  // padded_preprocessed minus the preprocessed area
  std::uint64_t main_padding = 0;
  std::uint64_t preprocessed_padding_columns = 0;  // 1 when preprocessed_padding is not 0
  std::uint64_t main_padding_columns = 0;
  TableMap preprocessed_tables;
  TableMap main_tables;
  std::vector<std::uint32_t> start_indices;
  std::vector<std::uint32_t> column_heights;

  // The layout of these tables with log stacking height k; fatal on inconsistent input (all the
  // checks above but the dense length).
  static JaggedTraceLayout of(const AbstractChipLayoutWithHeights& tables, std::uint32_t k);

  std::uint64_t dense_len() const { return padded_preprocessed + padded_main; }
  std::uint64_t column_count() const { return column_heights.size(); }
  // The column of every value pair (dense_len() / 2 entries).
  std::vector<std::uint32_t> column_index() const;
};

// The host form of the containers holds ordinary vectors.
template <class T>
using HostVector = std::vector<T>;

// The dense values and the part bookkeeping; `Buf` is HostVector or DeviceBuffer.
template <template <class> class Buf>
struct TraceDenseData {
  Buf<kb31_t> dense;
  std::uint64_t padded_preprocessed = 0;
  std::uint64_t preprocessed_columns = 0;
  std::uint64_t preprocessed_padding = 0;
  std::uint64_t main_padding = 0;
  std::uint64_t preprocessed_padding_columns = 0;
  std::uint64_t main_padding_columns = 0;
  TableMap preprocessed_tables;
  TableMap main_tables;
};

template <template <class> class Buf>
struct JaggedTraceMle {
  Buf<std::uint32_t> column_index;
  Buf<std::uint32_t> start_indices;
  Buf<std::uint32_t> column_heights;
  TraceDenseData<Buf> dense_data;

  // The host jagged trace of `dense` (taken over without a copy) laid out as `tables` with log
  // stacking height k. Fatal on inconsistent input (see the top of this file).
  static JaggedTraceMle from_chip_layout(std::vector<kb31_t> dense, const AbstractChipLayoutWithHeights& tables,
                                         std::uint32_t k);

  // Uploads the dense values and then the three lists into new device buffers of the scope
  // (queued on its stream; nothing waits) and releases the host vectors. A failed upload is
  // fatal with the copy error's debug form.
  JaggedTraceMle<DeviceBuffer> into_device(const TaskScope& scope) &&;
};

using HostJaggedTraceMle = JaggedTraceMle<HostVector>;
using DeviceJaggedTraceMle = JaggedTraceMle<DeviceBuffer>;

template <>
HostJaggedTraceMle HostJaggedTraceMle::from_chip_layout(std::vector<kb31_t> dense,
                                                        const AbstractChipLayoutWithHeights& tables, std::uint32_t k);
template <>
DeviceJaggedTraceMle HostJaggedTraceMle::into_device(const TaskScope& scope) &&;

}  // namespace vask::gpu::prove
