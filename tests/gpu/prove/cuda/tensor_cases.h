// The tables of tensor-operation cases, shared by the plain run and the run with a shuffled
// fiber schedule (hostemu/seeded_test.cu). Each compares the device against a host loop.
#pragma once

namespace vask::gpu::prove::test {

void check_dot_products();
void check_sums_over_last_dimension();

}  // namespace vask::gpu::prove::test
