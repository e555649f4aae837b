// Jagged trace layout: the bookkeeping of the bank layout and of small layouts, the refusals,
// and the move to the device.
#include <cstdint>
#include <string>
#include <vector>

#include "field/koala_bear.h"
#include "gpu/prove/utils/traces.h"
#include "support.h"

namespace vask::gpu::prove::test {
namespace {

std::vector<kb31_t> counting_values(std::uint64_t n) {
  std::vector<kb31_t> out(n);
  for (std::uint64_t i = 0; i < n; ++i) out[i] = kb31_t::from_canonical(static_cast<std::uint32_t>(i + 1));
  return out;
}

std::vector<std::uint32_t> repeated(std::uint32_t value, std::size_t count) {
  return std::vector<std::uint32_t>(count, value);
}

// Every field of the two forms but the dense values.
template <template <class> class A, template <class> class B>
void expect_same_bookkeeping(const TraceDenseData<A>& a, const TraceDenseData<B>& b) {
  EXPECT_EQ(a.padded_preprocessed, b.padded_preprocessed);
  EXPECT_EQ(a.preprocessed_columns, b.preprocessed_columns);
  EXPECT_EQ(a.preprocessed_padding, b.preprocessed_padding);
  EXPECT_EQ(a.main_padding, b.main_padding);
  EXPECT_EQ(a.preprocessed_padding_columns, b.preprocessed_padding_columns);
  EXPECT_EQ(a.main_padding_columns, b.main_padding_columns);
  EXPECT_EQ(a.preprocessed_tables, b.preprocessed_tables);
  EXPECT_EQ(a.main_tables, b.main_tables);
}

// The prover's bank: one table of 1 preprocessed and 16 main columns of 2^23 rows, k = 23. The
// layout alone is checked here; with its 142,606,336 dense values it runs in the large program.
TEST(JaggedTraceLayout, BankLayoutNumbers) {
  constexpr std::uint64_t kHeight = 8'388'608;
  const JaggedTraceLayout layout = JaggedTraceLayout::of({{"v4-bank-0-dynamic", 1, 16, kHeight}}, 23);
  EXPECT_EQ(layout.padded_preprocessed, 8'388'608u);
  EXPECT_EQ(layout.padded_main, 134'217'728u);
  EXPECT_EQ(layout.dense_len(), 142'606'336u);
  EXPECT_EQ(layout.preprocessed_columns, 1u);
  EXPECT_EQ(layout.preprocessed_padding, 0u);
  EXPECT_EQ(layout.main_padding, 0u);
  EXPECT_EQ(layout.preprocessed_padding_columns, 0u);
  EXPECT_EQ(layout.main_padding_columns, 0u);
  EXPECT_EQ(layout.column_heights, repeated(4'194'304, 17));
  ASSERT_EQ(layout.start_indices.size(), 18u);
  for (std::uint32_t j = 0; j <= 17; ++j) EXPECT_EQ(layout.start_indices[j], j * 4'194'304u) << j;
  EXPECT_EQ(layout.start_indices.back(), 71'303'168u);
  const TableMap preprocessed = {{"v4-bank-0-dynamic", {0, 8'388'608, kHeight, 1}}};
  const TableMap main = {{"v4-bank-0-dynamic", {8'388'608, 142'606'336, kHeight, 16}}};
  EXPECT_EQ(layout.preprocessed_tables, preprocessed);
  EXPECT_EQ(layout.main_tables, main);
}

// k = 3, one table of height 2 with 3 preprocessed and 5 main columns: both parts padded, the
// main padding column taller than the table's columns.
TEST(JaggedTraceMle, SmallLayoutWithPaddingInBothParts) {
  const HostJaggedTraceMle trace = HostJaggedTraceMle::from_chip_layout(counting_values(24), {{"t", 3, 5, 2}}, 3);
  const TraceDenseData<HostVector>& d = trace.dense_data;
  EXPECT_EQ(d.dense, counting_values(24)) << "the values are taken over unchanged";
  EXPECT_EQ(d.padded_preprocessed, 8u);
  EXPECT_EQ(d.preprocessed_columns, 3u);
  EXPECT_EQ(d.preprocessed_padding, 2u);
  EXPECT_EQ(d.main_padding, 6u);
  EXPECT_EQ(d.preprocessed_padding_columns, 1u);
  EXPECT_EQ(d.main_padding_columns, 1u);
  EXPECT_EQ(trace.column_heights, (std::vector<std::uint32_t>{1, 1, 1, 1, 1, 1, 1, 1, 1, 3}));
  EXPECT_EQ(trace.start_indices, (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 12}));
  // Pairs 0-2: the preprocessed columns, 3: the preprocessed padding, 4-8: the main columns,
  // 9-11: the main padding column.
  EXPECT_EQ(trace.column_index, (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 9, 9}));
  EXPECT_EQ(d.preprocessed_tables, (TableMap{{"t", {0, 6, 2, 3}}}));
  EXPECT_EQ(d.main_tables, (TableMap{{"t", {8, 18, 2, 5}}}));
}

