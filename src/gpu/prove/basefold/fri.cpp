#include "gpu/prove/basefold/fri.h"

#include <fmt/format.h>

#include "common/error.h"
#include "gpu/prove/basefold/encoder.h"
#include "gpu/prove/basefold/ntt.h"

namespace vask::gpu::prove {

Result<std::pair<KbDigest, CudaStackedPcsProverData>, SingleLayerMerkleTreeProverError>
FriCudaProver::encode_and_commit(bool preprocessed, bool discard_codeword, const DeviceJaggedTraceMle& trace) const {
  const DeviceBuffer<kb31_t>& dense = trace.dense_data.dense;
  const std::uint64_t split = trace.dense_data.padded_preprocessed;
  if (split > dense.len())
    fatal(fmt::format("the preprocessed part ({} values) is longer than the dense values ({})", split, dense.len()));
  const std::uint64_t offset = preprocessed ? 0 : split;
  const std::uint64_t count = preprocessed ? split : dense.len() - split;
  // Checked before the sizes are formed (the encoder would refuse them too).
  if (log_blowup > KB31_TWO_ADICITY || log_height > KB31_TWO_ADICITY - log_blowup)
    fatal(fmt::format("an NTT of size 2^{} is beyond KoalaBear's largest two-adic subgroup, of order 2^{}",
                      log_height + log_blowup, KB31_TWO_ADICITY));
  const std::uint64_t height = std::uint64_t{1} << log_height;
  const std::uint64_t columns = count / height;

  const TaskScope& scope = dense.scope();
  const DeviceTensorView<kb31_t> view{dense.data() + offset, Dimensions{columns, height}, &scope};
  auto codeword = std::make_shared<DeviceTensor<kb31_t>>(
      DeviceTensor<kb31_t>::with_sizes(Dimensions{columns, height << log_blowup}, scope));
  encode_batch(static_cast<std::uint32_t>(log_blowup), view, *codeword);

  auto committed = merkle.commit_tensors(*codeword);
  if (!committed.ok()) return Err{std::move(committed).error()};
  auto [commitment, data] = std::move(committed).value();
  if (discard_codeword) codeword.reset();
  return std::pair{commitment, CudaStackedPcsProverData{std::move(data), std::move(codeword)}};
}

}  // namespace vask::gpu::prove
