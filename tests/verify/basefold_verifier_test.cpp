// The BaseFold verifier against host-reference proofs at several small configurations, and
// against every single-value change of a proof.
#include "verify/basefold_verifier.h"

#include <gtest/gtest.h>

#include <functional>

#include "field/poly.h"
#include "reference/basefold.h"
#include "verify_fixtures.h"

namespace vask::verify {
namespace {

using testing::bump;
using testing::Random;
using Ext = kb31_extension_t;
using reference::Component;

// Everything one verification needs: the committed components and their digests, each component's
// column evaluations at the point, the transcript both sides start from, the reference proof, and
// the prover's transcript after proving, which the verifier's must match.
struct Instance {
  BasefoldVerifierConfig config;
  std::vector<Component> components;
  std::vector<KbDigest> commitments;
  std::vector<std::vector<Ext>> evaluations;
  Point point;
  Transcript start;
  BaseFoldEvaluationProof proof;
  Transcript prover_end;
};

// Commits, for each entry of widths, that many random columns of 2^log_height base values,
// evaluates every column at a random point of log_height extension coordinates, and seeds the
// start transcript with five random base values. The proof is made from a copy, so start stays as
// the verifier must begin. The same seed always gives the same instance.
Instance make_instance(const BasefoldVerifierConfig& config, std::vector<std::size_t> widths, std::uint64_t seed) {
  Random rng(seed);
  Instance in;
  in.config = config;
  for (std::size_t w : widths) {
    std::vector<std::vector<kb31_t>> columns;
    for (std::size_t c = 0; c < w; ++c) columns.push_back(rng.bases(std::size_t{1} << config.log_height));
    in.components.push_back(Component::commit(std::move(columns), config.log_blowup));
    in.commitments.push_back(in.components.back().tree.commitment());
  }
  in.point = rng.exts(config.log_height);
  for (const auto& c : in.components) in.evaluations.push_back(reference::evaluate_columns_at(c.columns, in.point));
  in.start = Transcript::fresh();
  for (int i = 0; i < 5; ++i) in.start.observe(rng.base());
  // Pointers into in.components, which is not resized afterwards, so they stay valid through the
  // proving call.
  std::vector<const Component*> pointers;
  for (const auto& c : in.components) pointers.push_back(&c);
  in.prover_end = in.start;
  in.proof = reference::prove_basefold(config, pointers, in.point, in.prover_end);
  return in;
}

// Verifies from a copy of the start transcript, so one instance can be checked any number of
// times; when end is given it receives the verifier's final transcript for comparison with the
// prover's.
Result<void, BasefoldRejection> verify(const Instance& in, const BaseFoldEvaluationProof& proof,
                                       Transcript* end = nullptr) {
  // One span per component, in commitment order, each viewing in.evaluations, which outlives the
  // call.
  std::vector<std::span<const Ext>> lists(in.evaluations.begin(), in.evaluations.end());
  Transcript t = in.start;
  auto r = verify_basefold_evaluations(in.config, in.commitments, in.point, lists, proof, t);
  if (end) *end = t;
  return r;
}

TEST(BasefoldVerifier, AcceptsReferenceProofsAtSeveralShapes) {
  const struct {
    BasefoldVerifierConfig config;
    std::vector<std::size_t> widths;
  } cases[] = {
      // Log height 5: rounds 1 re-encodes the folded polynomial, rounds 2 to 5 fold in place.
      {{5, 1, 6, 4, 2}, {3, 5}},
      {{3, 2, 4, 3, 1}, {1, 2, 4}},
      {{6, 1, 9, 16, 5}, {32, 16}},
      {{1, 1, 2, 0, 0}, {1, 1}},
  };
  for (const auto& c : cases) {
    // Seeds differ per case because no two cases share a log height: log height 5 gives seed 22.
    const Instance in = make_instance(c.config, c.widths, 17 + c.config.log_height);
    // One round message per variable of the point, so a proof at log height 5 carries five.
    EXPECT_EQ(in.proof.round_messages.size(), c.config.log_height);
    Transcript end;
    auto r = verify(in, in.proof, &end);
    ASSERT_TRUE(r.ok()) << "log height " << c.config.log_height << " rejection " << static_cast<int>(r.error());
    // Equal transcripts show the verifier absorbed and sampled the same values in the same order
    // as the prover.
    EXPECT_TRUE(end == in.prover_end);
  }
}

// Every value of the proof in turn is changed by one; each change must be rejected.
TEST(BasefoldVerifier, RejectsEverySingleChangedValue) {
  const Instance in = make_instance({5, 1, 3, 3, 2}, {2, 3}, 23);
  ASSERT_TRUE(verify(in, in.proof).ok());
  // The copy is changed in place through the pointers gathered below, so none of its vectors may
  // be resized while they are in use.
  BaseFoldEvaluationProof copy = in.proof;
  std::vector<std::pair<std::string, kb31_t*>> values;
  // An extension value adds its four base coordinates, a digest its eight, each as its own entry.
  auto add_ext = [&](const std::string& name, Ext& e) {
    for (int i = 0; i < 4; ++i) values.push_back({name + "[" + std::to_string(i) + "]", &e.c[i]});
  };
  auto add_digest = [&](const std::string& name, KbDigest& d) {
    for (std::size_t i = 0; i < 8; ++i) values.push_back({name + "[" + std::to_string(i) + "]", &d[i]});
  };
  // Each opened value, each root coordinate and each coordinate of every path digest becomes one
  // entry.
  auto add_opening = [&](const std::string& name, consensus::MerkleOpening& o) {
    for (auto& v : o.values.elements()) values.push_back({name + ".values", &v});
    add_digest(name + ".root", o.merkle_root);
    for (auto& d : o.paths.elements()) add_digest(name + ".path", d);
  };
  for (std::size_t r = 0; r < copy.round_messages.size(); ++r) {
    add_ext("message" + std::to_string(r) + ".f0", copy.round_messages[r][0]);
    add_ext("message" + std::to_string(r) + ".f1", copy.round_messages[r][1]);
    add_digest("fold commitment " + std::to_string(r), copy.fold_commitments[r]);
  }
  for (std::size_t j = 0; j < copy.component_openings.size(); ++j)
    add_opening("component " + std::to_string(j), copy.component_openings[j]);
  for (std::size_t r = 0; r < copy.query_openings.size(); ++r)
    add_opening("query " + std::to_string(r), copy.query_openings[r]);
  add_ext("final value", copy.final_value);
  values.push_back({"pow witness", &copy.pow_witness});
  values.push_back({"grinding witness", &copy.grinding_witness});
  // Guards against a walk that collected too little of the proof to make the test meaningful.
  ASSERT_GT(values.size(), 800u);
  for (auto& [name, value] : values) {
    const kb31_t saved = *value;
    *value = saved + kb31_t::one();
    EXPECT_FALSE(verify(in, copy).ok()) << name;
    *value = saved;
  }
  // After all the restores the copy must verify again, which shows every change was undone.
  ASSERT_TRUE(verify(in, copy).ok());
}

TEST(BasefoldVerifier, RejectsWrongClaimsPointsAndShapes) {
  const Instance in = make_instance({5, 1, 4, 2, 1}, {3, 4}, 29);
  {
    Instance wrong = in;
    // A changed claimed evaluation is expected to be refused at the round messages, the first
    // check that meets the claims.
    wrong.evaluations[1][2] = bump(wrong.evaluations[1][2]);
    EXPECT_EQ(verify(wrong, in.proof).error(), BasefoldRejection::RoundMessage);
  }
  {
    Instance wrong = in;
    // A moved point and swapped commitments only have to fail; no particular rejection kind is
    // required.
    wrong.point[0] = bump(wrong.point[0]);
    EXPECT_FALSE(verify(wrong, in.proof).ok());
  }
  {
    Instance wrong = in;
    std::swap(wrong.commitments[0], wrong.commitments[1]);
    EXPECT_FALSE(verify(wrong, in.proof).ok());
  }
  const struct {
    const char* name;
    std::function<void(BaseFoldEvaluationProof&)> mutate;
  } shapes[] = {
      {"round message missing", [](auto& p) { p.round_messages.pop_back(); }},
      {"fold commitment extra", [](auto& p) { p.fold_commitments.push_back({}); }},
      {"component missing", [](auto& p) { p.component_openings.pop_back(); }},
      {"query opening height", [](auto& p) { p.query_openings[1].log_height -= 1; }},
      {"component width", [](auto& p) { p.component_openings[0].width += 1; }},
      {"query rows", [](auto& p) { p.query_openings[0].values = consensus::RowMajorMatrix<kb31_t>(3, 8); }},
  };
  // Each shape change works on a fresh copy of the proof and must be reported as Shape rather than
  // by a later check.
  for (const auto& s : shapes) {
    BaseFoldEvaluationProof p = in.proof;
    s.mutate(p);
    auto r = verify(in, p);
    ASSERT_FALSE(r.ok()) << s.name;
    EXPECT_EQ(r.error(), BasefoldRejection::Shape) << s.name;
  }
}

// For blowups 1 and 2, folding the encoding of a 16-entry polynomial with beta must equal encoding
// its 8-entry fold, whose entry i is poly[2i] + beta·poly[2i+1].
TEST(BasefoldReference, HostFoldEqualsEncodingOfTheFoldedPolynomial) {
  Random rng(31);
  for (std::uint32_t blowup : {1u, 2u}) {
    const std::vector<Ext> poly = rng.exts(16);
    const Ext beta = rng.ext();
    std::vector<Ext> folded(8);
    for (std::size_t i = 0; i < 8; ++i) folded[i] = poly[2 * i] + beta * poly[2 * i + 1];
    EXPECT_EQ(reference::fold_codeword(reference::rs_encode(poly, blowup), beta), reference::rs_encode(folded, blowup));
  }
  // (1, 0, ...) encodes to all ones; (0, 1, 0, ...) puts 1 and p − 1 at positions 0 and 1.
  std::vector<Ext> x(8, Ext::zero());
  x[1] = Ext::one();
  const auto word = reference::rs_encode(x, 1);
  EXPECT_EQ(word[0], Ext::one());
  EXPECT_EQ(word[1], -Ext::one());
}

// An 8-leaf tree of 3-value rows opened at leaf 5: the path must also fail at the neighbouring
// index 4 and at 13, which differs from 5 only in a bit above the tree's three levels, so a check
// that dropped high bits would accept it.
TEST(MerklePath, IndexMustFitTheTree) {
  Random rng(37);
  std::vector<std::vector<kb31_t>> rows;
  for (int i = 0; i < 8; ++i) rows.push_back(rng.bases(3));
  const reference::MerkleTree tree(rows);
  const std::uint64_t indices[] = {5};
  const auto opening = tree.open(indices);
  EXPECT_TRUE(verify_merkle_path(opening.values.row(0), 5, opening.paths.row(0), tree.root()));
  EXPECT_FALSE(verify_merkle_path(opening.values.row(0), 4, opening.paths.row(0), tree.root()));
  EXPECT_FALSE(verify_merkle_path(opening.values.row(0), 5 + 8, opening.paths.row(0), tree.root()));
}

// Every row of an opening at once, against the one-path check: any single change (a value, a
// sibling at any level, the index, an index past the tree) fails that row alone.
TEST(MerklePath, BatchedPathsEqualTheOnePathCheck) {
  // 64 rows of nine values give six levels, so path entries 0 to 5 run from the leaf sibling to
  // the top sibling.
  Random rng(38);
  std::vector<std::vector<kb31_t>> rows;
  for (int i = 0; i < 64; ++i) rows.push_back(rng.bases(9));
  const reference::MerkleTree tree(rows);
  // The indices include both ends, 0 and 63, and index 5 twice, at positions 2 and 3.
  const std::vector<std::uint64_t> indices = {0, 63, 5, 5, 17, 32, 40, 41, 2, 9, 60, 33, 1};
  const MerkleOpening good = tree.open(indices);
  EXPECT_EQ(verify_merkle_paths(good, indices), std::vector<bool>(indices.size(), true));

  struct Change {
    const char* what;
    std::function<void(MerkleOpening&, std::vector<std::uint64_t>&, std::size_t q)> apply;
  };
  // Each change touches row q alone: value column 8 is the last of nine, index ^ 1 names the
  // sibling leaf, and adding 64 lands just past the tree.
  const Change changes[] = {
      {"value", [](MerkleOpening& o, auto&, std::size_t q) { o.values.at(q, 8) += kb31_t::one(); }},
      {"leaf sibling", [](MerkleOpening& o, auto&, std::size_t q) { o.paths.at(q, 0)[3] += kb31_t::one(); }},
      {"top sibling", [](MerkleOpening& o, auto&, std::size_t q) { o.paths.at(q, 5)[7] += kb31_t::one(); }},
      {"index", [](MerkleOpening&, auto& idx, std::size_t q) { idx[q] ^= 1; }},
      {"index past the tree", [](MerkleOpening&, auto& idx, std::size_t q) { idx[q] += 64; }},
  };
  // Rows 0, 3 and the last are changed in turn; row 3 shares index 5 with row 2, so a change there
  // must not fail its twin.
  for (const Change& change : changes)
    for (std::size_t q : {std::size_t{0}, std::size_t{3}, indices.size() - 1}) {
      MerkleOpening o = good;
      std::vector<std::uint64_t> idx = indices;
      change.apply(o, idx, q);
      const std::vector<bool> ok = verify_merkle_paths(o, idx);
      for (std::size_t i = 0; i < idx.size(); ++i) {
        // Only the changed row fails, and each row's verdict agrees with the single-path check on
        // the same inputs.
        EXPECT_EQ(ok[i], i != q) << change.what << " in row " << q << ", checked row " << i;
        EXPECT_EQ(ok[i], verify_merkle_path(o.values.row(i), idx[i], o.paths.row(i), tree.root()))
            << change.what << " in row " << q << ", checked row " << i;
      }
    }
}

}  // namespace
}  // namespace vask::verify
