#include "http/reply_reader.h"

#include <brotli/decode.h>

#include <algorithm>
#include <cstdint>
#include <new>
#include <utility>

#include "http/exchange.h"
#include "json/reader.h"

namespace orvane::http {
namespace {

constexpr size_t kDecodeStep = 16384;  // decoded bytes produced per decoder call
constexpr char kOutOfMemory[] = "out of memory reading the reply";

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

}  // namespace

void ReplyReader::DestroyDecoder(BrotliDecoderStateStruct* decoder) {
  BrotliDecoderDestroyInstance(decoder);
}

ReplyReader::ReplyReader(size_t limit, ReplyBudget* budget) : limit_(limit), budget_(budget) {}

void ReplyReader::Header(std::string_view line) {
  try {
    if (line.substr(0, 5) == "HTTP/") {
      encoding_.reset();
      return;
    }
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos || encoding_) return;
    if (!json::EqualFoldAscii(line.substr(0, colon), "content-encoding")) return;
    encoding_ = std::string(Trim(line.substr(colon + 1)));
  } catch (...) {
    if (!error_) error_.emplace(kOutOfMemory);
  }
}

bool ReplyReader::Body(std::string_view chunk) {
  if (error_) return false;
  try {
    if (!started_ && !Start()) return false;
    if (!decoder_) return Append(chunk.data(), chunk.size());
    return Decode(chunk);
  } catch (...) {
    // Only allocation can fail here; the message is a fixed literal.
    error_.emplace(kOutOfMemory);
    return false;
  }
}

void ReplyReader::Finish() {
  if (decoder_ && !error_ && !finished_) error_ = "truncated Brotli body";
}

bool ReplyReader::Start() {
  started_ = true;
  if (encoding_ && *encoding_ == "br") {
    decoder_.reset(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
    if (!decoder_) {
      error_ = "cannot create Brotli decoder";
      return false;
    }
  }
  return true;
}

// Keeps |n| more bytes, refusing to pass the limit. The buffer grows by
// doubling but never beyond the limit, so a large reply allocates at most
// the limit.
bool ReplyReader::Append(const char* data, size_t n) {
  if (n > limit_ - body_.size()) {
    error_ = "reply body larger than " + std::to_string(limit_) + " bytes";
    return false;
  }
  if (budget_ != nullptr && !budget_->Take(n)) {
    error_ = budget_->Refusal();
    return false;
  }
  const size_t need = body_.size() + n;
  if (need > body_.capacity()) {
    // A fresh string gets exactly the capacity asked for; reserve() on the
    // old one may round it up past the limit.
    std::string grown;
    grown.reserve(std::max(need, std::min(limit_, std::max(body_.capacity() * 2, kDecodeStep))));
    grown.append(body_);
    body_.swap(grown);
  }
  body_.append(data, n);
  return true;
}

bool ReplyReader::Decode(std::string_view chunk) {
  if (chunk.empty()) return true;
  if (finished_) {
    error_ = "corrupt Brotli body: data after the end of the stream";
    return false;
  }
  size_t avail_in = chunk.size();
  const auto* next_in = reinterpret_cast<const uint8_t*>(chunk.data());
  uint8_t out[kDecodeStep];
  for (;;) {
    size_t avail_out = sizeof out;
    uint8_t* next_out = out;
    const BrotliDecoderResult r = BrotliDecoderDecompressStream(decoder_.get(), &avail_in, &next_in,
                                                                &avail_out, &next_out, nullptr);
    if (!Append(reinterpret_cast<const char*>(out), sizeof out - avail_out)) return false;
    switch (r) {
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        continue;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
        return true;
      case BROTLI_DECODER_RESULT_SUCCESS:
        finished_ = true;
        if (avail_in > 0) {
          error_ = "corrupt Brotli body: data after the end of the stream";
          return false;
        }
        return true;
      case BROTLI_DECODER_RESULT_ERROR:
      default:
        error_ = std::string("corrupt Brotli body: ") +
                 BrotliDecoderErrorString(BrotliDecoderGetErrorCode(decoder_.get()));
        return false;
    }
  }
}

}  // namespace orvane::http
