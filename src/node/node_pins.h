// The pins the launch authority reads, bundled: the consensus pins (including the mainnet
// network identifier), the launch pins and the beacon identity. A default NodePins is the
// compiled production set; tests pass their own.
#pragma once

#include "launch/beacon_identity.h"
#include "pins/launch.h"
#include "pins/pins.h"

namespace vask::node {

struct NodePins {
  const pins::Pins* consensus = &pins::production();
  const pins::LaunchPins* launch = &pins::production_launch();
  const launch::BeaconIdentity* beacon = &launch::compiled_beacon_identity();
};

}  // namespace vask::node
