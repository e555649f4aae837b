/*
 * Host polynomial helpers over the extension field: Lagrange interpolation into coefficient form,
 * Horner evaluation, equality tables and products, and multilinear evaluation by folding.
 * `interpolate` builds the vanishing polynomial m once and then divides it by each (X − x_i) to
 * get the basis terms. `mle_eval` lifts or copies the table and hands it to `fold_to_value`, which
 * halves it once per coordinate. A wrong length is fatal in `interpolate` and `eq_table`, while
 * the other helpers return nothing so the caller can decide.
 */
#include "field/poly.h"

#include <string>

#include "common/error.h"

namespace vask::field {

using Ext = kb31_extension_t;

std::vector<Ext> interpolate(std::span<const Ext> xs, std::span<const Ext> ys) {
  if (xs.size() != ys.size())
    fatal("interpolate: " + std::to_string(xs.size()) + " abscissae but " + std::to_string(ys.size()) + " values");
  const std::size_t n = xs.size();
  // m(X) = Π_j (X − x_j), degree n, coefficients constant first.
  std::vector<Ext> m(n + 1, Ext::zero());
  m[0] = Ext::one();
  for (std::size_t j = 0; j < n; ++j) {
    // Multiplies m by (X − x_j) in place; k runs downward so m[k−1] still holds its old value when
    // read. Example: m = [1], x_0 = a gives m[1] = 1, then m[0] = −a, so m = [−a, 1].
    for (std::size_t k = j + 1; k > 0; --k) m[k] = m[k - 1] - xs[j] * m[k];
    m[0] = -(xs[j] * m[0]);
  }
  std::vector<Ext> result(n, Ext::zero());
  std::vector<Ext> q(n);
  for (std::size_t i = 0; i < n; ++i) {
    // q(X) = m(X) / (X − x_i) by synthetic division from the top coefficient.
    Ext carry = Ext::zero();
    // Dividing m by (X − x_i) from the top leaves n quotient coefficients; the remainder m(x_i) is
    // zero and is dropped.
    for (std::size_t k = n; k > 0; --k) {
      carry = m[k] + carry * xs[i];
      q[k - 1] = carry;
    }
    // q(x_i) = Π_{j≠i}(x_i − x_j), which is zero only if another x_j equals x_i.
    const Ext denom = evaluate_polynomial(q, xs[i]);
    if (denom.is_zero()) fatal("interpolate: two interpolation points share an abscissa");
    // Dividing by q(x_i) makes the term equal ys[i] at x_i and zero at every other x_j.
    const Ext weight = ys[i] * denom.inverse();
    for (std::size_t k = 0; k < n; ++k) result[k] += weight * q[k];
  }
  return result;
}

Ext evaluate_polynomial(std::span<const Ext> coeffs, const Ext& x) {
  Ext acc = Ext::zero();
  for (std::size_t k = coeffs.size(); k > 0; --k) acc = acc * x + coeffs[k - 1];
  return acc;
}

std::vector<Ext> eq_table(std::span<const Ext> point, const Ext& scale) {
  if (point.size() >= 64) fatal("eq_table: a point of " + std::to_string(point.size()) + " coordinates has no table");
  std::vector<Ext> table(std::size_t{1} << point.size());
  table[0] = scale;
  std::size_t len = 1;
  // Each coordinate doubles the table; the first one processed ends on the most significant bit.
  for (const Ext& z : point) {
    // j runs downward because entry j−1 is read before slots 2(j−1) and 2(j−1)+1, which lie at or
    // above it, are written. Example for (z0, z1): [1−z0, z0] becomes [(1−z0)(1−z1), (1−z0)z1,
    // z0(1−z1), z0·z1].
    for (std::size_t j = len; j > 0; --j) {
      const Ext t = table[j - 1];
      const Ext hi = t * z;
      table[2 * (j - 1) + 1] = hi;
      table[2 * (j - 1)] = t - hi;
    }
    len *= 2;
  }
  return table;
}

std::optional<Ext> eq_eval(std::span<const Ext> x, std::span<const Ext> y) {
  if (x.size() != y.size()) return std::nullopt;
  Ext acc = Ext::one();
  for (std::size_t i = 0; i < x.size(); ++i) {
    const Ext xy = x[i] * y[i];
    // x·y + (1 − x)(1 − y) = 1 − x − y + 2xy
    acc *= (xy + xy - x[i] - y[i]) + kb31_t::one();
  }
  return acc;
}

std::optional<Ext> eq_at_boolean(std::span<const Ext> point, std::uint64_t index) {
  const std::size_t n = point.size();
  // Shifting by 64 or more is undefined, so the range check runs only for n < 64; for larger n
  // every 64-bit index is in range.
  if (n < 64 && (index >> n) != 0) return std::nullopt;
  Ext acc = Ext::one();
  for (std::size_t i = 0; i < n; ++i) {
    // Coordinate i reads bit n−1−i, so coordinate 0 takes the most significant bit; bits at 64 and
    // above count as zero.
    const std::size_t bit = n - 1 - i;
    const bool set = bit < 64 && ((index >> bit) & 1) != 0;
    acc *= set ? point[i] : Ext::one() - point[i];
  }
  return acc;
}

namespace {

// Folds the last variable repeatedly: t'[j] = t[2j] + z·(t[2j+1] − t[2j]), last coordinate first.
Ext fold_to_value(std::vector<Ext> t, std::span<const Ext> point) {
  std::size_t len = t.size();
  for (std::size_t k = point.size(); k > 0; --k) {
    const Ext& z = point[k - 1];
    // Each pass halves the table. Pairs 2j and 2j+1 differ in the last remaining variable, so
    // coordinates are consumed from the end. Example: [a, b] with z gives a + z(b − a).
    len /= 2;
    for (std::size_t j = 0; j < len; ++j) t[j] = t[2 * j] + z * (t[2 * j + 1] - t[2 * j]);
  }
  return t[0];
}

bool table_matches(std::size_t table_size, std::size_t vars) {
  // The vars < 64 test keeps the shift defined.
  return vars < 64 && table_size == (std::size_t{1} << vars);
}

}  // namespace

std::optional<Ext> mle_eval(std::span<const kb31_t> table, std::span<const Ext> point) {
  if (!table_matches(table.size(), point.size())) return std::nullopt;
  std::vector<Ext> t(table.size());
  // Base values are lifted into the extension so the folds can multiply them by extension
  // coordinates.
  for (std::size_t i = 0; i < table.size(); ++i) t[i] = Ext::from_base(table[i]);
  return fold_to_value(std::move(t), point);
}

std::optional<Ext> mle_eval(std::span<const Ext> table, std::span<const Ext> point) {
  if (!table_matches(table.size(), point.size())) return std::nullopt;
  return fold_to_value(std::vector<Ext>(table.begin(), table.end()), point);
}

}  // namespace vask::field
