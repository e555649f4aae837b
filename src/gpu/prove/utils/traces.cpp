/*
 * Computes where the columns of a list of tables lie in one dense buffer of field values, and
 * builds the jagged trace around that buffer. JaggedTraceLayout::of checks the tables and the
 * stacking height and sizes the preprocessed and main parts. It records each table's value range
 * per part and derives the halved column heights and their running sums. column_index expands
 * those sums into one column number per value pair. from_chip_layout joins a layout with a
 * caller's dense vector, and into_device moves the whole host trace into a device scope, emptying
 * its host vectors as it goes.
 */
#include "gpu/prove/utils/traces.h"

#include <cstdint>
#include <utility>

#include <fmt/format.h>

#include "common/error.h"

namespace vask::gpu::prove {
namespace {

// The largest value a 32-bit list entry can hold; pair counts and column counts are checked
// against it before any std::uint32_t cast below.
constexpr std::uint64_t kMaxListEntry = UINT32_MAX;

// Every area and column sum in of() goes through these two helpers, so a size that wraps a 64-bit
// integer stops the program instead of producing a small layout.
std::uint64_t checked_mul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t out = 0;
  if (__builtin_mul_overflow(a, b, &out)) fatal("jagged trace size overflows 64 bits");
  return out;
}

std::uint64_t checked_add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t out = 0;
  if (__builtin_add_overflow(a, b, &out)) fatal("jagged trace size overflows 64 bits");
  return out;
}

// An area rounded up to a multiple of `stack` (a power of two), and at least `stack`.
std::uint64_t padded_size(std::uint64_t area, std::uint64_t stack) {
  // Worked: with stack 8, an area of 10 gives (10 + 7) & ~7 = 16, an area of 16 stays 16, and an
  // empty part (area 0) still gets one whole stacked column of 8 values, all padding.
  if (area == 0) return stack;
  // The mask clears the low k bits, which rounds correctly only because stack is a power of two;
  // the add is checked because area + stack − 1 can wrap.
  return checked_add(area, stack - 1) & ~(stack - 1);
}

}  // namespace

JaggedTraceLayout JaggedTraceLayout::of(const AbstractChipLayoutWithHeights& tables, std::uint32_t k) {
  // The odd-height check covers every table before anything else, so each area below is a sum of
  // even products and every column, padding included, splits into whole value pairs.
  for (const ChipLayoutEntry& table : tables)
    if (table.height % 2 != 0) fatal("heights must be even");
  // A stacking height of 1 would give an odd padding column; above 2^31 the two parts alone hold
  // more value pairs than the lists index.
  if (k == 0) fatal("log stacking height must be at least 1");
  if (k > 31) fatal(fmt::format("log stacking height {} is above 31: the parts would not fit the 32-bit lists", k));
  const std::uint64_t stack = std::uint64_t{1} << k;

  JaggedTraceLayout out;
  std::uint64_t preprocessed_area = 0;
  std::uint64_t main_area = 0;
  std::uint64_t table_columns = 0;
  // The first pass only totals, so the part sizes and the pair check are settled before any map
  // entry or list is built.
  for (const ChipLayoutEntry& table : tables) {
    preprocessed_area = checked_add(preprocessed_area, checked_mul(table.height, table.preprocessed_columns));
    main_area = checked_add(main_area, checked_mul(table.height, table.main_columns));
    out.preprocessed_columns = checked_add(out.preprocessed_columns, table.preprocessed_columns);
    table_columns = checked_add(table_columns, checked_add(table.preprocessed_columns, table.main_columns));
  }
  out.padded_preprocessed = padded_size(preprocessed_area, stack);
  out.padded_main = padded_size(main_area, stack);
  // Worked: one table of height 2 with 1 preprocessed and 3 main columns at k = 2 has areas 2 and
  // 6, padded to 4 and 8, so 12 values make 6 pairs.
  const std::uint64_t pairs = checked_add(out.padded_preprocessed, out.padded_main) / 2;
  if (pairs > kMaxListEntry) fatal(fmt::format("{} value pairs do not fit the 32-bit jagged lists", pairs));

  std::uint64_t preprocessed_offset = 0;
  // Main ranges are offsets into the whole dense buffer, so they begin after the padded
  // preprocessed part, not after its last table.
  std::uint64_t main_offset = out.padded_preprocessed;
  for (const ChipLayoutEntry& table : tables) {
    // Both maps gain the name together, so one check covers both.
    if (out.preprocessed_tables.contains(table.name))
      fatal(fmt::format("table \"{}\" is listed twice in the chip layout", table.name));
    // These products and sums repeat the checked totals of the first pass and never exceed them,
    // so they are computed unchecked.
    const std::uint64_t preprocessed_end = preprocessed_offset + table.height * table.preprocessed_columns;
    const std::uint64_t main_end = main_offset + table.height * table.main_columns;
    out.preprocessed_tables.emplace(
        table.name, TableRange{preprocessed_offset, preprocessed_end, table.height, table.preprocessed_columns});
    out.main_tables.emplace(table.name, TableRange{main_offset, main_end, table.height, table.main_columns});
    preprocessed_offset = preprocessed_end;
    main_offset = main_end;
  }

  // The padding fills the rest of each part; through padded_size it equals stack for an empty part
  // and is below stack otherwise.
  out.preprocessed_padding = out.padded_preprocessed - preprocessed_area;
  out.main_padding = out.padded_main - main_area;
  // All the padding of a part goes into a single column whose height is that padding; a part that
  // is already a whole number of stacked columns gets no padding column.
  out.preprocessed_padding_columns = out.preprocessed_padding != 0 ? 1 : 0;
  out.main_padding_columns = out.main_padding != 0 ? 1 : 0;
  const std::uint64_t columns = table_columns + out.preprocessed_padding_columns + out.main_padding_columns;
  if (columns > kMaxListEntry) fatal(fmt::format("{} columns do not fit the 32-bit jagged lists", columns));

  // Column heights (halved) in column order; the start of each column is the running sum.
  out.column_heights.reserve(columns);
  // Each call appends count copies of height / 2; the heights are even and bounded by the pair
  // check, so the halves fit 32 bits.
  auto push_columns = [&](std::uint64_t count, std::uint64_t height) {
    for (std::uint64_t c = 0; c < count; ++c) out.column_heights.push_back(static_cast<std::uint32_t>(height / 2));
  };
  // The order of these calls fixes the column numbers: every table's preprocessed columns, the
  // preprocessed padding column, every table's main columns, then the main padding column,
  // matching the value offsets set above.
  for (const ChipLayoutEntry& table : tables) push_columns(table.preprocessed_columns, table.height);
  push_columns(out.preprocessed_padding_columns, out.preprocessed_padding);
  for (const ChipLayoutEntry& table : tables) push_columns(table.main_columns, table.height);
  push_columns(out.main_padding_columns, out.main_padding);

  // In the worked example all six columns have half height 1, so start_indices runs from 0 to 6
  // and its last entry equals the pair count; no sum can wrap, since none passes the checked pair
  // count.
  out.start_indices.assign(columns + 1, 0);
  for (std::uint64_t j = 0; j < columns; ++j) out.start_indices[j + 1] = out.start_indices[j] + out.column_heights[j];
  return out;
}

