/*
 * Encodes each content block into a finished JSON string, so that fitting a budget is mostly
 * adding and subtracting string lengths. NewInputContent and NewMessageContent send content values
 * through PartsOf to BlockPart, which picks the encoding by block type; nested result blocks are
 * copied through the cleaner. ContentAttributes adds up the size of the joined output, drops or
 * cuts parts until it fits, and joins what is left. The size functions and the joining functions
 * have to agree byte for byte, so a change to one needs the same change in the other. No state is
 * kept between calls.
 */
#include "kiv/telemetry/content.h"

#include <algorithm>

#include <kiv/base/ascii.h>
#include <kiv/json/scanner.h>
#include <kiv/json/utf8.h>
#include <kiv/json/writer.h>

namespace kiv::telemetry {
namespace {

// The length of {"type":"text","content":""}: a text part without its text.
constexpr int64_t kEmptyTextPart = 28;

// CutText measures characters by what this encoder wrote, so text parts have to be written with it
// too.
void AppendStr(std::string& out, std::string_view s) { json::AppendString(out, s, false); }

std::string Quoted(std::string_view s) {
  std::string out;
  AppendStr(out, s);
  return out;
}

std::string BlockType(json::View block) {
  json::View t = block.Get("type");
  return t.IsString() ? t.String() : "unknown";
}

std::string TextOf(json::View v) { return v.IsString() ? v.String() : std::string(); }

// The byte length of the UTF-8 character at `s[i]`, or 0 when the bytes there are not one.
size_t CharLen(std::string_view s, size_t i) {
  auto b = [&](size_t j) { return static_cast<unsigned char>(s[j]); };
  unsigned char c = b(i);
  if (c < 0x80) return 1;
  // Continuation bytes (0x80 to 0xBF) cannot start a character, and 0xC0 and 0xC1 could only start
  // overlong forms, so all of them give 0.
  size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
  if (n == 0 || c > 0xF4 || i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
  }
  // Overlong forms, surrogates and code points past U+10FFFF.
  if (c == 0xE0 && b(i + 1) < 0xA0) return 0;
  // 0xED 0xA0 would begin U+D800, the first surrogate.
  if (c == 0xED && b(i + 1) >= 0xA0) return 0;
  if (c == 0xF0 && b(i + 1) < 0x90) return 0;
  // 0xF4 0x90 would begin U+110000, one past the last code point.
  if (c == 0xF4 && b(i + 1) >= 0x90) return 0;
  return n;
}

// kEmptyTextPart is the length of this shape with type "text" and no text; a change to the keys or
// punctuation here has to change that constant as well.
std::string TextPart(std::string_view type, std::string_view text) {
  std::string out = "{\"type\":";
  AppendStr(out, type);
  out += ",\"content\":";
  AppendStr(out, text);
  out += '}';
  return out;
}

std::string TypeOnly(std::string_view type) { return "{\"type\":" + Quoted(type) + "}"; }

std::string TextBlock(std::string_view text) {
  return "{\"type\":\"text\",\"text\":" + Quoted(text) + "}";
}

// A copy of `v` without images, documents, rendered image or PDF views, and encrypted members.
void AppendCleaned(json::View v, std::string& out) {
  if (v.IsObject()) {
    json::View type = v.Get("type");
    std::string t = type.IsString() ? type.String() : std::string();
    if (t == "image" || t == "document") {
      // The cleaner calls itself for every member and element, so an image nested deep inside a
      // result is reduced to its type just like one at the top.
      out += TypeOnly(t);
      return;
    }
    bool drop_content = false;
    if (t == "text_editor_code_execution_view_result") {
      std::string file_type = TextOf(v.Get("file_type"));
      drop_content = file_type == "image" || file_type == "pdf";
    }
    out += '{';
    bool first = true;
    for (json::View m : v) {
      std::string key = m.key();
      // Skipping comes before the comma is written. With {"encrypted_content":"x","title":"y"} the
      // first member leaves `first` true, and the result is {"title":"y"} with no stray comma.
      if (key.starts_with("encrypted_") || (drop_content && key == "content")) continue;
      if (!first) out += ',';
      first = false;
      AppendStr(out, key);
      out += ':';
      AppendCleaned(m, out);
    }
    out += '}';
  } else if (v.IsArray()) {
    out += '[';
    bool first = true;
    for (json::View e : v) {
      if (!first) out += ',';
      first = false;
      AppendCleaned(e, out);
    }
    out += ']';
  } else if (v.IsString()) {
    AppendStr(out, v.String());
  } else if (v.exists()) {
    out += v.RawJSON();  // numbers keep their exact text
  } else {
    out += "null";
  }
}

// The cleaner copies numbers as raw text and trusts the structure it walks, so an element that is
// not valid JSON is reduced to its type before it can spoil the surrounding array.
std::string Exported(json::View element) {
  if (!json::Validate(element.RawJSON())) return TypeOnly(BlockType(element));
  std::string out;
  AppendCleaned(element, out);
  return out;
}

// The items must be encoded JSON already and not empty: an empty string would leave two commas
// side by side.
std::string JoinArray(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ',';
    out += items[i];
  }
  out += ']';
  return out;
}

// Any other *_tool_result's content: one object stays one object.
std::string ResultBlockContent(json::View content) {
  if (content.IsString()) return "[" + TextBlock(content.String()) + "]";
  if (content.IsObject()) return Exported(content);
  std::vector<std::string> blocks;
  for (json::View e : content) {
    // Content that is neither string, object nor array ends the loop at once and gives "[]".
    if (!content.IsArray()) break;
    std::string t = BlockType(e);
    blocks.push_back(t == "text" || t == "search_result" || t == "web_search_result" ? Exported(e)
                                                                                     : TypeOnly(t));
  }
  return JoinArray(blocks);
}

// The raw "input" with HTML escapes undone, compacted; empty when it is not JSON.
std::string ToolCallArguments(json::View block) {
  json::View input = block.Get("input");
  // A missing input is a call without arguments and gives "{}". The empty string is kept for input
  // that cannot be compacted, which ToolCallPart passes on as a part that cannot be encoded.
  if (!input.exists()) return "{}";
  auto compact = json::Compact(WithoutHTMLEscapes(input.RawJSON()));
  return compact ? *compact : std::string();
}

std::string ToolCallPart(json::View block, std::string_view server, std::string_view toolset) {
  std::string args = ToolCallArguments(block);
  if (args.empty()) return "";
  std::string out = "{\"type\":\"tool_call\",\"id\":" + Quoted(TextOf(block.Get("id")));
  out += ",\"name\":" + Quoted(TextOf(block.Get("name")));
  out += ",\"arguments\":" + args;
  if (!server.empty()) out += ",\"quorvelid_mcp_server_name\":" + Quoted(server);
  if (!toolset.empty()) out += ",\"quorvelid_toolset_name\":" + Quoted(toolset);
  out += '}';
  return out;
}

// The encoded part of one content block; empty when it cannot be encoded.
std::string BlockPart(json::View block) {
  std::string type = BlockType(block);
  if (type == "text") return TextPart("text", TextOf(block.Get("text")));
  if (type == "thinking") return TextPart("reasoning", TextOf(block.Get("thinking")));
  if (type == "tool_use") return ToolCallPart(block, "", TextOf(block.Get("toolset_name")));
  if (type == "mcp_tool_use") return ToolCallPart(block, TextOf(block.Get("server_name")), "");
  if (type == "server_tool_use") return ToolCallPart(block, "", "");
  // "tool_result" itself lacks the leading underscore of this suffix, hence the separate test for
  // it below.
  bool other_result = type.ends_with("_tool_result");
  if (type == "tool_result" || other_result) {
    std::string response = type == "tool_result"
                               ? JoinArray(ToolResultContent(block.Get("content")))
                               : ResultBlockContent(block.Get("content"));
    return "{\"type\":\"tool_call_response\",\"id\":" + Quoted(TextOf(block.Get("tool_use_id"))) +
           ",\"response\":" + response + "}";
  }
  // Types without a case of their own keep only their name, none of their data: an image block
  // becomes {"type":"quorvelid_image"}, and a block without a type {"type":"quorvelid_unknown"}.
  return TypeOnly("quorvelid_" + type);
}

// The parts of a "content" value, and whether every part could be encoded.
std::vector<std::string> PartsOf(json::View content, bool* all_encoded) {
  // `all_encoded` is only ever cleared here, so the caller has to set it to true first.
  std::vector<std::string> parts;
  if (content.IsString()) {
    parts.push_back(TextPart("text", content.String()));
    return parts;
  }
  if (!content.IsArray()) return parts;
  for (json::View block : content) {
    std::string p = BlockPart(block);
    if (p.empty()) {
      *all_encoded = false;
      continue;
    }
    parts.push_back(std::move(p));
  }
  return parts;
}

// Leaves the object and its parts array open; MessagesJSON closes both with "]}".
std::string MessagePrefix(std::string_view role) {
  return "{\"role\":" + Quoted(role) + ",\"parts\":[";
}

// The length of JoinArray's result: two brackets, a comma between neighbours, and the items. Items
// of 10 and 20 bytes give 2 + 1 + 30 = 33; an empty list gives 2.
int64_t ListSize(const std::vector<std::string>& parts) {
  int64_t n = 2 + std::max<int64_t>(static_cast<int64_t>(parts.size()) - 1, 0);
  for (const std::string& p : parts) n += static_cast<int64_t>(p.size());
  return n;
}

int64_t MessagesSize(const std::vector<MessageContent>& messages) {
  int64_t n = 2 + std::max<int64_t>(static_cast<int64_t>(messages.size()) - 1, 0);
  for (const MessageContent& m : messages) n += m.Size();
  return n;
}

}  // namespace

