// The block road rehearsed for the README's run command: the test flavours at the tiny test shape
// with test pins, against the road's fake node, each stage's report line printed. A test target,
// never installed; the shipped vask-miner refuses mainnet work until a release supplies its pins.
#include <cstdio>
#include <iostream>

#include "block_road.h"
#include "support/temp_dir.h"

int main() {
  using namespace vask::miner::testing;
  std::cout << "Block road rehearsal at a test shape (rows 4, dimension 16, 3 banks of 4 layers) with test pins;\n"
               "the prove step is the GPU prover's test flavour on the host emulation of the device.\n"
            << std::flush;
  vask::test_support::TempDir dir("block-road-rehearsal");
  const BlockRoad road(dir.path());
  VerifyingNode node(road.world(), road_template(), 0);
  const auto show = [](const char* name, const Stage& stage) {
    std::cout << name << ": " << stage.report_line() << "\n" << std::flush;
    if (!stage.ok()) {
      std::cerr << stage.program << " failed:\n" << stage.result.err;
      std::exit(1);
    }
  };
  show("snapshot", road.snapshot(node.address(), 7));
  show("replay", road.replay());
  show("inspect", road.inspect());
  show("dynamic commitments", road.commit_traces());
  show("prove", road.prove());
  show("submit", road.submit(node.address(), road.proof_path()));
  const auto verdicts = node.verdicts();
  if (verdicts.size() != 1 || !verdicts[0].empty()) {
    std::cerr << "the node did not accept the block\n";
    return 1;
  }
  std::cout << "node: verified the proof with the complete verifier and accepted the block\n";
  return 0;
}