std::vector<std::uint32_t> JaggedTraceLayout::column_index() const {
  // Sized from the dense length; since the last start index equals dense_len() / 2, the loops
  // below write every entry exactly once, and .at() throws on any index past the end.
  std::vector<std::uint32_t> out(dense_len() / 2);
  for (std::uint64_t j = 0; j < column_count(); ++j)
    for (std::uint64_t m = start_indices[j]; m < start_indices[j + 1]; ++m) out.at(m) = static_cast<std::uint32_t>(j);
  return out;
}

template <>
HostJaggedTraceMle HostJaggedTraceMle::from_chip_layout(std::vector<kb31_t> dense,
                                                        const AbstractChipLayoutWithHeights& tables, std::uint32_t k) {
  // The layout checks run first, so a bad table list is reported before the dense length is
  // compared.
  JaggedTraceLayout layout = JaggedTraceLayout::of(tables, k);
  if (dense.size() != layout.dense_len()) fatal("dense buffer length must equal padded_preprocessed + padded_main");
  // Built before the moves below, because it reads start_indices, which the return statement then
  // takes out of the layout.
  std::vector<std::uint32_t> column_index = layout.column_index();
  return HostJaggedTraceMle{
      std::move(column_index),
      std::move(layout.start_indices),
      std::move(layout.column_heights),
      TraceDenseData<HostVector>{std::move(dense), layout.padded_preprocessed, layout.preprocessed_columns,
                                 layout.preprocessed_padding, layout.main_padding, layout.preprocessed_padding_columns,
                                 layout.main_padding_columns, std::move(layout.preprocessed_tables),
                                 std::move(layout.main_tables)},
  };
}

namespace {

template <class T>
DeviceBuffer<T> upload_or_die(std::vector<T>& host, const TaskScope& scope) {
  // from_host queues the copy on the scope; a failure stops the program with the error's debug
  // text.
  auto buffer = DeviceBuffer<T>::from_host(host, scope);
  if (!buffer) fatal(buffer.error().debug());
  // A pageable source may be released once the copy is queued.
  std::vector<T>().swap(host);
  return std::move(buffer).value();
}

}  // namespace

template <>
DeviceJaggedTraceMle HostJaggedTraceMle::into_device(const TaskScope& scope) && {
  // The uploads run in this order: dense values, then column_index, start_indices and
  // column_heights. Each upload empties its host vector, so this object holds no host data
  // afterwards. Below, the scalar fields are copied and the two maps are moved.
  DeviceBuffer<kb31_t> dense = upload_or_die(dense_data.dense, scope);
  DeviceBuffer<std::uint32_t> index = upload_or_die(column_index, scope);
  DeviceBuffer<std::uint32_t> starts = upload_or_die(start_indices, scope);
  DeviceBuffer<std::uint32_t> heights = upload_or_die(column_heights, scope);
  return DeviceJaggedTraceMle{
      std::move(index),
      std::move(starts),
      std::move(heights),
      TraceDenseData<DeviceBuffer>{std::move(dense), dense_data.padded_preprocessed, dense_data.preprocessed_columns,
                                   dense_data.preprocessed_padding, dense_data.main_padding,
                                   dense_data.preprocessed_padding_columns, dense_data.main_padding_columns,
                                   std::move(dense_data.preprocessed_tables), std::move(dense_data.main_tables)},
  };
}

}  // namespace vask::gpu::prove
