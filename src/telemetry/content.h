// Message and tool content as span attributes: Messages JSON turned into the recorded parts,
// images, documents and encrypted data cleaned out, and everything fitted into one byte budget
// per span. Works on raw JSON so the standard and the beta API share it. Pure functions.
#ifndef KIV_TELEMETRY_CONTENT_H_
#define KIV_TELEMETRY_CONTENT_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <kiv/json/document.h>
#include <kiv/telemetry/attribute.h>

namespace kiv::telemetry {

// One message ready for output: the text opening it ({"role":...,"parts":[) and its encoded
// parts.
struct MessageContent {
  std::string prefix;
  std::vector<std::string> parts;

  int64_t Size() const;
};

// What one messages create request contributes, encoded once and reused for the reply.
struct InputContent {
  std::vector<std::string> system;
  bool has_system = false;
  std::vector<MessageContent> messages;
  std::vector<std::string> stop_sequences;
};

// `system`, `messages` and `stop_sequences` as the request body holds them (each may be
// missing).
InputContent NewInputContent(json::View system, json::View messages, json::View stop_sequences);

struct ContentAttributesResult {
  Attributes attributes;
  int64_t size = 0;  // the bytes of the budget used
  bool truncated = false;
};
// The content attributes within `budget`; with `output` null no output messages are recorded.
ContentAttributesResult ContentAttributes(InputContent content,
                                          const std::vector<MessageContent>* output,
                                          int64_t budget);

// The encoded parts of a message's "content" value; parts that cannot be encoded are left out.
std::vector<std::string> ContentParts(json::View content);
MessageContent NewMessageContent(std::string_view role, json::View content);
// The JSON array of `messages`.
std::string MessagesJSON(const std::vector<MessageContent>& messages);

// The encoded text part of the longest prefix of `text`, cut at a character boundary, whose
// encoding fits in `limit` bytes.
std::string CutText(std::string_view text, int64_t limit);

// The encoded result blocks of a tool result's "content" (a string, or a list of blocks).
std::vector<std::string> ToolResultContent(json::View content);
// The JSON array of the blocks that fit in `budget`, dropping from the end; and whether any
// was left out.
std::pair<std::string, bool> TruncateToolResultContent(const std::vector<std::string>& blocks,
                                                       int64_t budget);

// `text` with the escapes of "<", ">" and "&" written back as the characters.
std::string WithoutHTMLEscapes(std::string_view text);

}  // namespace kiv::telemetry

#endif  // KIV_TELEMETRY_CONTENT_H_