// The prefix already holds the opening bracket, so the 2 that ListSize adds stands for the closing
// "]}" here.
int64_t MessageContent::Size() const {
  return static_cast<int64_t>(prefix.size()) + ListSize(parts);
}

std::vector<std::string> ContentParts(json::View content) {
  bool all = true;
  // The flag is ignored: a message built from these parts keeps the ones that could be encoded,
  // whereas NewInputContent drops the whole message.
  return PartsOf(content, &all);
}

MessageContent NewMessageContent(std::string_view role, json::View content) {
  return MessageContent{MessagePrefix(role), ContentParts(content)};
}

InputContent NewInputContent(json::View system, json::View messages, json::View stop_sequences) {
  InputContent c;
  bool valid = true;
  for (json::View s : stop_sequences) {
    if (!stop_sequences.IsArray()) break;
    std::string text = s.String();
    // Decoding replaces bad bytes, so the raw text is what tells.
    valid = valid && json::IsValidUTF8(s.RawJSON());
    c.stop_sequences.push_back(std::move(text));
  }
  // One sequence with invalid UTF-8 discards the whole list, so a partial list is never recorded.
  if (!valid) c.stop_sequences.clear();
  if (system.exists()) {
    // Set even when no part comes out of the value; the attribute is then written as "[]".
    c.has_system = true;
    c.system = ContentParts(system);
  }
  if (messages.IsArray()) {
    for (json::View m : messages) {
      bool all = true;
      MessageContent mc{MessagePrefix(TextOf(m.Get("role"))), PartsOf(m.Get("content"), &all)};
      // A tool call whose input is not JSON drops its entire message, not just that part.
      if (all) c.messages.push_back(std::move(mc));
    }
  }
  return c;
}

