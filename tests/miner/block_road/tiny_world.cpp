/*
 * Locates the road's package directory and the prover world inside it, and builds the road's test
 * world once, on first use. The build reads the tiny world's fixed-artifact record as text, parses
 * it against the production pins at the road shape, and passes both the parsed record and its text
 * to build_test_world.
 */
#include "tiny_world.h"

#include <fstream>
#include <iterator>
#include <string>

#include "common/error.h"
#include "consensus/fixed_artifact.h"

namespace vask::miner::testing {

std::filesystem::path road_package_directory() { return VASK_BLOCK_ROAD_PACKAGE_DIR; }

std::filesystem::path road_world_directory() { return road_package_directory() / "tiny-world"; }

const node::testing::TestWorld& road_world() {
  // A function-local static: the lambda runs on the first call only, and every later call returns
  // the same world.
  static const node::testing::TestWorld world = [] {
    const std::filesystem::path path =
        road_world_directory() / "artifacts" / std::string(consensus::kFixedArtifactRecordFileName);
    std::ifstream in(path, std::ios::binary);
    std::string text{std::istreambuf_iterator<char>(in), {}};
    // A file that cannot be opened leaves the stream failed without end of file, so that case is
    // fatal. A file read to its end passes here and is left to the record parser.
    if (!in.good() && !in.eof()) fatal("block road: cannot read " + path.string());
    auto record = consensus::BrightweaveV4FixedArtifactRecordV1::from_json(text, pins::production(), kRoadShape);
    if (!record.ok()) fatal("block road: the tiny world's record: " + record.error().message());
    return node::testing::build_test_world(*record, std::move(text));
  }();
  return world;
}

}  // namespace vask::miner::testing