TEST(JaggedTraceMle, NoPreprocessedColumnsStillReserveOneStackedColumn) {
  const HostJaggedTraceMle trace = HostJaggedTraceMle::from_chip_layout(counting_values(16), {{"t", 0, 2, 4}}, 3);
  const TraceDenseData<HostVector>& d = trace.dense_data;
  EXPECT_EQ(d.padded_preprocessed, 8u);
  EXPECT_EQ(d.preprocessed_columns, 0u);
  EXPECT_EQ(d.preprocessed_padding, 8u);
  EXPECT_EQ(d.preprocessed_padding_columns, 1u);
  EXPECT_EQ(d.main_padding, 0u);
  EXPECT_EQ(d.main_padding_columns, 0u);
  EXPECT_EQ(trace.column_heights, (std::vector<std::uint32_t>{4, 2, 2}));
  EXPECT_EQ(trace.start_indices, (std::vector<std::uint32_t>{0, 4, 6, 8}));
  EXPECT_EQ(trace.column_index, (std::vector<std::uint32_t>{0, 0, 0, 0, 1, 1, 2, 2}));
  EXPECT_EQ(d.preprocessed_tables, (TableMap{{"t", {0, 0, 4, 0}}}));
  EXPECT_EQ(d.main_tables, (TableMap{{"t", {8, 16, 4, 2}}}));
}

// The maps are keyed by the names' bytes, unsigned: "\xc3\xa9" sorts after "z". Columns and
// ranges follow the list order.
TEST(JaggedTraceMle, MapsInNameOrderRangesInListOrder) {
  const AbstractChipLayoutWithHeights tables = {
      {"z", 1, 1, 4},
      {"\xc3\xa9", 0, 1, 2},
      {"a", 2, 1, 2},
  };
  // Preprocessed area 4 + 0 + 4 = 8, main area 4 + 2 + 2 = 8: no padding with k = 2.
  const HostJaggedTraceMle trace = HostJaggedTraceMle::from_chip_layout(counting_values(16), tables, 2);
  const TraceDenseData<HostVector>& d = trace.dense_data;
  std::vector<std::string> keys;
  for (const auto& [name, range] : d.main_tables) keys.push_back(name);
  EXPECT_EQ(keys, (std::vector<std::string>{"a", "z", "\xc3\xa9"}));
  EXPECT_EQ(d.preprocessed_tables, (TableMap{{"z", {0, 4, 4, 1}}, {"\xc3\xa9", {4, 4, 2, 0}}, {"a", {4, 8, 2, 2}}}));
  EXPECT_EQ(d.main_tables, (TableMap{{"z", {8, 12, 4, 1}}, {"\xc3\xa9", {12, 14, 2, 1}}, {"a", {14, 16, 2, 1}}}));
  EXPECT_EQ(trace.column_heights, (std::vector<std::uint32_t>{2, 1, 1, 2, 1, 1}));
  EXPECT_EQ(trace.column_index, (std::vector<std::uint32_t>{0, 0, 1, 2, 3, 3, 4, 5}));
}

TEST(JaggedTraceMle, RefusesInconsistentInput) {
  constexpr std::uint64_t kHuge = std::uint64_t{1} << 32;
  struct Case {
    const char* name;
    std::uint64_t dense_len;
    AbstractChipLayoutWithHeights tables;
    std::uint32_t k;
    const char* message;  // a regular expression
  } cases[] = {
      {"one value short",
       23,
       {{"t", 3, 5, 2}},
       3,
       "dense buffer length must equal padded_preprocessed \\+ padded_main"},
      {"one value over", 25, {{"t", 3, 5, 2}}, 3, "dense buffer length must equal padded_preprocessed \\+ padded_main"},
      {"odd height", 24, {{"t", 3, 5, 2}, {"u", 1, 0, 7}}, 3, "heights must be even"},
      {"odd height without columns", 16, {{"u", 0, 0, 7}}, 3, "heights must be even"},
      {"repeated name", 16, {{"t", 1, 1, 2}, {"t", 1, 1, 2}}, 3, "table \"t\" is listed twice"},
      {"log stacking height 0", 4, {{"t", 1, 1, 2}}, 0, "log stacking height must be at least 1"},
      {"log stacking height 32", 4, {{"t", 1, 1, 2}}, 32, "log stacking height 32 is above 31"},
      {"more pairs than u32", 4, {{"t", 0, 2, kHuge}}, 3, "4294967300 value pairs do not fit"},
      {"more columns than u32", 16, {{"t", kHuge, 0, 0}}, 3, "4294967298 columns do not fit"},
      {"area beyond 64 bits", 16, {{"t", 0, 4, std::uint64_t{1} << 62}}, 3, "jagged trace size overflows 64 bits"},
  };
  for (const Case& c : cases) {
    EXPECT_DEATH((void)HostJaggedTraceMle::from_chip_layout(std::vector<kb31_t>(c.dense_len), c.tables, c.k),
                 std::string("fatal: ") + c.message)
        << c.name;
  }
}

TEST(JaggedTraceMle, IntoDeviceMovesEverything) {
  HostJaggedTraceMle host = HostJaggedTraceMle::from_chip_layout(counting_values(24), {{"t", 3, 5, 2}}, 3);
  const HostJaggedTraceMle expected = HostJaggedTraceMle::from_chip_layout(counting_values(24), {{"t", 3, 5, 2}}, 3);
  in_scope([&](const TaskScope& scope) {
    DeviceJaggedTraceMle device = std::move(host).into_device(scope);
    EXPECT_TRUE(host.dense_data.dense.empty() && host.column_index.empty() && host.start_indices.empty() &&
                host.column_heights.empty())
        << "the host vectors are released";
    EXPECT_EQ(device.dense_data.dense.to_host().value(), expected.dense_data.dense);
    EXPECT_EQ(device.column_index.to_host().value(), expected.column_index);
    EXPECT_EQ(device.start_indices.to_host().value(), expected.start_indices);
    EXPECT_EQ(device.column_heights.to_host().value(), expected.column_heights);
    expect_same_bookkeeping(device.dense_data, expected.dense_data);
  });
}

}  // namespace
}  // namespace vask::gpu::prove::test
