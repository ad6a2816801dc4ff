#include "kiv/agenttools/tool_definition.h"

#include <kiv/json/writer.h>

namespace kiv::agenttools {

void AppendSchemaProperty(std::string* properties, std::string_view key, std::string_view type,
                          std::string_view description) {
  json::AppendString(*properties, key);
  *properties += ":{";
  *properties += type;
  *properties += R"(,"description":)";
  json::AppendString(*properties, description);
  *properties += '}';
}

}  // namespace kiv::agenttools