std::string MessagesJSON(const std::vector<MessageContent>& messages) {
  std::string out;
  out.reserve(static_cast<size_t>(MessagesSize(messages)));
  out += '[';
  for (size_t i = 0; i < messages.size(); ++i) {
    if (i > 0) out += ',';
    out += messages[i].prefix;
    for (size_t j = 0; j < messages[i].parts.size(); ++j) {
      if (j > 0) out += ',';
      out += messages[i].parts[j];
    }
    out += "]}";
  }
  out += ']';
  return out;
}

ContentAttributesResult ContentAttributes(InputContent content,
                                          const std::vector<MessageContent>* output_in,
                                          int64_t budget) {
  ContentAttributesResult r;
  // Trimming erases parts in place, so it works on a copy and leaves the caller's output messages
  // as they were.
  std::vector<MessageContent> output = output_in ? *output_in : std::vector<MessageContent>();
  int64_t size = 0;
  bool record_stops = false;
  if (!content.stop_sequences.empty()) {
    int64_t cost = 0;
    for (const std::string& s : content.stop_sequences) cost += static_cast<int64_t>(s.size());
    // Stop sequences are charged first and recorded whole or not at all. Only their own bytes
    // count, without quotes or commas: "END" and "STOP" cost 7 and still fit a budget of exactly
    // 7.
    if (budget < cost) {
      r.truncated = true;
    } else {
      record_stops = true;
      size = cost;
    }
  }
  size += MessagesSize(content.messages);
  if (output_in) size += MessagesSize(output);

  // The order of this list is the order of dropping: system parts, then input messages from the
  // first on, then output. The pointers stay valid because only the inner part lists shrink, never
  // the vectors of messages.
  std::vector<std::vector<std::string>*> lists;
  if (content.has_system) {
    lists.push_back(&content.system);
    size += ListSize(content.system);
  }
  for (MessageContent& m : content.messages) lists.push_back(&m.parts);
  for (MessageContent& m : output) lists.push_back(&m.parts);
  size_t remaining = 0;
  for (auto* l : lists) remaining += l->size();

  while (size > budget && remaining > 0) {
    // `remaining` counts the parts in all lists, so while it is above 0 a list that is not empty
    // is found. A message whose parts are all gone stays, with its role and an empty array, and
    // its prefix still counts.
    auto it = std::find_if(lists.begin(), lists.end(), [](auto* l) { return !l->empty(); });
    std::vector<std::string>& list = **it;
    std::string& part = list.front();
    // The last part left is shortened rather than dropped when it is text. With a budget of 100, a
    // size of 130 and a part of 60, the rest takes 70, so the cut part may take 30, of which 2 are
    // text.
    if (remaining == 1) {
      json::Document doc = json::Document::Parse(part);
      if (TextOf(doc.root().Get("type")) == "text") {
        int64_t len = static_cast<int64_t>(part.size());
        std::string cut = CutText(TextOf(doc.root().Get("content")), budget - (size - len));
        size += static_cast<int64_t>(cut.size()) - len;
        if (cut != part) r.truncated = true;
        part = std::move(cut);
        break;
      }
    }
    // A comma goes with the part only if another part stays in the list. For parts of 10 and 20
    // bytes, 33 falls by 11 to 22, which is the remaining part and its brackets.
    size -= static_cast<int64_t>(part.size()) + (list.size() > 1 ? 1 : 0);
    list.erase(list.begin());
    --remaining;
    r.truncated = true;
  }

  if (record_stops) {
    r.attributes.push_back(
        Attribute{"gen_ai.request.stop_sequences", std::move(content.stop_sequences)});
  }
  if (content.has_system) {
    r.attributes.push_back(StringAttr("gen_ai.system_instructions", JoinArray(content.system)));
  }
  r.attributes.push_back(StringAttr("gen_ai.input.messages", MessagesJSON(content.messages)));
  if (output_in) r.attributes.push_back(StringAttr("gen_ai.output.messages", MessagesJSON(output)));
  if (r.truncated) r.attributes.push_back(BoolAttr("quorvelid.content.truncated", true));
  r.size = size;
  return r;
}

