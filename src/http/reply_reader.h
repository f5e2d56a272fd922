#pragma once
// Reads one HTTP reply as it arrives: header lines, then body chunks, decoded
// from Brotli when the response says so, kept up to a byte limit.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/unique_handle.h"

struct BrotliDecoderStateStruct;

namespace orvane::http {

class ReplyBudget;

// The most reply body bytes kept, counted after Brotli decoding.
inline constexpr size_t kMaxReplyBytes = size_t{32} << 20;  // 32 MiB

// Collects one response. The first "Content-Encoding" header of the response
// decides the decoding: exactly "br" means Brotli, anything else is kept as
// sent. No member throws; a failure is recorded in error() and the transfer
// should stop. Memory held never exceeds |limit| plus one decoding step.
class ReplyReader {
 public:
  // |budget| (may be null) is asked before the body grows; it must outlive
  // the reader.
  explicit ReplyReader(size_t limit = kMaxReplyBytes, ReplyBudget* budget = nullptr);

  // One raw header line, line ending included or not. A line starting with
  // "HTTP/" begins a new response (an interim reply) and forgets the earlier
  // headers.
  void Header(std::string_view line);
  // The next piece of the body. False: stop the transfer; error() says why.
  bool Body(std::string_view chunk);
  // The transfer ended normally: a Brotli stream must have ended too.
  void Finish();

  // The body so far (decoded).
  const std::string& body() const { return body_; }
  std::string TakeBody() { return std::move(body_); }
  // Why the reply is unusable: too large, corrupt, out of memory.
  const std::optional<std::string>& error() const { return error_; }

 private:
  // Frees a Brotli decoder (BrotliDecoderDestroyInstance, kept out of this
  // header).
  static void DestroyDecoder(BrotliDecoderStateStruct* decoder);

  bool Start();
  bool Append(const char* data, size_t n);
  bool Decode(std::string_view chunk);

  size_t limit_;
  ReplyBudget* budget_;
  std::string body_;
  std::optional<std::string> error_;
  std::optional<std::string> encoding_;  // first "Content-Encoding" of the current response
  bool started_ = false;
  bool finished_ = false;
  platform::UniqueHandle<BrotliDecoderStateStruct*, nullptr, &DestroyDecoder> decoder_;
};

}  // namespace orvane::http
