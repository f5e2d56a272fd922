#pragma once
// The texts that reach the user (the MCP client's answer or a log line) and
// are written in more than one place, or are the server's own words for a
// failure, each written once here. Callers join them with details; the bytes
// stay as they are.

#include <string_view>

namespace orvane::messages {

// What a stop request makes of a wait, a call or serving.
inline constexpr std::string_view kContextCanceled = "context canceled";
// A call of the HTTP front refused for memory: the bytes held for request
// bodies and Open API replies would pass MCP_MAX_BUFFERED_BYTES.
inline constexpr std::string_view kBufferedBytesFull =
    "the bytes held for request bodies and Open API replies would pass MCP_MAX_BUFFERED_BYTES";

// The standard streams, as the errors of reading and writing them name them.
inline constexpr std::string_view kReadStdin = "read /dev/stdin: ";
inline constexpr std::string_view kWriteStdout = "write /dev/stdout: ";

// The answer to a line that is no JSON, or too long to be read.
inline constexpr std::string_view kParseError = "Parse error";

// Serving: the framing's log lines and the line that ends serving.
inline constexpr std::string_view kErrorReadingInput = "Error reading input: ";
inline constexpr std::string_view kErrorHandlingMessage = "Error handling message: ";
inline constexpr std::string_view kFailedToWriteResponse = "failed to write response: ";
inline constexpr std::string_view kServerError = "Server error: ";

// An HTTP exchange that cannot make the client handle a request needs.
inline constexpr std::string_view kNoClientHandle = "cannot create an HTTP client handle";

// The Open API client's failure log lines.
inline constexpr std::string_view kLogRequestFailed = "Orvane接口-请求接口失败";
inline constexpr std::string_view kLogUnparsable = "Orvane接口-解析接口返回失败";
inline constexpr std::string_view kLogApiError = "Orvane接口-接口返回错误";

// The cipher and the MAC, in the words of every system's implementation.
inline constexpr std::string_view kInvalidKeySize = "invalid key size ";
inline constexpr std::string_view kInvalidNonceSize = "invalid nonce size";
inline constexpr std::string_view kPlaintextTooLong = "plaintext too long";
inline constexpr std::string_view kAuthenticationFailed = "message authentication failed";
inline constexpr std::string_view kHmacFailed = "HMAC-SHA256 failed";

// The token cache: sealing, opening and saving it, and reading what it holds.
inline constexpr std::string_view kCipherFailed = "创建 AES cipher 失败：";
inline constexpr std::string_view kNonceFailed = "生成 nonce 失败：";
inline constexpr std::string_view kEncryptFailed = "加密失败：";
inline constexpr std::string_view kDecryptFailed = "解密失败：";
inline constexpr std::string_view kNonceMissing = "加密数据不完整，缺少 nonce";
inline constexpr std::string_view kSaveFailed =
    "保存 token 文件失败，请检查是否填写了 SOURCE_DIR 字段：";
// Alone in the log, followed by "：" and the reader's error in the answer.
inline constexpr std::string_view kJsonUnparsable = "解析 JSON 数据失败";
inline constexpr std::string_view kDataUnparsable = "解析数据字段失败";
inline constexpr std::string_view kFullWidthColon = "：";

}  // namespace orvane::messages