std::string CutText(std::string_view text, int64_t limit) {
  // The bytes left for the text as encoded, escapes included. At 0 or below, the result is the
  // part with empty text.
  int64_t room = limit - kEmptyTextPart;
  size_t end = static_cast<size_t>(
      std::min<int64_t>(std::max<int64_t>(room, 0), static_cast<int64_t>(text.size())));
  // Steps back while the cut would fall inside a multi-byte character.
  while (end > 0 && end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
    --end;
  }
  std::string_view head = text.substr(0, end);
  std::string encoded = Quoted(head);
  // One walk over the prefix, measuring each character by how the encoder wrote it.
  size_t i = 0;
  int64_t n = 0;
  while (i < head.size()) {
    size_t k = CharLen(head, i);
    if (k == 0) k = 1;
    // `n` counts encoded bytes after the opening quote, hence the 1 added to find the current
    // character in `encoded`.
    size_t at = static_cast<size_t>(n) + 1;
    int64_t cost = static_cast<int64_t>(k);
    if (at + 1 < encoded.size() && encoded[at] == '\\') cost = encoded[at + 1] == 'u' ? 6 : 2;
    if (n + cost > room) break;
    n += cost;
    i += k;
  }
  return TextPart("text", head.substr(0, i));
}

std::vector<std::string> ToolResultContent(json::View content) {
  std::vector<std::string> blocks;
  if (content.IsString()) {
    blocks.push_back(TextBlock(content.String()));
  } else if (content.IsArray()) {
    for (json::View e : content) {
      std::string t = BlockType(e);
      // Other block types are recorded by type alone; content that is neither string nor array
      // gives no blocks.
      blocks.push_back(t == "text" || t == "search_result" ? Exported(e) : TypeOnly(t));
    }
  }
  return blocks;
}

std::pair<std::string, bool> TruncateToolResultContent(const std::vector<std::string>& blocks,
                                                       int64_t budget) {
  std::vector<std::string> kept;
  // Empty blocks would break the joined array. They go before `n` is taken, so they do not count
  // as left out.
  for (const std::string& b : blocks) {
    if (!b.empty()) kept.push_back(b);
  }
  size_t n = kept.size();
  int64_t size = ListSize(kept);
  // Blocks of 10 and 20 bytes take 33; with a budget of 20 the second goes with its comma, leaving
  // 12. When nothing fits the result is "[]".
  while (!kept.empty() && size > budget) {
    size -= static_cast<int64_t>(kept.back().size()) + (kept.size() > 1 ? 1 : 0);
    kept.pop_back();
  }
  return {JoinArray(kept), kept.size() < n};
}

std::string WithoutHTMLEscapes(std::string_view text) {
  if (text.find("\\u00") == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c != '\\' || i + 1 == text.size()) {
      out += c;
      continue;
    }
    if (text[i + 1] == 'u' && i + 6 <= text.size()) {
      std::string hex = base::AsciiLower(text.substr(i + 2, 4));
      char plain = hex == "003c" ? '<' : hex == "003e" ? '>' : hex == "0026" ? '&' : '\0';
      if (plain != '\0') {
        out += plain;
        // Together with the loop's own step this passes the six bytes of the escape.
        i += 5;
        continue;
      }
    }
    out += c;
    out += text[++i];  // an escaped byte is never the start of an escape
  }
  return out;
}

}  // namespace kiv::telemetry
