// The pool server-message reader on arbitrary bytes: the input as one frame's payload, and as a
// stream of frames read until the first failure. Nothing may crash; a message that reads must
// read the same way again (the reader keeps no state between messages).
#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "node/pool_protocol.h"

namespace {

class BytesStream final : public vask::node::PoolStream {
 public:
  BytesStream(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  vask::Result<std::size_t, vask::IoError> read_some(std::uint8_t* out, std::size_t n) override {
    const std::size_t k = std::min(n, size_ - at_);
    std::copy_n(data_ + at_, k, out);
    at_ += k;
    return k;
  }
  vask::Result<void, vask::IoError> write_all(vask::ByteSpan) override { return vask::ok_void; }
  vask::Result<void, vask::IoError> flush() override { return vask::ok_void; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vask;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto first = node::parse_server_message(text);
  auto second = node::parse_server_message(text);
  if (first.ok() != second.ok()) std::abort();
  if (first.ok() && first->index() != second->index()) std::abort();
  BytesStream stream(data, size);
  for (int i = 0; i < 64; ++i) {
    auto frame = node::read_frame(stream);
    if (!frame.ok()) break;
  }
  return 0;
}
